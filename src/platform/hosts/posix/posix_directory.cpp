// Directories of the POSIX host: held open as descriptors, names read with
// getdents64 where glibc has it, entries looked at with fstatat, files
// opened with openat. The host itself (the console, the clock, the limits)
// is in posix_host.cpp.
#include "platform/hosts/posix/posix_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/hosts/posix/posix_new_files.h"
#include "platform/hosts/posix/posix_stream.h"

namespace {

// The running user and groups, asked once: whether a file is writable is
// worked out from its mode, as one more call per entry only to set a bit
// is not worth it.
//
// The threads that read ahead of the walk look at entries too, so each
// thread keeps its own copy, asked again whenever a new path starts (a
// process that has changed its user since, as a test does, is seen as the
// user it now is).
struct user_ids {
    unsigned known = 0;  // the value of ids_version they were asked at
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

std::atomic<unsigned> ids_version{1};

bool writable(user_ids &ids, const struct stat &st) {
    unsigned version = ids_version.load(std::memory_order_relaxed);
    if (ids.known != version) {
        ids.known = version;
        ids.uid = geteuid();
        ids.gid = getegid();
        int n = getgroups(0, nullptr);
        if (n > 0) {
            ids.groups.resize(static_cast<size_t>(n));
            n = getgroups(n, ids.groups.data());
            ids.groups.resize(n > 0 ? static_cast<size_t>(n) : 0);
        }
    }
    if (ids.uid == 0) return (st.st_mode & 0222) != 0;
    if (st.st_uid == ids.uid) return (st.st_mode & S_IWUSR) != 0;
    bool in_group = st.st_gid == ids.gid;
    for (gid_t g : ids.groups) in_group = in_group || g == st.st_gid;
    if (in_group) return (st.st_mode & S_IWGRP) != 0;
    return (st.st_mode & S_IWOTH) != 0;
}

void entry_of(user_ids &ids, const struct stat &st, host_entry &entry) {
    entry.kind = S_ISREG(st.st_mode)   ? host_kind::file
                 : S_ISDIR(st.st_mode) ? host_kind::directory
                 : S_ISLNK(st.st_mode) ? host_kind::link
                                       : host_kind::other;
    entry.writable = writable(ids, st);
    entry.size = static_cast<int64_t>(st.st_size);
    entry.mtime = static_cast<int64_t>(st.st_mtime);
    entry.device = static_cast<uint64_t>(st.st_dev);
    entry.inode = static_cast<uint64_t>(st.st_ino);
    entry.links = static_cast<uint64_t>(st.st_nlink);
}

host_error error_of(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR: return host_error::missing;
        case EACCES:
        case EPERM: return host_error::denied;
        case EMFILE:
        case ENFILE: return host_error::too_many_open;
        default: return host_error::other;
    }
}

thread_local user_ids the_ids;

class posix_reader final : public host_reader {
public:
    // `size`: the file's size when it was opened (-1: unknown).
    explicit posix_reader(int fd, int64_t size = -1) : fd_(fd), size_(size) {}
    posix_reader(const posix_reader &) = delete;
    posix_reader &operator=(const posix_reader &) = delete;
    ~posix_reader() override { close(fd_); }

    long read(void *buf, size_t n) override {
        size_t got = 0;
        while (got < n) {
            ssize_t r = ::read(fd_, static_cast<char *>(buf) + got, n - got);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return -1;
            if (r == 0) break;
            got += static_cast<size_t>(r);
            at_ += r;
            // A short read that reaches the size the file had when it was
            // opened is its end: a small file costs one read, not a second
            // one that only says so. A file that has grown since gives more
            // in that read, and is read on to its end.
            if (got < n && size_ >= 0 && at_ >= size_) break;
        }
        return static_cast<long>(got);
    }

private:
    int fd_;
    int64_t size_;
    int64_t at_ = 0;
};

// A symbolic link's target text, read as the contents of the link.
class text_reader final : public host_reader {
public:
    explicit text_reader(std::string text) : text_(std::move(text)) {}
    long read(void *buf, size_t n) override {
        size_t k = std::min(n, text_.size() - at_);
        std::memcpy(buf, text_.data() + at_, k);
        at_ += k;
        return static_cast<long>(k);
    }

private:
    std::string text_;
    size_t at_ = 0;
};

// Every open and close locks the table of open files that the threads of a
// process share, and with many threads opening small files they mostly
// wait for each other there (separate processes do not). A thread that
// only reads files may have a table of its own (Linux: unshare); the
// directories it reads in are held open in the shared table, by the walk
// or the threads that read ahead, and it reaches each one there once
// through the process's own descriptors in /proc, as a descriptor of its
// own, which it keeps for as long as it reads in that directory.
std::atomic<uint64_t> directories_made{0};

// ThreadSanitizer knows descriptors by their numbers, one table for the
// whole process: the same number in two tables would look to it like one
// descriptor that two threads use unguarded. Under it the threads share
// the one table.
#if defined(__SANITIZE_THREAD__)
#define TRALVIK_ONE_TABLE 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TRALVIK_ONE_TABLE 1
#endif
#endif

#if defined(__linux__) && defined(CLONE_FILES) && !defined(TRALVIK_ONE_TABLE)
#define TRALVIK_OWN_TABLES 1
#endif

struct own_table {
    bool active = false;
    uint64_t directory = 0;  // the number of the directory `fd` reaches
    int fd = -1;
    own_table() = default;
    own_table(const own_table &) = delete;
    own_table &operator=(const own_table &) = delete;
    ~own_table() {
        if (fd >= 0) close(fd);
    }

