// The comparison of one directory: both sides scanned and sorted, the files
// paired by host name, then three passes over the result: the files only in
// dir_1, the files only in dir_2 and the pairs, each in its side's order.
#include <algorithm>
#include <cstring>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "compare.h"
#include "level.h"
#include "run_state.h"
#include "script.h"

// The pairing of the two index orders, kept between directories so that
// its room is reused.
std::vector<int> partner_1, partner_2;

namespace {

// The host names of each side's last scan; kept between directories so
// that their room is reused.
name_pool host_names_1, host_names_2;
std::vector<const char *> keys_1, keys_2;
std::vector<int> order_1, order_2, rest_1, rest_2;

// With long names a directory may hold more files than the tables were
// sized for: its lists then live here for the length of the directory.
struct grown_list {
    std::vector<file_entry> entries;
    std::vector<uint32_t> index;
};
grown_list grown_1, grown_2;

// Puts the tables back in the lists when the directory is done, however
// it ends: run control frees the tables it made and nothing else.
struct table_keeper {
    file_list saved_1 = cmp.list_1, saved_2 = cmp.list_2;
    ~table_keeper() {
        restore(cmp.list_1, saved_1);
        restore(cmp.list_2, saved_2);
    }
    static void restore(file_list &list, const file_list &saved) {
        if (list.entries == saved.entries) return;
        list.entries = saved.entries;
        list.index = saved.index;
        list.count = 0;  // the tables do not hold what was read
    }
};

bool is_directory(const file_entry &entry) { return entry.attributes & attr_directory; }

int list_limit() { return std::max(0, std::min<int>(settings.max_file, cmp.file_capacity)); }

void read_side(file_list &list, const char *pattern, unsigned mask, name_pool &pool, grown_list &grown) {
    const list_growth grow = [&list, &grown](int stored, int &max_file) {
        if (!plat.long_names) return list.entries;
        const size_t room = std::max<size_t>(static_cast<size_t>(max_file) * 2, 1024);
        if (list.entries != grown.entries.data())
            grown.entries.assign(list.entries, list.entries + stored);
        grown.entries.resize(room);
        grown.index.resize(room);
        list.entries = grown.entries.data();
        list.index = grown.index.data();
        max_file = static_cast<int>(room);
        return list.entries;
    };
    list.count = scan_directory(pattern, list.entries, mask, list_limit(), &pool, &grow);
}

int ascii_fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

int byte_compare(const char *a, const char *b) { return strcmp(a, b); }

int folded_compare(const char *a, const char *b) {
    const unsigned char *x = reinterpret_cast<const unsigned char *>(a);
    const unsigned char *y = reinterpret_cast<const unsigned char *>(b);
    while (*x && ascii_fold(*x) == ascii_fold(*y)) {
        ++x;
        ++y;
    }
    return ascii_fold(*x) - ascii_fold(*y);
}

// Positions `order` of `keys` sorted by `compare`, ties in the order given.
// The scan returns a directory's names in byte order already, so the
// common case costs one look.
template <typename Compare>
void sort_positions(std::vector<int> &order, const std::vector<const char *> &keys, Compare compare) {
    auto less = [&](int left, int right) { return compare(keys[left], keys[right]) < 0; };
    if (!std::is_sorted(order.begin(), order.end(), less)) std::stable_sort(order.begin(), order.end(), less);
}

// The merge of two sorted runs of names: equal names are a pair, and
// whichever name sorts first has no partner in this round.
template <typename Compare>
void merge_pairs(const std::vector<int> &run_1, const std::vector<int> &run_2, const std::vector<const char *> &one,
                 const std::vector<const char *> &two, Compare compare, std::vector<int> &found_1,
                 std::vector<int> &found_2) {
    size_t a = 0, b = 0;
    while (a < run_1.size() && b < run_2.size()) {
        int c = compare(one[run_1[a]], two[run_2[b]]);
        if (c < 0) {
            ++a;
        } else if (c > 0) {
            ++b;
        } else {
            found_1[run_1[a]] = run_2[b];
            found_2[run_2[b]] = run_1[a];
            ++a;
            ++b;
        }
    }
}

void unpaired(const std::vector<int> &sorted, const std::vector<int> &found, std::vector<int> &rest) {
    rest.clear();
    for (int position : sorted)
        if (found[position] < 0) rest.push_back(position);
}

}  // namespace

