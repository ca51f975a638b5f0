// Directory comparison: the scan of one directory into a sorted file list,
// the root paths and the list of pending subdirectories, the content
// comparison, pairing the two sides, and the walk over the tree.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "dos_match.h"
#include "platform.h"
#include "records.h"

/// A path of the walk as a message shows it: with long names the walk's
/// "/" becomes the host's separator, as in the report.
inline std::string message_path(std::string_view walk_path) {
    std::string shown(walk_path);
    if (plat.long_names && host_separator != '/')
        for (char &c : shown)
            if (c == '/') c = host_separator;
    return shown;
}

/// Host names kept for the records of one side's scan. Blocks are never
/// moved or shrunk, so a name stays where it was put until clear().
class name_pool {
public:
    /// Forgets every name (the blocks are kept for the next scan).
    void clear();
    /// A zero-terminated copy of `text` that lives until clear().
    const char *keep(std::string_view text);

private:
    std::vector<std::vector<char>> blocks_;
    size_t current_ = 0;
};

constexpr uint8_t attr_same_contents = 0x02;
constexpr uint8_t attr_different_contents = 0x04;

/// One side's list, reused for every directory.
struct file_list {
    file_entry *entries;  // max_file records
    uint32_t *index;      // positions of the file records in name order
    int count;
};

/// A pending subdirectory. Its paths live in the list's pool of names (see
/// subdir_path), so that an entry costs a few bytes beside its names.
struct subdir_entry {
    uint32_t path;           // relative to the root, "\" between names
    uint32_t path_2;         // the same directory in dir_2's names (side 0 and 2)
    int8_t side;             // 1 only in dir_1, 0 dir_2 has it too, 2 only in dir_2
    // The host name of its last component, for pairing with dir_2's
    // directories; valid only while its parent is being compared. Null:
    // the last component of `path`.
    const char *host;
    const char *nfc;  // the NFC form of that name, where nfc gave one
};

/// The path of a pending subdirectory below its root, and its dir_2 path
/// (sides 0 and 2). Valid until the walk takes the next directory's
/// subdirectories.
const char *subdir_path(const subdir_entry &entry);
const char *subdir_path_2(const subdir_entry &entry);

/// Stores `path` in the pool as the subdirectory's path (or, `second`, its
/// dir_2 path).
void set_subdir_path(subdir_entry &entry, const char *path, bool second = false);

/// A name pattern of the name table: 12 bytes in the 8.3 view, up to a
/// host name's 255 with long names, and the zero.
using name_pattern = char[long_name_max + 1];

struct compare_state {
    file_list list_1;
    file_list list_2;
    int file_capacity;  // records each list was allocated for

    // The name patterns: def_file, skp_file and skp_dir ranges (first, one
    // past the last), then the names of the two listings.
    name_pattern *name_table;
    int name_capacity;
    int name_count;
    int def_first, def_end;
    int skp_first, skp_end;
    int skd_first, skd_end;

    // Root path buffers of both sides.
    // The path buffers hold host-length paths, for long names; in the 8.3
    // view path_limit() keeps them to 259 characters.
    char full_path_1[long_path_size];
    char full_path_2[long_path_size];
    char drive_1[3];
    char drive_2[3];
    char dir_part_1[long_path_size];
    char dir_part_2[long_path_size];
    int root_len_1;
    int root_len_2;

    // The pending subdirectories, a stack.
    subdir_entry *subdir_list;
    int subdir_capacity;
    int subdir_count;
    int level_start;
    // The last scan_directory met a directory that is there but could not
    // be read (told of on standard error).
    bool scan_unreadable;
    // The walk is find_moves' own: no script runs and nothing is compared.
    bool finding_moves;

    // Walk state the script interpreter reads.
    int dir_number;
    int sub_script_mark;
    file_entry blank_entry;
};
extern compare_state cmp;

/// Puts the comparison's state back to program start (tables excluded:
/// run control owns their allocation).
void reset_compare_state();

// --- Directory scan -------------------------------------------------------

/// Reads the directory searched by `path` (drive, directory part and "*.*")
/// into `entries` with the attribute mask, applying the name lists and the
/// reference time stamp. Returns the number of records stored. Ends the run
/// with "Too many files in %s\n" (exit 5) when a record that passes the
/// filters finds the list full.
/// With a pool, each record's host name is kept there (else `host` is null).
/// With `grow`, a full list asks it for more room (it returns where the
/// records now are, those stored so far moved there, and raises max_file)
/// before the run ends; it may leave max_file as it was.
using list_growth = std::function<file_entry *(int stored, int &max_file)>;

