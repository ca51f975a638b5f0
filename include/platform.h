// The host layer: the only part of tralvik that knows which operating
// system it runs on, and the one seam between it and the rest of the
// program. Everything above it sees DOS: drive letters, "\" paths,
// upper-case 8.3 names, attribute bytes, packed date and time words and
// text-mode streams. Below this header it has three rooms (src/platform):
// the DOS layer, the rules every host shares (dos/); the hosts, a small
// interface and one implementation of it for POSIX and one for Win32, of
// which a build compiles one (hosts/); and the threads that read
// directories, compare files and compute digests ahead of the walk
// (ahead/). Nothing above this header includes anything of theirs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Attribute bits of a directory entry.
constexpr uint8_t attr_read_only = 0x01;
constexpr uint8_t attr_hidden = 0x02;
constexpr uint8_t attr_system = 0x04;
constexpr uint8_t attr_directory = 0x10;
constexpr uint8_t attr_archive = 0x20;
/// A symbolic link seen as itself (links=-): its contents are its target.
constexpr uint8_t attr_link = 0x40;

/// Size of every DOS-view path buffer: 259 characters and the zero.
constexpr int path_size = 260;

/// Size of a path buffer that also holds the longest host path (long names:
/// the host's PATH_MAX of 4096 bytes with its zero).
constexpr int long_path_size = 4096;

/// The longest host name a directory entry can have.
constexpr int long_name_max = 255;

/// True for a Shift-JIS lead byte (0x81-0x9F, 0xE0-0xFC).
inline bool is_lead_byte(unsigned char c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

/// The separator of the host's own paths, as reports with long names show
/// them. A listing uses "/" on every host: no name holds it on either.
#ifdef _WIN32
constexpr char host_separator = '\\';
#else
constexpr char host_separator = '/';
#endif

/// Long names as reports, listings and the walk's own paths hold them:
/// the name's bytes, but two backslashes for a backslash, backslash and n
/// for a line feed, backslash and t for a tab, and a backslash with three
/// octal digits for any other byte
/// 0x01-0x1F or 0x7F. Whether a name needs any of them:
bool name_has_escapes(std::string_view name);
/// The name so encoded, appended to `out`, or returned.
void append_encoded_name(std::string_view name, std::string &out);
std::string encoded_name(std::string_view name);
/// The bytes of an encoded text (names and the "/" between them) into
/// `out`. A backslash that starts no escape stays as it is.
void decode_names(std::string_view text, std::string &out);
/// A byte as a backslash and three octal digits, appended to `out`: the
/// form an encoded name gives a control byte, and a page a byte that is
/// not UTF-8.
void append_octal_byte(unsigned char byte, std::string &out);

/// The Unicode NFC form of a name into `out`; false (and `out` untouched)
/// when the name is its own NFC form or is not UTF-8 (it is then taken as
/// its bytes). utf8proc on POSIX, NormalizeString on Windows.
bool nfc_form(std::string_view name, std::string &out);

/// True when the path begins with a drive: an ASCII letter and ":".
inline bool has_drive(const char *path) {
    return ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) && path[1] == ':';
}

/// Upper-cases a DOS name, path or pattern in place as DOS does: the
/// single-byte letters a-z only, the second byte of a Shift-JIS character
/// left as it is (changed, it would name another character). With
/// `slashes`, a "/" typed as a separator becomes "\". Stops at the zero or
/// after `size` bytes.
void dos_upper_in_place(char *text, size_t size, bool slashes = false);

/// One result of the directory search.
struct find_record {
    uint8_t attributes;
    uint16_t time;   // DOS packed time
    uint16_t date;   // DOS packed date
    int64_t size;
    char name[13];   // upper-case 8.3 name, zero-terminated
    // The host's name of the entry; valid until the next find_first or
    // find_next.
    const char *host_name;
    int64_t mtime;  // the host's time stamp, seconds since 1970 (UTC)
};