namespace {

rule_file rule_file_of(const file_entry &entry) {
    return rule_file{stamp_of(entry), entry.size, (entry.attributes & attr_link) != 0};
}

// The rule of the walk that runs, when it compares contents byte by byte.
contents_rule walk_rule;
bool walk_compares = false;

}  // namespace

// The pairs whose contents the comparison rules will read, and no result
// cached yet.
bool reaches_contents(int i, int j, unsigned flags) {
    const file_entry &d1 = record_1(i);
    const file_entry &d2 = record_2(j);
    if (contents_rule_of(flags).order(rule_file_of(d1), rule_file_of(d2)) != 0) return false;
    return !(d1.attributes & (attr_same_contents | attr_different_contents));
}

namespace {

// Having the threads compare a directory's pairs costs a wake of each and
// a wait for every pair they began: for fewer pairs than this, or less
// data, the walk compares them faster itself (a tree of many small
// directories is slower on threads that way).
constexpr size_t busy_pairs_handed = 64;

// Has the threads compare the directory's pairs ahead of the pass that
// compares them, where that pays; the pass takes each result in turn.
void plan_contents(int count_1) {
    if (settings.threads == 1) return;
    size_t pairs = 0;
    int first = -1;
    int64_t bytes = 0;
    bool worth = false;
    // Counted only until they are known to be worth it: the pass that
    // compares them goes over them all again.
    for (int i = 0; i < count_1 && !worth; ++i) {
        int j = partner_1[i];
        if (j < 0 || is_directory(record_1(i)) || !reaches_contents(i, j, settings.flag_word)) continue;
        if (first < 0) first = i;
        ++pairs;
        bytes += record_1(i).size;
        worth = settings.threads > 1 || pairs >= busy_pairs_handed || (pairs > 1 && bytes >= busy_bytes);
    }
    if (!pairs) return;
    if (!workers_running() && !start_workers(settings.threads, worth)) return;
    // Not worth it: only the pairs the threads planned as they read the
    // directory ahead are theirs.
    if (!worth) return;
    compare_directory_ahead(record_1(first), record_2(partner_1[first]));
}

// Pairs the keys of both sides, files with files and directories with
// directories: a name that is a file on one side and a directory on the
// other is two entries, each only on its side.
std::vector<const char *> kind_keys_1, kind_keys_2;
std::vector<int> kind_at_1, kind_at_2, kind_partner_1, kind_partner_2;

void pair_by_kind(bool fold) {
    partner_1.assign(keys_1.size(), -1);
    partner_2.assign(keys_2.size(), -1);
    for (bool directories : {false, true}) {
        kind_keys_1.clear();
        kind_keys_2.clear();
        kind_at_1.clear();
        kind_at_2.clear();
        for (size_t i = 0; i < keys_1.size(); ++i)
            if (is_directory(record_1(static_cast<int>(i))) == directories) {
                kind_keys_1.push_back(keys_1[i]);
                kind_at_1.push_back(static_cast<int>(i));
            }
        for (size_t j = 0; j < keys_2.size(); ++j)
            if (is_directory(record_2(static_cast<int>(j))) == directories) {
                kind_keys_2.push_back(keys_2[j]);
                kind_at_2.push_back(static_cast<int>(j));
            }
        pair_host_names(kind_keys_1, kind_keys_2, fold, kind_partner_1, kind_partner_2);
        for (size_t a = 0; a < kind_at_1.size(); ++a)
            if (kind_partner_1[a] >= 0) partner_1[kind_at_1[a]] = kind_at_2[kind_partner_1[a]];
        for (size_t b = 0; b < kind_at_2.size(); ++b)
            if (kind_partner_2[b] >= 0) partner_2[kind_at_2[b]] = kind_at_1[kind_partner_2[b]];
    }
}

}  // namespace