/// Whether the name lists and the reference time stamp keep a file of
/// that 8.3 name, host name (may be null) and DOS time stamp. Reads only
/// what stays as it is for a whole walk: threads may ask it.
bool file_selected(const char *dos_name, const char *host_name, const time_stamp &stamp);

int scan_directory(const char *path, file_entry *entries, unsigned attributes, int max_file,
                   name_pool *pool = nullptr, const list_growth *grow = nullptr);

/// 0 when one of the name_table patterns first..end-1 matches name, else 1.
int match_range(const char *name, int first, int end);

/// Appends the positions of the records with a name; count becomes theirs.
void build_index(const file_entry *entries, uint32_t *index, int &count);

/// Sorts the index by name_compare; equal names keep their order.
void sort_index(const file_entry *entries, uint32_t *index, int count);

// --- Root paths and subdirectory list ---------------------------------------

/// Sets up both roots from the texts given (null: keep the buffer). Ends the
/// run with "No drive name\n" (exit 3) or "Path too long: %s\n" (exit 5).
void set_roots(const char *path_1, const char *path_2);

/// Appends a backslash unless the path ends in one (capacity long_path_size,
/// filled up to path_limit()).
void append_backslash(char *path);

/// Pushes the subdirectories of dir_1's records (relative_path given) and
/// empties the names of the directory records (with dirs: of "." and ".."
/// only, the others stay entries). "Too many subdirectories\n"
/// (exit 5) at max_sb pending entries.
void collect_subdirs(file_entry *entries, const char *relative_path, int count);

/// The relative path of the directory being compared, as dir_1 has it: the
/// text of dir_part_1 from root_len_1 on ("" at the root, else "SUB\X\").
const char *relative_path_1();

/// The same for dir_2: the text of dir_part_2 from root_len_2 on.
const char *relative_path_2();

/// Gives back run control's subdirectory list after a walk in which long
/// names made it grow (nothing to do otherwise).
void release_grown_subdirs();

/// Sorts entries first..end-1 of the subdirectory list into descending order.
void sort_subdirs(int first, int end);

/// Marks the pending entries that dir_2's records also have, by host name,
/// with side 0, and notes their paths in dir_2's names; with dirs, pushes
/// dir_2's other subdirectories with side 2. "Path too long: %s\n" (exit 5)
/// when such a path does not fit, "Too many subdirectories\n" (exit 5).
void mark_common_subdirs(const file_entry *entries, int count);

// --- Content comparison ---------------------------------------------------

// content_differs, which the interpreter's content test calls, is in
// script.h.

/// Has the threads that read ahead compare the pairs of the directory
/// being compared, of which the two records are one, for content_differs
/// to take each result when it comes to the pair.
void compare_directory_ahead(const file_entry &record_1, const file_entry &record_2);

/// -1 when either file cannot be opened, 1 when the files differ (in a
/// byte or in length), 0 when they are the same.
int compare_contents(const char *path_1, const char *path_2, int64_t size);

// --- Digests ---------------------------------------------------------------

// record_digest, which the interpreter's ^h calls, is in script.h.

/// The digest of the file at a DOS path, read on the walk's own thread
/// (false on an error, which `error` tells).
bool own_file_digest(const char *path, char (&text)[digest_text_size], int &error);

/// Hands the digest of a record's file (side 1 or 2) of the directory being
/// compared to the digest threads, for record_digest to take when it comes
/// to the record; false when they do not take it.
bool digest_for_later(int side, const file_entry &record);

/// The same for the file `name` (as the records show it; `host_name` the
/// host's) of the directory of a drive and directory part that the walk
/// comes to later, as the directory of number `dir_number`.
bool digest_name_for_later(const char *drive, const char *dir_part, const char *name, const char *host_name,
                           int dir_number);

/// Forgets the digests of the directory before, keeping those handed over
/// for the directory being compared (each directory starts so).
void forget_digests();
/// Forgets every digest (the walk ends so).
void forget_all_digests();

