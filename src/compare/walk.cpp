// The walk over dir_1's tree: the head script, every directory in pre-order
// and name order, the foot script.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "compare.h"
#include "run_end.h"
#include "run_state.h"
#include "script.h"

namespace {

// Points one side's directory part and search pattern at the subdirectory
// `path` below its root. A path that does not fit ends the run, naming the
// directory as its parent's path and its name.
void enter_directory(char (&full_path)[long_path_size], const char *drive, char (&dir_part)[long_path_size],
                     int root_len, const char *path) {
    size_t root = std::min(static_cast<size_t>(std::max(root_len, 0)), strnlen(dir_part, long_path_size - 1));
    size_t drive_length = strnlen(drive, 2);
    size_t path_length = strnlen(path, long_path_size - 1);
    if (drive_length + root + path_length + 1 + 3 > static_cast<size_t>(path_limit())) {
        char shown[2 * long_path_size];
        snprintf(shown, sizeof shown, "%.*s%.*s%s", static_cast<int>(drive_length), drive, static_cast<int>(root),
                 dir_part, path);
        fail(5, "Path too long: %s\n", message_path(shown).c_str());
    }
    memcpy(dir_part + root, path, path_length);
    dir_part[root + path_length] = plat.long_names ? '/' : '\\';
    dir_part[root + path_length + 1] = 0;
    snprintf(full_path, sizeof full_path, "%.*s%s*.*", static_cast<int>(drive_length), drive, dir_part);
}

// The threads that read ahead live for one walk and end with it, however
// it ends.
struct walk_workers {
    walk_workers() = default;
    walk_workers(const walk_workers &) = delete;
    walk_workers &operator=(const walk_workers &) = delete;
    ~walk_workers() {
        stop_workers();
        forget_all_digests();
        stop_digest_threads();
        forget_moves();
    }
};

// A directory with this many subdirectories, when the threads setting
// leaves the choice to the program, makes the tree large enough for the
// threads to pay: below, a walk is over before they would have started.
constexpr int busy_directory = 4;

// Called after each directory the walk has compared, with the search
// patterns it was compared by, while no threads read ahead: starts them
// for the subtree below it when the tree calls for them.
// True when they do.
bool consider_reading_ahead(const char *pattern_1, const char *pattern_2) {
    if (settings.threads == 1 || !(settings.flag_word & flag_chk_sb)) return false;
    // A subtree only dir_2 has is read by the walk alone.
    if (settings.dir_side == 2) return false;
    int subdirs = cmp.subdir_count - cmp.level_start;
    if (subdirs < 1 || !start_workers(settings.threads, subdirs >= busy_directory)) return false;
    // For a content comparison the threads compare ahead the pairs that
    // the walk's rule says it reads, across the directories they read.
    read_ahead_tree(pattern_1, dir_2_searched() ? pattern_2 : nullptr, contents_compared());
    return true;
}

// A dir_1 that is not there, or a root that names something other than a
// directory, is a mistake to be told of, not an empty tree (a dir_2 that is
// not there yet is a copy still to be made: all of dir_1 is only in dir_1).
// A root that is there but cannot be read is told of by its scan.
void check_root(const char *full_path, const char *drive, const char *dir_part, bool must_exist) {
    find_record probe;
    if (find_first(full_path, 0x30, probe) || !error_is_missing(plat.search_error)) return;
    if (!must_exist && plat.search_error != ENOTDIR) return;
    char shown[2 * long_path_size];
    snprintf(shown, sizeof shown, "%s%s", drive, dir_part);
    report_unreadable(shown, plat.search_error);
    run.root_missing = true;
}

// The files of the directory just compared, for the progress line (counted
// only when it is shown).
void count_files() {
    if (!progress_wanted()) return;
    long files = 0;
    for (const file_list *list : {&cmp.list_1, &cmp.list_2})
        for (int i = 0; i < list->count; ++i)
            if (!(list->entries[list->index[i]].attributes & attr_directory)) ++files;
    progress_files(files);
}

}  // namespace

void walk_directories(bool reporting) {
    // The patterns of the directory being compared: the content comparison
    // uses the buffers for its file paths.
    char pattern_1[long_path_size], pattern_2[long_path_size];
    std::memcpy(pattern_1, cmp.full_path_1, sizeof pattern_1);
    std::memcpy(pattern_2, cmp.full_path_2, sizeof pattern_2);
    cmp.dir_number = 1;
    if (reporting) progress_directory();
    compare_level();
    if (reporting) count_files();
    bool ahead = consider_reading_ahead(pattern_1, pattern_2);

    while (cmp.subdir_count > 0) {
        // The entry is copied into the buffers before compare_level pushes
        // the subdirectories of this directory over it.
        const subdir_entry &next = cmp.subdir_list[--cmp.subdir_count];
        settings.dir_side = next.side;
        enter_directory(cmp.full_path_1, cmp.drive_1, cmp.dir_part_1, cmp.root_len_1, subdir_path(next));
        // dir_2 is searched only where it has the directory (compare_level
        // knows by the side), under the names it gives it itself.
        enter_directory(cmp.full_path_2, cmp.drive_2, cmp.dir_part_2, cmp.root_len_2,
                        next.side != 1 ? subdir_path_2(next) : subdir_path(next));
        ++cmp.dir_number;
        if (!ahead) {
            std::memcpy(pattern_1, cmp.full_path_1, sizeof pattern_1);
            std::memcpy(pattern_2, cmp.full_path_2, sizeof pattern_2);
        }
        if (reporting) progress_directory();
        compare_level();
        if (reporting) count_files();
        if (!ahead) ahead = consider_reading_ahead(pattern_1, pattern_2);
    }
    // The threads read ahead of one walk: the next one starts them anew.
    if (!reporting) stop_workers();
}

void walk_tree() {
    // With long names the walk's paths are of its own form (encoded names,
    // "/" between them) for as long as it runs.
    struct subdir_keeper {
        ~subdir_keeper() {
            release_grown_subdirs();
            set_walk_paths(false);
        }
    } keeper;
    set_walk_paths(plat.long_names);
    // Links as links: nothing below the roots is reached through a link.
    if (plat.links_as_links) hold_trees(cmp.full_path_1, cmp.drive_2[0] != '#' ? cmp.full_path_2 : nullptr);
    check_root(cmp.full_path_1, cmp.drive_1, cmp.dir_part_1, true);
    if (cmp.drive_2[0] != '#') check_root(cmp.full_path_2, cmp.drive_2, cmp.dir_part_2, false);
    cmp.dir_number = 0;
    cmp.sub_script_mark = 0;
    cmp.subdir_count = 0;
    settings.dir_side = 1;
    run_script(cmp.blank_entry, cmp.blank_entry, run.head_script, 0);

    make_contents_rule();
    walk_workers workers;
    if (moves_wanted()) find_moves();
    walk_directories(true);

    cmp.dir_number = 0;
    progress_clear();
    run_script(cmp.blank_entry, cmp.blank_entry, run.foot_script, 0);
}