void pair_host_names(const std::vector<const char *> &one, const std::vector<const char *> &two, bool fold,
                     std::vector<int> &found_1, std::vector<int> &found_2) {
    found_1.assign(one.size(), -1);
    found_2.assign(two.size(), -1);
    order_1.resize(one.size());
    order_2.resize(two.size());
    std::iota(order_1.begin(), order_1.end(), 0);
    std::iota(order_2.begin(), order_2.end(), 0);
    sort_positions(order_1, one, byte_compare);
    sort_positions(order_2, two, byte_compare);
    merge_pairs(order_1, order_2, one, two, byte_compare, found_1, found_2);
    if (!fold) return;
    // What is left pairs as DOS would pair README.TXT with readme.txt; in
    // byte order first, so of Readme.txt and README.TXT the second, which
    // comes first in byte order, is the one that pairs.
    unpaired(order_1, found_1, rest_1);
    unpaired(order_2, found_2, rest_2);
    if (rest_1.empty() || rest_2.empty()) return;
    sort_positions(rest_1, one, folded_compare);
    sort_positions(rest_2, two, folded_compare);
    merge_pairs(rest_1, rest_2, one, two, folded_compare, found_1, found_2);
}

void compare_level() {
    unsigned mask = (settings.flag_word & flag_chk_sb) ? 0x30 : 0x20;

    table_keeper keeper;
    // A directory only dir_2 has is not looked for in dir_1: its path there
    // could lead to something else of that name, a file even.
    // A directory that one side has but cannot read is no empty one: what
    // the other side holds there was not compared with anything, and is
    // not reported as only on its side (the "Cannot read" line tells).
    bool unreadable_1 = false;
    if (settings.dir_side != 2) {
        read_side(cmp.list_1, cmp.full_path_1, mask, host_names_1, grown_1);
        unreadable_1 = cmp.scan_unreadable;
    } else {
        cmp.list_1.count = 0;
    }
    collect_subdirs(cmp.list_1.entries, relative_path_1(), cmp.list_1.count);
    build_index(cmp.list_1.entries, cmp.list_1.index, cmp.list_1.count);
    sort_index(cmp.list_1.entries, cmp.list_1.index, cmp.list_1.count);

    if (dir_2_searched()) {
        // The root's side says whether dir_2 is there at all.
        find_record probe;
        if (cmp.dir_number == 1 && find_first(cmp.full_path_2, mask, probe)) settings.dir_side = 0;
        read_side(cmp.list_2, cmp.full_path_2, mask, host_names_2, grown_2);
        if (unreadable_1) cmp.list_2.count = 0;
        if (cmp.scan_unreadable) {
            cmp.list_1.count = 0;
            cmp.subdir_count = cmp.level_start;
        }
        mark_common_subdirs(cmp.list_2.entries, cmp.list_2.count);
        collect_subdirs(cmp.list_2.entries, nullptr, cmp.list_2.count);
        build_index(cmp.list_2.entries, cmp.list_2.index, cmp.list_2.count);
        sort_index(cmp.list_2.entries, cmp.list_2.index, cmp.list_2.count);
    } else {
        cmp.list_2.count = 0;
    }
    // Sorted once dir_2 has added the subdirectories only it has.
    sort_subdirs(cmp.level_start, cmp.subdir_count);

    // An empty script that only brings out the directory's sub script.
    if ((settings.flag_word & flag_sb) && !cmp.finding_moves) run_script(cmp.blank_entry, cmp.blank_entry, "", 0);

    const int count_1 = cmp.list_1.count;
    const int count_2 = cmp.list_2.count;
    keys_1.resize(static_cast<size_t>(count_1));
    keys_2.resize(static_cast<size_t>(count_2));
    bool directories = false;
    for (int i = 0; i < count_1; ++i) {
        keys_1[i] = pairing_name(record_1(i));
        directories = directories || is_directory(record_1(i));
    }
    for (int j = 0; j < count_2; ++j) {
        keys_2[j] = pairing_name(record_2(j));
        directories = directories || is_directory(record_2(j));
    }
    // With long names only equal bytes pair: README.TXT and readme.txt are
    // two files there.
    if (directories)
        pair_by_kind(!plat.long_names);
    else
        pair_host_names(keys_1, keys_2, !plat.long_names, partner_1, partner_2);
    // In a listing of one tree a directory shows as its own directory line.
    const bool two_trees = cmp.drive_2[0] != '#';

    // The walk that looks for moved files only notes the files of one side.
    if (cmp.finding_moves) {
        for (int i = 0; i < count_1; ++i)
            if (partner_1[i] < 0) note_only_file(1, record_1(i));
        for (int j = 0; j < count_2; ++j)
            if (partner_2[j] < 0) note_only_file(2, record_2(j));
        return;
    }

    // Handed over before the files of one side only are shown, so that the
    // threads compare while the scripts run.
    // With a digest the contents compare by their digests (plan_digests).
    if (contents_compared()) plan_contents(count_1);
    plan_digests(count_1, count_2);

    if ((settings.flag_word & (flag_chk_1 | flag_same)) == flag_chk_1) {
        for (int i = 0; i < count_1; ++i)
            if (partner_1[i] < 0 && (two_trees || !is_directory(record_1(i))) && !moved_away(record_1(i)))
                run_script(record_1(i), record_1(i), run.script, 1);
    }

    if ((settings.flag_word & (flag_chk_2 | flag_same)) == flag_chk_2) {
        for (int j = 0; j < count_2; ++j)
            if (partner_2[j] < 0 && !report_moved(record_2(j))) run_script(record_2(j), record_2(j), run.script, 2);
    }

    if (settings.flag_word & flag_chk_12) {
        const bool want_same = settings.flag_word & flag_same;
        for (int i = 0; i < count_1; ++i) {
            const int j = partner_1[i];
            // A directory that both sides have is compared by its walk.
            if (j < 0 || is_directory(record_1(i))) continue;
            bool differ = compare_entries(i, j, settings.flag_word) != 0;
            if (differ != want_same) run_script(record_1(i), record_2(j), run.script, 0);
        }
    }
}