/// Starts a directory search. `pattern` is a DOS path whose last component
/// is a wildcard (upper-cased here and matched with wild_match against the
/// 8.3 names); `mask` 0x30 also returns directories ("." and ".." first,
/// except at a drive's root), 0x20 or 0 only files. Hidden and system
/// entries are never returned. Fills `rec` with the first result; false
/// when there is none (also when the directory does not resolve, cannot be
/// read, or is the same directory as one of its ancestors on the path).
/// Only one search runs at a time; a new find_first ends the previous one.
bool find_first(const char *pattern, unsigned mask, find_record &rec);

/// The next result of the search find_first started; false at its end.
bool find_next(find_record &rec);

/// Resolves a DOS path (drive optional; "\" and "/" both separate; each
/// component an exact host name, an 8.3 name or a host name equal ignoring
/// ASCII case) to a host path. Every drive is the host root "/"; a drive
/// without a separator after it ("C:OLD", "C:.") is relative to the working
/// directory. With `for_create` a last component that names nothing is
/// used as written. False when the path does not resolve.
bool host_path(const char *dos_path, std::string &host, bool for_create = false);

/// The 8.3 name under which the search lists the file at `dos_path`
/// (which must exist). False when it does not resolve.
bool dos_name_of(const char *dos_path, char name[13]);

/// The 8.3 names of the host names of one directory, in the order given:
/// clean names upper-cased, every other name mangled, all unique.
std::vector<std::string> dos_names(const std::vector<std::string> &host_names);

/// Opens a file by DOS path. Modes: "r", "w", "a", "w+" (text) and "rb".
/// Null when it cannot be opened, and for a directory in every mode; the
/// reason is then in plat.open_error. "rb" opens to compare: it never
/// blocks, and anything but a regular file on the open descriptor is
/// refused (error_not_regular).
FILE *dos_open(const char *path, const char *mode);

/// The reason a file opened to compare was refused although it opened: it
/// is not a regular file (a FIFO or a device put there during the walk).
constexpr int error_not_regular = -1;

/// The host's text for the reason of a failure (search_error, open_error).
const char *host_error_text(int error);

/// Whether a failure means the path is not there: a component names
/// nothing, or names something that is not a directory.
bool error_is_missing(int error);

/// Opens a file the program writes (the report, the fresh listing) by its
/// path taken exactly: each component is the host name as written (no 8.3
/// name, no other letter case), "\\" and "/" both separate, a drive
/// letter is the host root (with a separator after it) or the working
/// directory. Modes "w", "w+" and "a". With "a" the file is written in
/// place. Otherwise, when the name is free or a regular file, the output
/// goes to a new file beside it, hidden and of a name no other run uses,
/// which close_output puts in its place: an interrupted run leaves the
/// earlier file as it was and no half file under the name. A name that is
/// a symbolic link, a file of more than one name (hard links), and a
/// regular file in a directory where no new file can be made are written
/// in place, through the name: the output goes to an anonymous spool that
/// close_output copies into the file. Anything but a regular file (a pipe,
/// a terminal, /dev/stdout) is written directly. Both the file under the
/// name and the new file are left out of every search
/// (exclude_from_search). Null, with the reason in plat.open_error, when
/// it cannot be opened (a directory among them).
FILE *open_output(const char *path, const char *mode);

/// Flushes and closes a stream. For an output of open_output that went to
/// a new file or a spool, what it holds takes the place of the earlier
/// file only when `finished` (the run finished its work) or when there was
/// no earlier file; otherwise, and when a write failed, the new file is
/// removed and the earlier file is kept as it was. False when anything was
/// not written.
bool close_output(FILE *f, bool finished = true);

/// Ends every output of open_output with nothing changed on disk: new
/// files removed, a file that an append open made removed; the names keep
/// what they held. The streams stay open (close_output closes them, and
/// then writes nothing more). For a run that must not go on writing.
void discard_outputs();

/// Whether two streams stand for the same host file once the run ends:
/// for an output of open_output the file under its name (or, when none is
/// there yet, the same name in the same directory), for any other stream
/// the file open on it. False when either has no host file behind it.
bool same_final_file(FILE *a, FILE *b);

