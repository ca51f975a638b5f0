// The comparison of one directory: both sides scanned and sorted, then three
// merges of the two name-ordered indexes, one for the files only in dir_1,
// one for the files only in dir_2 and one for the pairs.
#include <algorithm>

#include "compare.h"
#include "run.h"
#include "script.h"

namespace {

file_entry &record_1(int i) { return cmp.list_1.entries[cmp.list_1.index[i]]; }
file_entry &record_2(int j) { return cmp.list_2.entries[cmp.list_2.index[j]]; }

// dir_1's name against dir_2's: negative when dir_1's sorts first.
int order(int i, int j) { return name_compare(record_1(i).name, record_2(j).name); }

int list_limit() { return std::max(0, std::min<int>(settings.max_file, cmp.file_capacity)); }

void read_side(file_list &list, const char *pattern, unsigned mask) {
    list.count = scan_directory(pattern, list.entries, mask, list_limit());
}

}  // namespace

void compare_level() {
    unsigned mask = (settings.flag_word & flag_chk_sb) ? 0x30 : 0x20;

    read_side(cmp.list_1, cmp.full_path_1, mask);
    collect_subdirs(cmp.list_1.entries, relative_path_1(), cmp.list_1.count);
    build_index(cmp.list_1.entries, cmp.list_1.index, cmp.list_1.count);
    sort_index(cmp.list_1.entries, cmp.list_1.index, cmp.list_1.count);
    sort_subdirs(cmp.level_start, cmp.subdir_count);

    if (cmp.drive_2[0] != '#') {
        // The root's side says whether dir_2 is there at all.
        find_record probe;
        if (cmp.dir_number == 1 && find_first(cmp.full_path_2, mask, probe)) settings.dir_side = 0;
        read_side(cmp.list_2, cmp.full_path_2, mask);
        mark_common_subdirs(cmp.list_2.entries, cmp.list_2.count);
        collect_subdirs(cmp.list_2.entries, nullptr, cmp.list_2.count);
        build_index(cmp.list_2.entries, cmp.list_2.index, cmp.list_2.count);
        sort_index(cmp.list_2.entries, cmp.list_2.index, cmp.list_2.count);
    } else {
        cmp.list_2.count = 0;
    }

    // An empty script that only brings out the directory's sub script.
    if (settings.flag_word & flag_sb) run_script(cmp.blank_entry, cmp.blank_entry, "", 0);

    const int count_1 = cmp.list_1.count;
    const int count_2 = cmp.list_2.count;

    if ((settings.flag_word & (flag_chk_1 | flag_same)) == flag_chk_1) {
        int i = 0, j = 0;
        while (i < count_1 && j < count_2) {
            int c = order(i, j);
            if (c < 0) {
                run_script(record_1(i), record_1(i), run.script, 1);
                ++i;
            } else if (c > 0) {
                ++j;
            } else {
                ++i;
                ++j;
            }
        }
        for (; i < count_1; ++i) run_script(record_1(i), record_1(i), run.script, 1);
    }

    if ((settings.flag_word & (flag_chk_2 | flag_same)) == flag_chk_2) {
        int i = 0, j = 0;
        while (i < count_1 && j < count_2) {
            int c = order(i, j);
            if (c > 0) {
                run_script(record_2(j), record_2(j), run.script, 2);
                ++j;
            } else if (c < 0) {
                ++i;
            } else {
                ++i;
                ++j;
            }
        }
        for (; j < count_2; ++j) run_script(record_2(j), record_2(j), run.script, 2);
    }

    if (settings.flag_word & flag_chk_12) {
        const bool want_same = settings.flag_word & flag_same;
        int i = 0, j = 0;
        while (i < count_1 && j < count_2) {
            int c = order(i, j);
            if (c < 0) {
                ++i;
            } else if (c > 0) {
                ++j;
            } else {
                bool differ = compare_entries(i, j, settings.flag_word) != 0;
                if (differ != want_same) run_script(record_1(i), record_2(j), run.script, 0);
                ++i;
                ++j;
            }
        }
    }
}

int compare_entries(int i, int j, unsigned flags) {
    file_entry &d1 = record_1(i);
    const file_entry &d2 = record_2(j);
    if (flags & flag_cmp_time) {
        if (d1.date != d2.date) return d1.date > d2.date ? -4 : 4;
        if (d1.time != d2.time) return d1.time > d2.time ? -3 : 3;
    }
    if ((flags & flag_cmp_size) && d1.size != d2.size) return d1.size > d2.size ? -2 : 2;
    if ((flags & flag_cmp_dif) && content_differs(d1, d2) != 0) return 1;
    return 0;
}
