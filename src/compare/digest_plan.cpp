// The digests a directory will be asked for, handed to the digest threads
// before its scripts run, with those of the directories the walk is
// guessed to come to next in a listing of one tree.
#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "compare.h"
#include "level.h"
#include "run_state.h"
#include "script.h"

namespace {

std::vector<std::pair<int, const file_entry *>> digest_plan;

// Whether the file script prints the digests of a side.
bool script_asks(const char *field) { return run.script && std::strstr(run.script, field) != nullptr; }

// In a listing of one tree the files of the directories the walk comes to
// next are handed over too, found as their scans will find them, so that
// the threads work on while the walk goes from one directory to the next
// (one directory takes the walk about as long as a wake of the threads
// takes). A guess that proves wrong costs work, never a wrong digest: a
// digest is taken only for the very path it was made of.
//
// The walk takes the pending subdirectories from the top of their list,
// and a directory it compares puts its own subdirectories on top, in
// ascending byte order of their paths (sort_subdirs): so the directories
// after this one are guessed by doing the same on a copy of the top of
// the list, with the subdirectories each guessed directory's search
// shows. What was learnt of a guessed directory is kept, so that each
// one's files are handed over, and its search made, once.
constexpr int digest_dirs_ahead = 4;
struct guessed_dir {
    std::string path;  // as subdir_path gives it
    std::vector<std::string> subdirs;  // their paths, the one the walk takes first last
    int files = -1;  // the files handed over, once all of them were
};
// The directories guessed to come after the one being compared, in the
// walk's order: the first has the number guessed_first.
std::deque<guessed_dir> guessed;
int guessed_first = 0;
std::vector<std::string> guess_stack;

// The walk's own path of a guessed directory, with the separator
// enter_directory puts; false when it is too long to search.
bool guessed_dir_part(const guessed_dir &dir, char (&dir_part)[long_path_size]) {
    const char separator = plat.long_names ? '/' : '\\';
    const size_t root = std::min(static_cast<size_t>(std::max(cmp.root_len_1, 0)), strnlen(cmp.dir_part_1, long_path_size - 1));
    const int length = std::snprintf(dir_part, sizeof dir_part, "%.*s%s%c", static_cast<int>(root), cmp.dir_part_1,
                                     dir.path.c_str(), separator);
    return length >= 0 && length + 3 + static_cast<int>(std::strlen(cmp.drive_1)) <= path_limit();
}

// Searches a guessed directory: hands over its files for the directory of
// number `dir_number`, and notes its subdirectories. False when the
// threads take no more.
bool search_guessed(guessed_dir &dir, int dir_number) {
    const char separator = plat.long_names ? '/' : '\\';
    char dir_part[long_path_size], pattern[long_path_size + 8];
    if (!guessed_dir_part(dir, dir_part)) return false;
    std::snprintf(pattern, sizeof pattern, "%s%s*.*", cmp.drive_1, dir_part);
    find_record found;
    bool handing = true;
    int files = 0;
    for (bool more = find_first(pattern, 0x30, found); more; more = find_next(found)) {
        const char *name = shown_name(found.name, found.host_name);
        if (found.attributes & attr_directory) {
            // As collect_subdirs and the scan's filter take them.
            if (std::strcmp(found.name, ".") == 0 || std::strcmp(found.name, "..") == 0 ||
                match_range(name, cmp.skd_first, cmp.skd_end) == 0)
                continue;
            std::string path = dir.path + separator;
            if (plat.long_names && name_has_escapes(name))
                path += encoded_name(name);
            else
                path += name;
            dir.subdirs.push_back(std::move(path));
            continue;
        }
        if (!handing || !file_selected(found.name, found.host_name, time_stamp{found.mtime, found.date, found.time}))
            continue;
        handing = digest_name_for_later(cmp.drive_1, dir_part, name, found.host_name, dir_number);
        files += handing;
    }
    std::sort(dir.subdirs.begin(), dir.subdirs.end(), std::greater<>());
    if (handing) dir.files = files;
    return handing;
}

// Whether the `count` files the directory being compared asks digests of
// were handed over already, when the walk was in one before it and guessed
// it right: then none needs looking up again. A file the guess missed all
// the same is read where the walk asks for it (record_digest).
bool handed_ahead(size_t count) {
    if (guessed.empty() || guessed_first != cmp.dir_number || guessed.front().files != static_cast<int>(count))
        return false;
    char dir_part[long_path_size];
    return guessed_dir_part(guessed.front(), dir_part) && std::strcmp(dir_part, cmp.dir_part_1) == 0;
}

void plan_next_digests() {
    // Not before the threads read ahead: a directory guessed now would be
    // read here, on the walk's own thread, and its subtree would never be
    // read ahead, as the threads learn of a subtree from the walk taking
    // its directories from them.
    if (cmp.drive_2[0] != '#' || !(settings.flag_word & flag_chk_sb) || !workers_running()) return;
    // What was guessed for the directories up to this one is done with; a
    // walk before this one guessed for its own.
    if (cmp.dir_number <= 1 || guessed_first > cmp.dir_number + 1) {
        guessed.clear();
        guessed_first = cmp.dir_number + 1;
    }
    while (guessed_first <= cmp.dir_number) {
        if (!guessed.empty()) guessed.pop_front();
        ++guessed_first;
    }
    guess_stack.clear();
    for (int k = std::max(0, cmp.subdir_count - digest_dirs_ahead); k < cmp.subdir_count; ++k)
        guess_stack.emplace_back(subdir_path(cmp.subdir_list[k]));
    for (size_t ahead = 0; ahead < static_cast<size_t>(digest_dirs_ahead) && !guess_stack.empty(); ++ahead) {
        std::string path = std::move(guess_stack.back());
        guess_stack.pop_back();
        if (ahead >= guessed.size() || guessed[ahead].path != path) {
            // Not guessed yet, or the walk went another way than guessed.
            guessed.resize(ahead);
            guessed.push_back(guessed_dir{std::move(path), {}});
            if (!search_guessed(guessed.back(), cmp.dir_number + 1 + static_cast<int>(ahead))) return;
        }
        guess_stack.insert(guess_stack.end(), guessed[ahead].subdirs.begin(), guessed[ahead].subdirs.end());
    }
}

}  // namespace