/// Leaves the file open on `f` out of every later search with a wildcard,
/// wherever it lies and by whatever path it is reached: such a search never
/// returns an entry of its (device, inode). The program's own listings and
/// report are kept out of the tree they describe so; a search for one name
/// (as for org_file) still finds it. A handful of files at most; a stream with
/// no host file behind it is ignored. reset_platform forgets them.
void exclude_from_search(FILE *f);

/// A new file of no name, open for reading and writing in binary, gone
/// when it is closed; null, with errno, when none can be made.
FILE *anonymous_file();

/// A stream that can be read only once (a pipe, a FIFO, /dev/stdin on
/// one, standard input) read whole into an anonymous file, and that file,
/// at its start, in its place: `f` is closed (standard input only left at
/// its end). A regular file's stream other than standard input is given
/// back as it is, `was_regular` set; so is a device's (a terminal), which
/// might never end. Null, with errno,
/// when it cannot be read or kept (`f` then closed all the same).
FILE *read_whole(FILE *f, bool &was_regular);

/// Gives `f`, open on a regular file the run writes whole (a listing, a
/// report), `buffer` of `size` bytes as its buffer, in place of the one
/// sized by the file system's block: a listing of many files is written
/// and read in blocks of a few kilobytes otherwise, at a kernel call each.
/// Anything else (a terminal, a pipe) keeps the buffering it has. Before
/// the first read or write; `buffer` serves that one stream and outlives
/// it.
void give_large_buffer(FILE *f, char *buffer, size_t size);

/// Reads one text line of at most size - 1 bytes, line feed included, into
/// buf: carriage returns are dropped and a Ctrl-Z byte ends the file.
/// Null at the end of the file (or on a read error).
char *read_line(char *buf, int size, FILE *f);

/// Reads at most n bytes of text into buf (carriage returns dropped, Ctrl-Z
/// ends the file); returns the number of bytes stored.
size_t read_text(char *buf, size_t n, FILE *f);

/// `size` bytes that start on a page boundary, or null when there is no
/// memory. The host copies a file's data into such a block much faster than
/// into one that starts just past a page boundary, where the C library puts
/// every large allocation. Freed with free_pages.
void *alloc_pages(size_t size);
void free_pages(void *block);

/// The block a big file is compared in, in such memory: a read of 16 KiB
/// costs about as much in calls as in copying, so a big file goes a
/// quarter of a megabyte at a time.
constexpr size_t large_block = 256 * 1024;

/// Reads up to n bytes in binary mode; returns the number read (short only
/// at the end of the file or on an error).
size_t read_block(void *buf, size_t n, FILE *f);

/// DOS date and time words of a host time stamp in local time, seconds
/// halved; clamped to 1980-01-01 00:00:00 .. 2107-12-31 23:59:58.
void dos_time_of(int64_t host_seconds, uint16_t &date, uint16_t &time);

struct dos_clock {
    int year, month, day, hour, minute, second;
};

/// A record's time stamp both ways: the host's seconds since 1970 (UTC)
/// and the DOS words made of them.
struct time_stamp {
    int64_t mtime;
    uint16_t date;
    uint16_t time;
};

/// The order of two time stamps: -1, 0 (equal) or 1. In the 8.3 view by
/// the DOS words, with long names by the host's seconds; equal when they
/// lie within plat.time_window seconds, and with plat.time_hour also when
/// one hour apart within that window (a copy on FAT seen across a change
/// of the clocks).
int stamp_order(const time_stamp &a, const time_stamp &b);

/// A moment broken down, any year.
struct stamp_clock {
    int64_t year;
    int month, day, hour, minute, second;
};

/// Host seconds as UTC, and as local time (UTC where the host's calendar
/// does not reach).
void utc_time_of(int64_t seconds, stamp_clock &when);
void local_time_of(int64_t seconds, stamp_clock &when);
/// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t days_from_civil(int64_t year, int month, int day);

/// The current local date and time.
void local_clock(dos_clock &now);

/// Whether standard output is a terminal.
bool stdout_is_terminal();

/// Whether the stream is open on a terminal (standard error, the report).
bool stream_is_terminal(FILE *f);