    // The descriptor of this thread's own that reaches the directory of
    // number `directory`, held in the shared table as `shared_fd`; -1
    // when it cannot.
    int reach(uint64_t number, int shared_fd) {
#ifdef TRALVIK_OWN_TABLES
        if (number == directory && fd >= 0) return fd;
        if (fd >= 0) close(fd);
        directory = number;
        char path[48];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", shared_fd);
        fd = open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
        return fd;
#else
        // No table of a thread's own here (and no O_PATH, maybe): never
        // active, so never asked.
        (void)number;
        (void)shared_fd;
        return -1;
#endif
    }
};
thread_local own_table own_files;

class posix_directory final : public host_directory {
public:
    posix_directory(int fd, bool can_read, bool links_as_links = false)
        : fd_(fd), can_read_(can_read), links_as_links_(links_as_links) {}
    posix_directory(const posix_directory &) = delete;
    posix_directory &operator=(const posix_directory &) = delete;
    ~posix_directory() override { close(fd_); }

    bool read_names(std::vector<std::string> &names) override;

    bool stat(const char *name, host_entry &entry) override {
        struct stat st;
        if (fstatat(fd_, name, &st, links_as_links_ ? AT_SYMLINK_NOFOLLOW : 0) != 0) return false;
        entry_of(the_ids, st, entry);
        return true;
    }

    bool stat_self(host_entry &entry) override {
        struct stat st;
        if (fstat(fd_, &st) != 0) return false;
        entry_of(the_ids, st, entry);
        return true;
    }

    std::shared_ptr<host_directory> open_directory(const char *name, host_error &error) override {
        return open_at(fd_, name, error, links_as_links_);
    }

    FILE *open_file(const char *name, const char *mode, int64_t listed_size) override {
        if (links_as_links_ && is_read_only_binary(mode)) {
            std::string target;
            if (link_text(fd_, name, target)) return posix_text_stream(target);
            if (errno != EINVAL) return nullptr;
            return posix_open_stream(fd_, name, mode, listed_size, true);
        }
        return posix_open_stream(fd_, name, mode, listed_size);
    }

    // Never blocks on a FIFO swapped in since the listing saw the name:
    // only a regular file is read.
    std::unique_ptr<host_reader> open_reader(const char *name) override {
        const int at = own_files.active ? own_files.reach(number_, fd_) : fd_;
        if (at < 0) {
            errno = EMFILE;
            return nullptr;
        }
        if (links_as_links_) {
            std::string target;
            if (link_text(at, name, target)) return std::make_unique<text_reader>(std::move(target));
            if (errno != EINVAL) return nullptr;
        }
        int64_t size;
        int fd = posix_open_regular(at, name, size, links_as_links_);
        if (fd < 0) return nullptr;
        return std::make_unique<posix_reader>(fd, size);
    }

    void hold_links_as_links() override { links_as_links_ = true; }