bool dir_2_searched() {
    // Below the root, a directory that dir_2 has no host name for is not
    // looked for there: its 8.3 path could lead to another directory that
    // only shares the 8.3 name.
    return cmp.drive_2[0] != '#' && (cmp.dir_number == 1 || settings.dir_side != 1);
}

contents_rule contents_rule_of(unsigned flags) {
    contents_rule rule;
    rule.same_time = flags & flag_cmp_time;
    rule.same_size = flags & flag_cmp_size;
    rule.stamps = run.org_date != 0;
    return rule;
}

void make_contents_rule() {
    const unsigned flags = settings.flag_word;
    walk_compares = (flags & (flag_chk_12 | flag_cmp_dif)) == (flag_chk_12 | flag_cmp_dif) &&
                    settings.digest == digest_kind::none;
    walk_rule = contents_rule_of(flags);
    walk_rule.selects = walk_compares ? file_selection_now() : nullptr;
}

const contents_rule *contents_compared() { return walk_compares ? &walk_rule : nullptr; }

int compare_entries(int i, int j, unsigned flags) {
    file_entry &d1 = record_1(i);
    const file_entry &d2 = record_2(j);
    // Time stamps, sizes, a link against a file (never the same, whatever
    // the link's target says), then the contents.
    if (int order = contents_rule_of(flags).order(rule_file_of(d1), rule_file_of(d2))) return order;
    if ((flags & flag_cmp_dif) && content_differs(d1, d2) != 0) return 1;
    return 0;
}