/// Milliseconds of a clock that only goes forward.
int64_t clock_ms();

/// The width of the terminal on standard error; 0 when unknown.
int error_columns();

/// Waits for one key of the page pause on standard input: type-ahead is
/// discarded and the key read without echo when it is a terminal. Returns
/// the byte, or -1 at the end of the input (which is not ESC).
int read_key();

/// The host path of the running program's file (argv[0] made absolute when
/// /proc/self/exe is not available).
std::string program_file_path(const char *argv0);

/// The directory of the user's own script files, with its final separator:
/// $XDG_CONFIG_HOME/tralvik/ (an absolute one), else $HOME/.config/tralvik/;
/// on Windows %APPDATA%\tralvik\. Empty when the environment names none.
std::string user_script_dir();

/// The DOS split of a path: drive (letter and colon), directory (up to and
/// including the last "\" or "/"), base name and extension (from the last
/// dot of the file name, the dot included). Byte by byte, not Shift-JIS
/// aware. False when a part does not fit its buffer.
struct path_parts {
    char drive[3];
    char dir[path_size];
    char name[path_size];
    char ext[path_size];
};
bool split_path(const char *path, path_parts &parts);

// --- Digests ---------------------------------------------------------------

/// The digest of a file's contents a listing may hold: none, XXH3-128
/// (xxHash) or SHA-256 (the host's crypto library).
enum class digest_kind : uint8_t { none, xxh128, sha256 };

/// Room for the longest digest in hexadecimal (SHA-256: 64 digits) and the
/// zero.
constexpr int digest_text_size = 65;

/// The name a statement gives a digest ("xxh128", "sha256"; "-" for none).
const char *digest_name(digest_kind kind);

/// The digest a name stands for; false for a name that is none of them.
/// An empty name and "-" are none.
bool digest_of_name(const char *name, size_t length, digest_kind &kind);

/// Reads the file at a DOS path whole, in the block given (page-aligned
/// for speed), and writes its digest in lower-case hexadecimal into
/// `text`. False when it cannot be opened or read; `error` then says why
/// (error_not_regular for what is not a regular file).
bool file_digest(const char *path, digest_kind kind, void *block, size_t block_size, char (&text)[digest_text_size],
                 int &error);

/// The one block of large_block bytes that the digests the walk's thread
/// computes itself are read through (its own, and those it does for the
/// threads while it waits for one); null when there is no room for it.
void *walk_digest_block();

/// Starts `threads` threads that compute digests ahead of the walk (none
/// when fewer than 2, or when the host cannot share its directories between
/// threads); true when they run.
bool start_digest_threads(int threads);
bool digest_threads_running();
/// Stops them and forgets every digest not taken.
void stop_digest_threads();

/// Hands the digest of the file at a DOS path to the digest threads, to
/// begin at the next digest_ahead_go: a ticket, or -1 when none takes it.
int digest_ahead(const char *path, digest_kind kind);
/// The same for the file of the host name `host_name` in the directory of
/// the DOS path `dir_path` (with its final separator), as a directory
/// search just found it: the directory is resolved once for all the files
/// of it handed in a row.
int digest_ahead_in(const char *dir_path, const char *host_name, digest_kind kind);
/// Lets the digests handed over so far begin.
void digest_ahead_go();
/// The digest of a ticket, as file_digest gives it, with `taken` set; or,
/// with `taken` false, nothing: no thread has begun it (or it ran out of
/// open files), and the caller computes it itself.
bool digest_ahead_result(int ticket, char (&text)[digest_text_size], int &error, bool &taken);
/// Gives up a ticket whose digest is no longer wanted.
void cancel_digest_ahead(int ticket);
/// Gives up every ticket not taken.
void forget_digests_ahead();

// --- Reading ahead -------------------------------------------------------
// Worker threads of the host layer read directories and compare files ahead
// of the walk; the walk takes each result where it would have done the work
// itself, so what it finds is what it would have found alone.

/// The number of threads for it when the settings leave the choice: two
/// for each processor the program may run on (one alone: one), up to the
/// number beyond which more stop paying.
int default_read_threads();

