// The host under the DOS layer: the few things tralvik asks of the operating
// system, in the host's own terms (host names, open directories, seconds
// since 1970, streams). The DOS rules (8.3 names, paths, the lookup, the
// search and its attributes, the listing cache) are written once above it,
// for every host; a host is one small class, and the tests put an
// in-memory one in its place. Private to the host layer: nothing above
// include/platform.h sees it.
//
// The hosts' room (src/platform/hosts): this interface and host_digest.h,
// beside one folder per host that implements them (posix/, win32/), of
// which a build compiles one. A host may include include/platform.h, the
// headers of this folder and of the DOS layer, and its own; never another
// host's, nor the read-ahead's. This interface includes nothing of the
// program's.
//
// Nothing here caches: every call goes to the host, and the layer above
// decides what to keep. No host path is ever handed over whole (but for a
// starting point): each name is opened relative to the directory it is in,
// so a tree deeper than the host's path limit is reached like any other.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

/// link: a symbolic link, seen as itself in a directory that holds its
/// links as links (below).
enum class host_kind : uint8_t { other, file, directory, link };

/// What the DOS layer needs of one entry, symbolic links followed (or, in a
/// directory that holds links as links, of the link itself: its size is
/// that of its target text).
struct host_entry {
    host_kind kind = host_kind::other;  // other: a device, FIFO, socket...
    bool writable = false;              // the running user may write it
    int64_t size = 0;
    int64_t mtime = 0;                  // seconds since 1970-01-01 00:00 UTC
    uint64_t device = 0, inode = 0;     // equal for the same file, by any path
    uint64_t links = 1;                 // names the file has (hard links)
    bool hidden = false;                // the host marks it hidden or system
};

/// Why a directory did not open.
enum class host_error : uint8_t {
    none,
    missing,        // no such name, or not a directory
    denied,         // the user may not pass through it
    too_many_open,  // the host's limit of open files is reached
    other,
};

/// A file open for reading its bytes in order, without a stream: the
/// threads that compare ahead of the walk read so, as streams share locks
/// of the C library between all threads.
class host_reader {
public:
    virtual ~host_reader() = default;
    /// Up to n bytes; fewer only at the end of the file. -1 on an error.
    virtual long read(void *buf, size_t n) = 0;
};

/// One directory held open: the place its names are read from, looked up
/// in and opened relative to. Every call that fails leaves the host's
/// reason in errno, in the standard codes where one fits (ENOENT, ENOTDIR,
/// EACCES, EMFILE, EISDIR...), so that the run can say why. A directory the
/// user may pass through but not read is open all the same (to reach the
/// names below it); only read_names fails on it. Closed when its last
/// holder lets it go.
class host_directory {
public:
    virtual ~host_directory() = default;

    /// Appends the names of the directory ("." and ".." left out) in the
    /// host's order, from its start whether or not it was read before.
    /// False on any error, names appended so far then being of no use
    /// (half a directory would give half its names the wrong 8.3 names).
    virtual bool read_names(std::vector<std::string> &names) = 0;

    /// The entry `name` of the directory ("." and ".." included), links
    /// followed. False when the name names nothing (a dangling link too).
    virtual bool stat(const char *name, host_entry &entry) = 0;

    /// The directory itself.
    virtual bool stat_self(host_entry &entry) = 0;

    /// Opens the directory `name` in it ("..": its parent). Null, with the
    /// reason in `error`, when the name is no directory or will not open.
    virtual std::shared_ptr<host_directory> open_directory(const char *name, host_error &error) = 0;

    /// Opens the file `name` in it as a stream. Modes: "r", "w", "a", "w+"
    /// (text: no translation on this side) and "rb"; "w", "a" and "w+"
    /// create a missing file. Null when it cannot be opened, and for a
    /// directory in every mode (errno EISDIR). "rb" opens a file to
    /// compare: it never blocks, and anything but a regular file on the
    /// open file itself is refused with errno error_not_regular (a FIFO or
    /// a device put in the place of a file while the tree is walked).
    /// `listed_size` is the size a listing just saw of it as a regular file
    /// (-1: unknown); a host may use it to skip a look it would take
    /// otherwise, but every byte of the file is read whatever it says.
    virtual FILE *open_file(const char *name, const char *mode, int64_t listed_size) = 0;