    bool is_link(const char *name) override {
        struct stat st;
        return fstatat(fd_, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
    }

    FILE *create_new(const char *hint, const char *mode, const char *like, std::string &made) override {
        return posix_create_new(fd_, hint, mode, like, made);
    }

    bool rename_new(const std::string &made, const char *name) override { return posix_rename_new(fd_, made, name); }

    void remove_new(const std::string &made) override { posix_remove_new(fd_, made); }

    bool remove(const char *name) override { return unlinkat(fd_, name, 0) == 0; }

    // One the running user may pass through but not read is held by
    // O_PATH, which needs no right to read it. Where links are entries, a
    // link in the place of the directory does not open (ELOOP, or ENOTDIR
    // for O_PATH): the walk never leaves the tree through one.
    static std::shared_ptr<host_directory> open_at(int at, const char *name, host_error &error,
                                                   bool links_as_links = false) {
        bool can_read = true;
        const int no_follow = links_as_links ? O_NOFOLLOW : 0;
        int fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | no_follow);
#ifdef O_PATH
        if (fd < 0 && errno == EACCES) {
            can_read = false;
            fd = openat(at, name, O_PATH | O_DIRECTORY | O_CLOEXEC | no_follow);
        }
#endif
        if (fd < 0 && links_as_links && errno == ENOTDIR) {
            // The host says "not a directory" of a link it would not
            // follow: that it is a link is worth telling.
            struct stat st;
            if (fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) errno = ELOOP;
            else errno = ENOTDIR;
        }
        if (fd < 0) {
            error = error_of(errno);
            return nullptr;
        }
        error = host_error::none;
        return std::make_shared<posix_directory>(fd, can_read, links_as_links);
    }

private:
    static bool is_read_only_binary(const char *mode) {
        return mode[0] == 'r' && std::strchr(mode, 'b') && !std::strchr(mode, '+');
    }

    // The target text of the link `name` in the directory `at` reaches;
    // false with errno EINVAL when `name` is no link.
    static bool link_text(int at, const char *name, std::string &target) {
        char buffer[PATH_MAX + 1];
        ssize_t n = readlinkat(at, name, buffer, sizeof buffer);
        if (n < 0) return false;
        if (static_cast<size_t>(n) >= sizeof buffer) {
            errno = ENAMETOOLONG;
            return false;
        }
        target.assign(buffer, static_cast<size_t>(n));
        return true;
    }

    int fd_;
    const uint64_t number_ = directories_made.fetch_add(1, std::memory_order_relaxed) + 1;
    bool can_read_;
    bool links_as_links_;  // see hold_links_as_links
    bool was_read_ = false;  // its position is no longer at its start
};

bool posix_directory::read_names(std::vector<std::string> &names) {
    if (!can_read_) {
        errno = EACCES;
        return false;
    }
    if (was_read_ && lseek(fd_, 0, SEEK_SET) != 0) return false;
    was_read_ = true;
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 30)
    // The descriptor is read as it is: a DIR stream over it would cost a
    // descriptor of its own or more calls for every directory.
    alignas(8) static thread_local char buffer[32768];
    for (;;) {
        ssize_t n = getdents64(fd_, buffer, sizeof buffer);
        if (n < 0) return false;
        if (n == 0) return true;
        // Room for the names of the whole buffer at once, not found by
        // doubling one name at a time: most directories fit in one buffer.
        size_t count = 0;
        for (ssize_t at = 0; at < n; at += reinterpret_cast<const struct dirent64 *>(buffer + at)->d_reclen) ++count;
        if (names.capacity() < names.size() + count)
            names.reserve(std::max(names.size() + count, 2 * names.capacity()));
        for (ssize_t at = 0; at < n;) {
            const struct dirent64 *entry = reinterpret_cast<const struct dirent64 *>(buffer + at);
            at += entry->d_reclen;
            const char *name = entry->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
            names.emplace_back(name);
        }
    }
#else
    int fd = openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *stream = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!stream) {
        if (fd >= 0) close(fd);
        return false;
    }
    bool ok = true;
    for (;;) {
        errno = 0;
        struct dirent *entry = readdir(stream);
        if (!entry) {
            ok = errno == 0;
            break;
        }
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        names.emplace_back(name);
    }
    closedir(stream);
    return ok;
#endif
}

}  // namespace

std::shared_ptr<host_directory> posix_open_directory(int at, const char *name, host_error &error,
                                                     bool links_as_links) {
    return posix_directory::open_at(at, name, error, links_as_links);
}

void posix_new_path() { ids_version.fetch_add(1, std::memory_order_relaxed); }

bool posix_own_open_files() {
#ifdef TRALVIK_OWN_TABLES
    if (access("/proc/self/fd", X_OK) != 0) return false;
    if (unshare(CLONE_FILES) != 0) return false;
    own_files.active = true;
    return true;
#else
    return false;
#endif
}