/// Starts the worker threads for the threads setting `setting` (0: the
/// program chooses, and starts them only when `busy` says the work calls
/// for them, default_read_threads() of them). None when fewer than 2, or
/// when the host cannot share its directories between threads, or too few
/// open files are allowed; true when they run.
bool start_workers(int setting, bool busy);

/// Whether the workers run.
bool workers_running();

/// Stops the workers and forgets whatever they did that was not taken.
void stop_workers();

/// What selects the files a comparison looks at, by their names and time
/// stamps. It runs on the workers: it holds its own copy of everything it
/// looks at.
class file_filter {
public:
    virtual ~file_filter() = default;
    virtual bool keeps(const char *dos_name, const char *host_name, const time_stamp &stamp) const = 0;
};

/// One file of a pair of the same name, as the contents rule sees it (its
/// names only where they are still to be selected).
struct rule_file {
    time_stamp stamp;
    int64_t size;
    bool link;
    const char *dos_name = nullptr;
    const char *host_name = nullptr;
};

/// Which pairs of files of the same name get their contents read: those
/// the walk's search returns on both sides (so kept by `selects`, which
/// looks at their time stamps when `stamps`) that nothing else tells apart
/// first: their time stamps when `same_time`, their sizes when
/// `same_size`, a link against a file. One rule, for the walk and, handed
/// to them, for the threads that compare ahead.
struct contents_rule {
    bool same_time = false;
    bool same_size = false;
    bool stamps = false;
    std::shared_ptr<const file_filter> selects;

    /// The first of those differences the report counts: -4 or 4 when the
    /// days of the time stamps differ, -3 or 3 when only the times do
    /// (negative: the first is the later), -2 or 2 by size (negative: the
    /// first is the larger), 1 for a link against a file; 0 for none, and
    /// the contents are read.
    int order(const rule_file &one, const rule_file &two) const {
        if (int later = same_time ? stamp_order(one.stamp, two.stamp) : 0)
            return (one.stamp.date != two.stamp.date ? 4 : 3) * -later;
        if (same_size && one.size != two.size) return one.size > two.size ? -2 : 2;
        return one.link != two.link ? 1 : 0;
    }

    /// Whether the contents of a pair of files are read, of two files not
    /// selected yet (the walk's own records were, as they were scanned:
    /// order alone decides for them).
    bool reads(const rule_file &one, const rule_file &two) const {
        return order(one, two) == 0 && (!selects || (selects->keeps(one.dos_name, one.host_name, one.stamp) &&
                                                     selects->keeps(two.dos_name, two.host_name, two.stamp)));
    }
};

/// Lets the workers read the two trees ahead of the walk, which has just
/// compared their roots, searched by `pattern_1` and `pattern_2` (null:
/// dir_2 is not searched): every directory below them in the walk's order,
/// each with its namesake in dir_2. With `contents` (null: none) they also
/// compare ahead the pairs of those directories that it says the
/// comparison reads. Nothing without workers.
void read_ahead_tree(const char *pattern_1, const char *pattern_2, const contents_rule *contents);

/// Has the workers compare ahead the pairs of the directory the walk is
/// in that `rule` says the comparison reads, the directory of the files at
/// the DOS paths `path_1` and `path_2` (a pair of it); nothing when they
/// planned its pairs themselves as they read it. What was planned so far
/// for the walk's directories and not begun is given up.
void compare_here_ahead(const char *path_1, const char *path_2, const contents_rule &rule);

/// A file to be read, here or on another thread, as its DOS path resolves
/// once for everything asked of it: the directory it is in (held open),
/// its host name there, the listing it was found in with its place there
/// (null and -1 when none answered), and its size as that listing saw it
/// (-1: not known). Opaque past the host layer.
class host_directory;
struct dir_listing;
struct file_to_read {
    std::shared_ptr<host_directory> dir;
    std::string name;
    std::shared_ptr<dir_listing> listing;
    int index = -1;
    int64_t size = -1;
};