    /// Opens the regular file `name` in it to read; null, with errno saying
    /// why as after open_file "rb", when it cannot be opened or is not a
    /// regular file. The threads read so: a host that is concurrent() must
    /// give readers.
    virtual std::unique_ptr<host_reader> open_reader(const char *) {
        errno = ENOSYS;
        return nullptr;
    }

    // What the program needs to write a file in place of another without
    // ever leaving half a file under its name: a new file beside it, put
    // in its place at the end.

    /// Whether `name` in it is a symbolic link (the link itself).
    virtual bool is_link(const char *name) = 0;

    /// Makes a new file in it under a name of the host's choosing that no
    /// other file has (nor the new file of another run at the same time),
    /// derived from `hint`, and opens it with `mode` ("w" or "w+"). It gets
    /// the permission bits of the regular file `like` in it when there is
    /// one, else those of any new file. The name is given back in `made`.
    /// Until rename_new or remove_new is called for it, an interrupt of
    /// the program (any signal that would end it, on POSIX) removes the file
    /// before the program ends. Null, with errno set, when it cannot be
    /// made.
    virtual FILE *create_new(const char *hint, const char *mode, const char *like, std::string &made) = 0;

    /// Puts the new file `made` in place of `name` (in it), replacing what
    /// `name` was in one step. False, with errno set, when it cannot.
    virtual bool rename_new(const std::string &made, const char *name) = 0;

    /// Removes the new file `made`.
    virtual void remove_new(const std::string &made) = 0;

    /// Removes the file `name` in it.
    virtual bool remove(const char *name) = 0;

    /// Whether it is a root, which has no parent (a drive's root on a host
    /// with drives). The POSIX root is known by its identity instead.
    virtual bool is_root() { return false; }

    /// From now on, in it and in every directory opened from it: a symbolic
    /// link is an entry of its own (stat tells host_kind::link), never a
    /// way out. A link is opened as a directory by nobody, and opened as a
    /// file ("rb", a reader) its bytes are its target text; a link put in
    /// the place of a directory or a file during the walk is never followed.
    /// A host that cannot do so follows links as before.
    virtual void hold_links_as_links() {}
};

/// A broken-down local time.
struct host_time {
    int year, month, day, hour, minute, second;
};

/// The host itself: where paths start, and what is not a file system.
class host_system {
public:
    virtual ~host_system() = default;

    /// Opens a starting point of paths: "/" (the root), "." (the working
    /// directory) or what start() gave. Null, with the reason in `error`,
    /// when it will not open.
    virtual std::shared_ptr<host_directory> open_start(const char *path, host_error &error) = 0;

    /// Where a DOS path with this drive letter (upper case; 0 for none)
    /// starts, as open_start takes it: its root when `absolute`, else its
    /// current directory. Every drive is the one root on POSIX, and the
    /// working directory is every drive's current directory; a host with
    /// drives of its own keeps a current directory for each.
    virtual std::string start(char drive, bool absolute) {
        (void)drive;
        return absolute ? "/" : ".";
    }

    /// The identity of the file open on `f`, as host_entry gives it; false
    /// when no host file is behind the stream. Asked of the program's own
    /// listings and report, which are never opened "rb": a host may give
    /// no identity for a stream opened to compare.
    virtual bool identity(FILE *f, uint64_t &device, uint64_t &inode) = 0;

    /// A new file of no name (gone when it is closed, or when the program
    /// ends however it ends), open for reading and writing in binary; null,
    /// with errno, when none can be made.
    virtual FILE *anonymous_file() { return std::tmpfile(); }

    /// Whether the stream reads a regular file, which can be read again
    /// from its start (a pipe, a FIFO, a terminal cannot).
    virtual bool regular_stream(FILE *f) {
        (void)f;
        return true;
    }