// Hands the digests the directory's scripts and comparisons will ask for
// to the digest threads, in the order they will be asked for.
void plan_digests(int count_1, int count_2) {
    forget_digests();
    if (settings.digest == digest_kind::none || settings.threads == 1) return;
    const unsigned flags = settings.flag_word;
    const bool side_1 = script_asks("^h1"), side_2 = script_asks("^h2");
    const bool pairs = (flags & (flag_chk_12 | flag_cmp_dif)) == (flag_chk_12 | flag_cmp_dif);
    std::vector<std::pair<int, const file_entry *>> &wanted = digest_plan;
    wanted.clear();
    int64_t bytes = 0;
    auto want = [&](int side, const file_entry &record) {
        wanted.push_back({side, &record});
        bytes += record.size;
    };
    if (side_1 && (flags & (flag_chk_1 | flag_same)) == flag_chk_1)
        for (int i = 0; i < count_1; ++i)
            if (partner_1[i] < 0) want(1, record_1(i));
    if (side_2 && (flags & (flag_chk_2 | flag_same)) == flag_chk_2)
        for (int j = 0; j < count_2; ++j)
            if (partner_2[j] < 0) want(2, record_2(j));
    if (flags & flag_chk_12) {
        for (int i = 0; i < count_1; ++i) {
            const int j = partner_1[i];
            if (j < 0) continue;
            const bool compared = pairs && reaches_contents(i, j, flags);
            if (side_1 || compared) want(1, record_1(i));
            if (side_2 || compared) want(2, record_2(j));
        }
    }
    const bool ahead = side_1 && (flags & (flag_chk_1 | flag_same)) == flag_chk_1;
    if (wanted.empty()) {
        // A directory of subdirectories only hands over those to come.
        if (ahead && digest_threads_running()) {
            plan_next_digests();
            digest_ahead_go();
        }
        return;
    }
    if (!digest_threads_running()) {
        bool worth = settings.threads > 1 || wanted.size() >= busy_pairs || (wanted.size() > 1 && bytes >= busy_bytes);
        if (!worth || !start_digest_threads(settings.threads == 0 ? std::min(default_read_threads(), auto_digest_threads)
                                                                  : settings.threads))
            return;
    }
    if (!ahead || !handed_ahead(wanted.size()))
        for (const auto &[side, record] : wanted)
            if (!digest_for_later(side, *record)) break;
    if (ahead) plan_next_digests();
    digest_ahead_go();
}