/// Resolves a DOS path to a file to be read. False when it does not
/// resolve.
bool resolve_for_reading(const char *dos_path, file_to_read &out);

/// Whether two files resolved to be read are one host file (the same
/// device and inode: hard links, two paths to one file), as their listings
/// saw them, or their directories say: the same contents under both names
/// without being read.
bool same_host_file(const file_to_read &one, const file_to_read &two);

/// Opens a file resolved from the DOS path `path` as dos_open(path, "rb")
/// would, errors told the same way (plat.open_error).
FILE *open_to_read(const file_to_read &file, const char *path);

/// What the comparison of a pair ahead found: the result as compare_contents
/// gives it (-1 when a file cannot be opened, 1 when they differ, 0 when
/// the same), and what it has to report: the file that did not open (1 or
/// 2) and why, the files whose reading failed and why.
struct ahead_outcome {
    int result = 0;
    int open_failed = 0;
    int open_error = 0;
    bool read_failed_1 = false;
    bool read_failed_2 = false;
    int read_error = 0;
    // A thread ran out of open files where the walk, with the threads'
    // files closed, may not: the walk compares the pair itself.
    bool not_compared = false;
};

/// The outcome of a pair of files resolved to be read when the workers
/// planned it; waits for a comparison begun. Not compared when nothing was
/// planned for the pair, or nobody had begun it (it is then begun by
/// nobody): the caller compares the files itself.
ahead_outcome compared_ahead(const file_to_read &one, const file_to_read &two);

/// Forgets every cached directory listing and every file left out of the
/// search, and ends the current search (tests call it between cases; the
/// walk never needs it).
void reset_platform();

/// The host layer's state: the cached directory listings and resolved
/// directories (private to the host layer), and two counters of host calls
/// that tests use to check the cost of a search.
struct platform_cache;
struct platform_state {
    platform_cache *cache;  // made on first use, freed by reset_platform
    long dir_reads;         // directories read from the host
    long stat_calls;        // stat calls on the host (of names and directories, not of opened files)
    // Set when the last find_first found nothing because a directory on its
    // path lies deeper than the host lets the program hold directories open:
    // the directory is not empty, only out of reach.
    bool out_of_reach;
    // Why the last find_first found nothing: 0 when it read its directory
    // (which may simply hold no match, or be a link back up the path),
    // else the host's error number.
    int search_error;
    // Why the last dos_open returned null (error_not_regular included).
    int open_error;
    // Long names: the search shows the host's own names (case kept, dot
    // names included) and matches its patterns against them.
    bool long_names;
    // Symbolic links in the trees are entries of their own (links=-): see
    // hold_trees.
    bool links_as_links;
    // While a walk with long names runs, the paths the comparison builds
    // hold encoded names with "/" between them (see encoded_name): the
    // host layer splits them at "/" only and decodes each name. Paths the
    // user gives (scripts, the report) keep "\\" and "/" as separators.
    bool walk_paths;
    // How time stamps compare (time_window, time_hour; see stamp_order).
    int64_t time_window;
    bool time_hour;
    // nfc: with long names, names pair and sort by their NFC form.
    bool nfc;
};
extern platform_state plat;

/// With links as links (plat.links_as_links): makes the directories that
/// the two search patterns name (null: none) the roots of trees in which a
/// symbolic link is an entry of its own and never followed (the roots
/// themselves are reached through links as given). Forgets what was read
/// before.
void hold_trees(const char *pattern_1, const char *pattern_2);

/// Turns long names on or off for every later search.
inline void set_long_names(bool on) { plat.long_names = on; }

/// Turns the walk's own paths on or off (walk_tree does, for one walk).
inline void set_walk_paths(bool on) { plat.walk_paths = on; }

/// The longest path the comparison's path buffers may hold: 259 characters
/// in the 8.3 view, the host's length with long names.
inline int path_limit() { return plat.long_names ? long_path_size - 1 : path_size - 1; }

/// program_file_path with the link to read in place of /proc/self/exe
/// (tests use it to take the argv[0] way).
std::string program_path_from(const char *self_link, const char *argv0);
