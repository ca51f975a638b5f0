// The root paths of both sides and the stack of subdirectories still to be
// compared, with the state of the walk that the scripts read.
#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "compare.h"
#include "run_end.h"
#include "run_state.h"

compare_state cmp;

namespace {
// The names of the pending subdirectories (see begin_subdir_names).
std::vector<char> subdir_names;
struct names_region {
    int first;     // its first entry in the list
    size_t start;  // where its names begin in the pool
};
std::vector<names_region> regions;
}  // namespace

void reset_compare_state() {
    // The tables belong to run control, which allocates and frees them.
    compare_state fresh{};
    fresh.list_1.entries = cmp.list_1.entries;
    fresh.list_1.index = cmp.list_1.index;
    fresh.list_2.entries = cmp.list_2.entries;
    fresh.list_2.index = cmp.list_2.index;
    fresh.file_capacity = cmp.file_capacity;
    fresh.name_table = cmp.name_table;
    fresh.name_capacity = cmp.name_capacity;
    fresh.subdir_list = cmp.subdir_list;
    fresh.subdir_capacity = cmp.subdir_capacity;
    cmp = fresh;
    std::vector<char>().swap(subdir_names);
    regions.clear();
}

namespace {

// The separator of the paths the comparison builds: "\\" in the 8.3 view,
// "/" with long names, whose names may hold a backslash (encoded).
char walk_separator() { return plat.long_names ? '/' : '\\'; }

// Brings a root into the form the report shows: "/" typed as a separator
// becomes "\\" (the level escape and the directory lines split at "\\"
// only), and the single-byte letters are upper-cased. With long names a
// root keeps its case as typed and becomes a path of the walk's own form:
// "/" between the names, which are encoded. A root with a drive is a DOS
// path ("\\" and "/" separate); one without is the host's own path, where
// on POSIX a backslash belongs to the name.
void to_dos_form(char (&path)[long_path_size]) {
    if (!plat.long_names) {
        dos_upper_in_place(path, sizeof path, true);
        return;
    }
    const std::string given(path);
    std::string form;
    if (has_drive(path) || host_separator == '\\') {
        form = given;
        for (size_t i = has_drive(path) ? 2 : 0; i < form.size(); ++i)
            if (form[i] == '\\') form[i] = '/';
    } else {
        append_encoded_name(given, form);
    }
    if (form.size() + 4 > static_cast<size_t>(path_limit())) fail(5, "Path too long: %s\n", given.c_str());
    memset(path, 0, sizeof path);
    memcpy(path, form.data(), form.size());
}

// Copies a root into its full path buffer and checks that the backslash and
// the wildcard will still fit behind it.
void take_root(const char *given, char (&full_path)[long_path_size]) {
    const size_t limit = static_cast<size_t>(path_limit());
    size_t length = strnlen(given, limit + 1);
    bool ends_in_separator = length > 0 && (given[length - 1] == '\\' || given[length - 1] == '/');
    size_t needed = length + (ends_in_separator ? 0 : 1) + 3;
    if (needed > limit) fail(5, "Path too long: %s\n", given);
    memset(full_path, 0, sizeof full_path);
    memcpy(full_path, given, length);
}

// Appends the wildcard and splits the pattern into drive and directory part.
void split_root(char (&full_path)[long_path_size], char (&drive)[3], char (&dir_part)[long_path_size],
                int &root_len) {
    size_t length = strnlen(full_path, long_path_size - 1);
    if (length + 3 > static_cast<size_t>(path_limit())) fail(5, "Path too long: %s\n", full_path);
    memcpy(full_path + length, "*.*", 4);
    // The DOS split, byte by byte as split_path makes it, but into buffers
    // that hold a long root too: the drive, then everything up to and
    // including the last separator.
    size_t start = has_drive(full_path) ? 2 : 0;
    memcpy(drive, full_path, start);
    drive[start] = 0;
    size_t end = length + 3;
    // In the walk's own form a backslash is no separator.
    while (end > start && full_path[end - 1] != '/' && (plat.long_names || full_path[end - 1] != '\\')) --end;
    memcpy(dir_part, full_path + start, end - start);
    dir_part[end - start] = 0;
    root_len = static_cast<int>(end - start);
}

// With long names the subdirectory list grows as the walk needs: the
// grown list lives here until the walk ends and gives back run control's.
std::vector<subdir_entry> grown_subdirs;

// The names of the pending subdirectories lie one after the other with
// their zeros. The names a directory's subdirectories add stand above
// those of the directories pending before it: once the walk has taken
// every subdirectory of a directory, their names go (the walk copies a
// path before it reads the directory). A directory's subdirectories come
// next: the names of those the walk has taken go first.
void begin_subdir_names() {
    while (!regions.empty() && regions.back().first >= cmp.subdir_count) {
        subdir_names.resize(regions.back().start);
        regions.pop_back();
    }
    if (cmp.subdir_count == 0) subdir_names.clear();
    regions.push_back({cmp.subdir_count, subdir_names.size()});
}
subdir_entry *table_subdirs = nullptr;
int table_capacity = 0;
bool subdirs_grown = false;

// A directory record to descend into: not "." or "..", and in the 8.3
// view no other dot name either (those are hidden there).
bool is_subdirectory(const file_entry &entry) {
    if (!entry.name[0]) return false;
    const char *name = entry_name(entry);
    if (name[0] != '.') return true;
    if (!plat.long_names) return false;
    return !(name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

int pending_limit() {
    return subdirs_grown ? cmp.subdir_capacity : std::min<int>(settings.max_sb, cmp.subdir_capacity);
}

void grow_subdirs() {
    if (!subdirs_grown) {
        table_subdirs = cmp.subdir_list;
        table_capacity = cmp.subdir_capacity;
        grown_subdirs.assign(cmp.subdir_list, cmp.subdir_list + std::max(cmp.subdir_count - 1, 0));
        subdirs_grown = true;
    }
    size_t room = std::max<size_t>(static_cast<size_t>(std::max(cmp.subdir_capacity, 0)) * 2, 1024);
    grown_subdirs.resize(room);
    cmp.subdir_list = grown_subdirs.data();
    cmp.subdir_capacity = static_cast<int>(room);
}

// A new entry on top of the subdirectory list. "Too many subdirectories"
// when the list is full (with long names it grows first).
subdir_entry &push_subdir() {
    ++cmp.subdir_count;
    if (cmp.subdir_count >= pending_limit() && plat.long_names) grow_subdirs();
    if (cmp.subdir_count >= pending_limit()) fail_at_view_limit("Too many subdirectories\n", "");
    return cmp.subdir_list[cmp.subdir_count - 1];
}

// Puts `parent` and the directory's name into `out`, the directory's path
// below its root. One that would not fit ends the run, naming it by the
// path of the directory it is in and its name.
// Where the next name goes in the pool. Places are 32 bits, which keeps an
// entry small; a pool beyond them (4 GiB of names waiting) is out of
// memory.
uint32_t pool_place() {
    if (subdir_names.size() > UINT32_MAX - 2 * static_cast<size_t>(long_path_size)) throw std::bad_alloc();
    return static_cast<uint32_t>(subdir_names.size());
}

uint32_t join_below(const char *parent, const file_entry &entry, const char *drive, const char *dir_part) {
    const char *shown = entry_name(entry);
    size_t name = strnlen(shown, long_name_max);
    std::string encoded;
    if (plat.long_names && name_has_escapes(std::string_view(shown, name))) {
        encoded = encoded_name(std::string_view(shown, name));
        shown = encoded.c_str();
        name = encoded.size();
    }
    size_t base = strlen(parent);
    if (base + name > static_cast<size_t>(path_limit())) {
        std::string path = std::string(drive) + dir_part + std::string(shown, name);
        fail(5, "Path too long: %s\n", message_path(path).c_str());
    }
    const uint32_t at = pool_place();
    subdir_names.insert(subdir_names.end(), parent, parent + base);
    subdir_names.insert(subdir_names.end(), shown, shown + name);
    subdir_names.push_back(0);
    return at;
}

}  // namespace

const char *subdir_path(const subdir_entry &entry) { return subdir_names.data() + entry.path; }

const char *subdir_path_2(const subdir_entry &entry) { return subdir_names.data() + entry.path_2; }

void set_subdir_path(subdir_entry &entry, const char *path, bool second) {
    (second ? entry.path_2 : entry.path) = pool_place();
    subdir_names.insert(subdir_names.end(), path, path + strlen(path) + 1);
}

void release_grown_subdirs() {
    std::vector<char>().swap(subdir_names);
    regions.clear();
    if (!subdirs_grown) return;
    cmp.subdir_list = table_subdirs;
    cmp.subdir_capacity = table_capacity;
    subdirs_grown = false;
    std::vector<subdir_entry>().swap(grown_subdirs);
}

const char *relative_path_1() {
    size_t length = strnlen(cmp.dir_part_1, long_path_size - 1);
    size_t start = cmp.root_len_1 < 0 ? 0 : static_cast<size_t>(cmp.root_len_1);
    return cmp.dir_part_1 + std::min(start, length);
}

const char *relative_path_2() {
    size_t length = strnlen(cmp.dir_part_2, long_path_size - 1);
    size_t start = cmp.root_len_2 < 0 ? 0 : static_cast<size_t>(cmp.root_len_2);
    return cmp.dir_part_2 + std::min(start, length);
}

void set_roots(const char *path_1, const char *path_2) {
    if (path_1) take_root(path_1, cmp.full_path_1);
    // A root as text, not the "#" of a side that has none.
    auto names_root = [](const char *text) { return text[0] != 0 && text[0] != '#'; };
    const bool given_1 = names_root(cmp.full_path_1);
    to_dos_form(cmp.full_path_1);
    append_backslash(cmp.full_path_1);
    split_root(cmp.full_path_1, cmp.drive_1, cmp.dir_part_1, cmp.root_len_1);

    if (path_2) take_root(path_2, cmp.full_path_2);
    const bool given_2 = names_root(cmp.full_path_2);
    to_dos_form(cmp.full_path_2);
    append_backslash(cmp.full_path_2);
    bool listing = cmp.drive_2[0] == '#' || cmp.full_path_2[0] == '#';
    if (listing) {
        // dir_2 is a listing: the loader has filled the dir_2 buffers
        // already, and dir_2 is never searched.
        cmp.drive_2[0] = '#';
        cmp.drive_2[2] = 0;
    } else {
        split_root(cmp.full_path_2, cmp.drive_2, cmp.dir_part_2, cmp.root_len_2);
    }

    // With long names a root may be a host path without a drive; only a
    // side that names no root at all has none.
    if ((!cmp.drive_1[0] && !(plat.long_names && given_1)) || (!cmp.drive_2[0] && !(plat.long_names && given_2)))
        fail(3, "No drive name\n");
    // A listing of dir_1 alone writes no file line when chk_1 is off; the
    // sub script is then all that shows the tree.
    // With dirs every directory is there to be seen, empty ones too.
    if (listing && (settings.flag_word & (flag_chk_1 | flag_dirs)) != flag_chk_1) settings.flag_word |= flag_sb;
}

void append_backslash(char *path) {
    const size_t limit = static_cast<size_t>(path_limit());
    size_t length = strnlen(path, limit + 1);
    if (length >= limit) return;
    const char separator = walk_separator();
    if (length > 0 && path[length - 1] == separator) return;
    path[length] = separator;
    path[length + 1] = 0;
}

void collect_subdirs(file_entry *entries, const char *relative_path, int count) {
    if (relative_path) {
        cmp.level_start = cmp.subdir_count;
        begin_subdir_names();
    }
    // With dirs a directory is an entry of its own as well: one that only
    // one side has is reported like a file only there.
    const bool entries_too = settings.flag_word & flag_dirs;
    for (int k = 0; k < count; ++k) {
        file_entry &entry = entries[k];
        if (!(entry.attributes & attr_directory)) continue;
        // "." and ".." are no subdirectories to descend into.
        const bool subdirectory = is_subdirectory(entry);
        if (relative_path && subdirectory) {
            subdir_entry &pushed = push_subdir();
            pushed.path = join_below(relative_path, entry, cmp.drive_1, cmp.dir_part_1);
            pushed.path_2 = pushed.path;
            pushed.side = 1;
            pushed.host = entry.host;  // null: the name, at the end of the path
            pushed.nfc = entry.nfc;
        }
        if (!(entries_too && subdirectory)) entry.name[0] = 0;
    }
}

// Keep in sync with subdirs_of (src/platform/ahead/read_ahead.cpp): the threads
// read ahead in this order, and pair with dir_2 as mark_common_subdirs does.
void sort_subdirs(int first, int end) {
    if (end - first < 2) return;
    // Descending, so that the walk, which takes entries from the top, meets
    // them in ascending byte order.
    std::stable_sort(cmp.subdir_list + first, cmp.subdir_list + end,
                     [](const subdir_entry &left, const subdir_entry &right) {
                         return strcmp(subdir_path(left), subdir_path(right)) > 0;
                     });
}

void mark_common_subdirs(const file_entry *entries, int count) {
    // dir_2's directories pair with the pending ones by host name, as files
    // do; a pair is walked in dir_2 by dir_2's own names.
    static std::vector<const char *> pending_names, names_2;
    static std::vector<int> partner_pending, partner_2;
    static std::vector<int> records_2;
    pending_names.clear();
    names_2.clear();
    records_2.clear();
    const size_t offset = strlen(relative_path_1());
    for (int pending = cmp.level_start; pending < cmp.subdir_count; ++pending) {
        const subdir_entry &candidate = cmp.subdir_list[pending];
        const char *path = subdir_path(candidate);
        pending_names.push_back(candidate.nfc ? candidate.nfc
                                : candidate.host ? candidate.host : strlen(path) >= offset ? path + offset : "");
    }
    for (int k = 0; k < count; ++k) {
        const file_entry &entry = entries[k];
        if (!(entry.attributes & attr_directory) || !is_subdirectory(entry)) continue;
        names_2.push_back(pairing_name(entry));
        records_2.push_back(k);
    }
    // Walked only where something can come of it: their entries are
    // reported (chk_2), or every directory gets its sub script (flg_sb).
    const unsigned flags = settings.flag_word;
    const bool only_2_too =
        (flags & flag_dirs) && ((flags & (flag_chk_2 | flag_same)) == flag_chk_2 || (flags & flag_sb));
    if (names_2.empty() || (pending_names.empty() && !only_2_too)) return;
    pair_host_names(pending_names, names_2, !plat.long_names, partner_pending, partner_2);

    const char *parent_2 = relative_path_2();
    for (size_t p = 0; p < pending_names.size(); ++p) {
        if (partner_pending[p] < 0) continue;
        subdir_entry &candidate = cmp.subdir_list[cmp.level_start + static_cast<int>(p)];
        const file_entry &entry = entries[records_2[static_cast<size_t>(partner_pending[p])]];
        candidate.path_2 = join_below(parent_2, entry, cmp.drive_2, cmp.dir_part_2);
        candidate.side = 0;
    }
    if (!only_2_too) return;
    // A directory only dir_2 has is walked too, by dir_2's names; in dir_1
    // its path is only shown, never searched.
    const char *parent_1 = relative_path_1();
    for (size_t q = 0; q < names_2.size(); ++q) {
        if (partner_2[q] >= 0) continue;
        const file_entry &entry = entries[records_2[q]];
        subdir_entry &pushed = push_subdir();
        pushed.path = join_below(parent_1, entry, cmp.drive_1, cmp.dir_part_1);
        pushed.path_2 = join_below(parent_2, entry, cmp.drive_2, cmp.dir_part_2);
        pushed.side = 2;
        pushed.host = entry.host;
    }
}

void fail_at_view_limit(const char *format, const char *directory) {
    char message[long_path_size + 64];
    std::snprintf(message, sizeof message, format, directory);
    // A first run on a real tree meets the limits of the old 8.3 view
    // sooner or later; the way past them is worth a line to a reader.
    if (stream_is_terminal(stderr)) fail(5, "%sWith -lfn=+ (the host's own names, as in -=long) there is no such limit\n", message);
    fail(5, "%s", message);
}