    /// Whether the stream reads a pipe (a FIFO, a socket): what another
    /// program writes, to its end.
    virtual bool pipe_stream(FILE *f) {
        (void)f;
        return false;
    }

    /// Empties the file open on `f` for writing (what is buffered is
    /// written first). False when it cannot be emptied.
    virtual bool truncate(FILE *f) = 0;

    /// The current time, seconds since 1970-01-01 00:00 UTC.
    virtual int64_t now() = 0;

    /// `seconds` in local time (the host's time zone applies); false when
    /// the host cannot break it down (far outside any calendar it keeps).
    virtual bool local_time(int64_t seconds, host_time &out) = 0;

    /// Whether standard output is a terminal.
    virtual bool stdout_is_terminal() = 0;

    /// Whether the stream is open on a terminal. A host without one says
    /// no, and never gets a progress line.
    virtual bool is_terminal(FILE *f) {
        (void)f;
        return false;
    }

    /// Milliseconds of a clock that only goes forward, from any start.
    virtual int64_t clock_ms() { return now() * 1000; }

    /// The width of the terminal on standard error; 0 when unknown.
    virtual int error_columns() { return 0; }

    /// One key from standard input for the page pause: type-ahead dropped
    /// and no echo when it is a terminal. The byte, or -1 at the end.
    virtual int read_key() = 0;

    /// The host path of the running program's file.
    virtual std::string program_path(const char *argv0) = 0;

    /// Whether several threads may use the host's directories at once (one
    /// directory object too: the comparisons of one directory, on several
    /// threads, open their files through the same one). Only then does the
    /// DOS layer read ahead on threads of its own.
    virtual bool concurrent() { return false; }

    /// Gives the calling thread a table of open files of its own, for a
    /// thread that only opens, reads and closes files in directories other
    /// threads hold open, through host_directory::open_reader: the host
    /// then locks no table that other threads share for each of its opens
    /// and closes. A file it cannot reach that way does not open, with
    /// errno EMFILE, as when it is out of descriptors. False when the host
    /// has no such thing; the thread then shares the table as before.
    virtual bool own_open_files() { return false; }

    /// Keeps the signals from outside that end the program (an interrupt,
    /// a hang-up, a timer) off the calling thread, one of those that work
    /// ahead of the walk: the handler that removes the new files then runs
    /// on a thread that shares the walk's table of open files, where its
    /// descriptors of their directories are, never on one with a table of
    /// its own. Nothing where the host has no such signals.
    virtual void keep_signals_away() {}

    /// How many files and directories the program may hold open at once;
    /// -1 when the host tells of no such limit. The threads that work ahead
    /// of the walk stay well inside it.
    virtual long open_files_limit() { return -1; }

    /// Called while the program has one thread, before it starts others:
    /// makes room for `files` open at once, where the host's table of them
    /// grows more slowly once threads share it. Nothing where there is no
    /// such table.
    virtual void room_for_files(long files) { (void)files; }

    /// The bytes of memory (address space) the process may have at most;
    /// -1 when the host sets no limit.
    virtual int64_t memory_limit() { return -1; }

    /// How many processors the program may run on (a shell's taskset or a
    /// container narrows them); 0 when the host does not say.
    virtual int usable_processors() { return 0; }
};

/// The host the program runs on (the real one unless a test chose another).
host_system &host();

/// The host's local time of a moment, as host().local_time gives it, but
/// asked of the host only once for each day (UTC) whose offset from UTC is
/// the same all day: a walk converts a time stamp for every entry. Any
/// thread may call it.
bool cached_local_time(int64_t seconds, host_time &out);

/// Forgets the offsets cached so far (a new host, or a new run).
void forget_local_offsets();

/// Puts `replacement` in place of the real host (null: the real one again)
/// and forgets everything the DOS layer holds from the one before. The
/// replacement must outlive its use.
void use_host(host_system *replacement);

/// The real host of this build.
host_system &native_host();

/// nfc_form for a name with a byte of 0x80 or more, in the host's terms:
/// the same contract (false, `out` untouched, when the name is its own NFC
/// form or is not UTF-8).
bool host_nfc_form(std::string_view name, std::string &out);