/// The DOS path of a record's file (side 1 or 2) of the directory being
/// compared; false when it does not fit.
bool record_file_path(int side, const file_entry &record, char (&path)[long_path_size]);

/// Gives a record of the directory being compared (side 1 or 2) a digest
/// already known, so that it is not read again; forget_record_digest takes
/// it back (for a record that lives only as long as one script run).
void know_record_digest(int side, const file_entry &record, const char *text);
void forget_record_digest(int side, const file_entry &record);

/// The program's own choice of digest threads stops here, below the
/// read-ahead's own (default_read_threads). Threads of one process share
/// its table of open files, which the host locks for every open and close:
/// where a digest thread cannot have a table of its own
/// (host_system::own_open_files), many of them mostly wait on each other
/// there with many small files, and eight are slower than four (of a
/// listing of 100,000 files, 0.26 s against 0.21 s); with tables of their
/// own eight are the faster (0.19 s).
constexpr int auto_digest_threads = 8;

// --- Moved files -------------------------------------------------------------

/// Whether this run reports a file only in dir_1 and a file only in dir_2
/// of the same size and digest as one moved file: two trees, contents
/// compared by a digest, directories as entries, and both sides' files
/// reported.
bool moves_wanted();

/// The walk before the report: pairs every directory as the report's walk
/// will, without a script, notes the files only on one side, and reads the
/// digests of those whose size the other side has too. Files only in
/// dir_1 then pair with files only in dir_2 of the same size and digest in
/// the walk's order; the rest stay on their side.
void find_moves();

/// Notes a file only on one side (1 or 2) of the directory find_moves'
/// walk compares.
void note_only_file(int side, const file_entry &record);

/// Whether a file only in dir_1 (a record of the directory being compared)
/// moved: the report shows it where it went, not here.
bool moved_away(const file_entry &record_1);

/// Runs the file script for a file only in dir_2 that is a file moved from
/// dir_1, as one record of both files; false (nothing done) for any other.
bool report_moved(file_entry &record_2);

/// Forgets what find_moves found (the walk ends so).
void forget_moves();

// --- Pairing and walk ---------------------------------------------------------

/// Compares the directory the walk has set up on both sides.
void compare_level();

/// Whether the directory the walk is in is searched in dir_2: with two
/// trees, at the root, and below it where dir_2 has the directory too.
bool dir_2_searched();

/// Pairs two sets of host names: partner_1[a] becomes the position in `two`
/// of the name that pairs with one[a], or -1; partner_2 the same the other
/// way. Equal bytes pair first; then, with `fold`, names equal ignoring
/// ASCII case (the first of each side in byte order). Each name pairs at
/// most once.
void pair_host_names(const std::vector<const char *> &one, const std::vector<const char *> &two, bool fold,
                     std::vector<int> &partner_1, std::vector<int> &partner_2);

/// Compares the dir_1 record at index position i with the dir_2 record at j:
/// -4..4 as the first difference found under the flags, 0 for none.
int compare_entries(int i, int j, unsigned flags);

/// Which pairs of files of the same name get their contents read under
/// these flags (before the result of an earlier comparison counts), of
/// the files the walk's records are: no `selects`.
contents_rule contents_rule_of(unsigned flags);

/// Makes the rule of the walk that starts (walk_tree), from the settings:
/// contents_rule_of the flags, with file_selection_now as its `selects`
/// for the threads, which see every file of a directory they read.
void make_contents_rule();

/// That rule when the walk compares the contents of its pairs byte by
/// byte (not by a digest); null when it compares none so.
const contents_rule *contents_compared();

/// What file_selected decides by, copied: the name lists, the reference
/// time stamp and which side of it is kept, for threads that must not read
/// the walk's tables.
std::shared_ptr<const file_filter> file_selection_now();

/// One complete walk: head script, every directory, foot script.
void walk_tree();

/// Every directory from the roots the walk has set up down, in pre-order.
/// Without `reporting` no progress is shown, and the threads that read
/// ahead stop at its end.
void walk_directories(bool reporting);

/// Ends the run (exit code 5) at a limit of the 8.3 view: "Too many files in
/// %s\n" with the directory, or "Too many subdirectories\n". When standard
/// error is a terminal a second line tells the user that long names have no
/// such limit; into a pipe or a file the message stays alone.
[[noreturn]] void fail_at_view_limit(const char *format, const char *directory);
