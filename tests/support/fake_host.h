// An in-memory host for the tests: a tree built in code, with the faults a
// temporary directory cannot give on request (a read error in the middle
// of a file, running out of descriptors at a depth, a directory that
// refuses even root, a file that changes type between the scan and the
// open). Put in place for a scope with fake_host::scope.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/hosts/host.h"

namespace test {

class fake_host final : public host_system {
public:
    struct node;

    fake_host();
    ~fake_host() override;
    fake_host(const fake_host &) = delete;
    fake_host &operator=(const fake_host &) = delete;

    // --- The tree. Paths are absolute host paths ("/a/b"); parents are made
    // as directories. Times are seconds since 1970 (test::utc gives them).
    void add_dir(const std::string &path, int64_t mtime = 0);
    void add_file(const std::string &path, const std::string &contents, int64_t mtime = 0, bool writable = true);
    /// A symbolic link to the absolute path `target` (followed everywhere).
    void add_link(const std::string &path, const std::string &target);
    /// An entry that is neither a file nor a directory (a device, a FIFO).
    void add_other(const std::string &path);
    /// Takes the entry out of its directory (nothing when there is none);
    /// a stream open on it reads on.
    void remove(const std::string &path);
    /// How often the names of the directory were read, on any thread.
    int times_read(const std::string &path) const;
    /// The contents of a file ("<none>" when there is no file there).
    std::string contents(const std::string &path) const;

    // --- Faults on request.
    /// Reads of the file fail once `bytes` bytes have been given (POSIX
    /// only: a Windows stream cannot be made to fail so).
    void fail_read_after(const std::string &path, size_t bytes);
    /// The directory's names cannot be read (it is still passed through).
    void deny_listing(const std::string &path);
    /// Nothing in the directory can be read, looked at or opened, whoever
    /// asks (its names neither).
    void deny_all(const std::string &path);
    /// Opening a directory `depth` levels below the root or more fails as
    /// a host out of descriptors does.
    void descriptors_end_at(int depth) { descriptor_depth_ = depth; }
    /// Opening a directory while `count` of them are open fails as a host
    /// out of descriptors does.
    void descriptors_end_after(int count) { descriptor_count_ = count; }
    /// How many of its directories are open now.
    int open_directories() const { return live_directories; }
    /// The file becomes a directory (or with `to_other`, a FIFO) at the
    /// moment it is opened: after the listing saw a file there.
    void change_type_on_open(const std::string &path, bool to_other = false);

    // --- The rest of the host.
    std::string working_directory = "/";
    int64_t clock = 0;
    int64_t zone_offset = 0;  // local time minus UTC, seconds
    bool terminal = false;
    std::string keys;         // what read_key gives, then -1
    std::string program = "/usr/bin/tralvik";
    int processors = 0;  // what usable_processors says
    /// Threads may work on it at once (the program then reads ahead on
    /// its own threads): every call of it takes `lock`, and its files are
    /// read by readers as well as streams.
    bool concurrent_mode = false;
    mutable std::recursive_mutex lock;

    // --- What was asked of it.
    long directories_opened = 0;
    int live_directories = 0;
    long files_opened = 0;
    // Directories whose names the thread that made the fake read, and
    // those it opened.
    std::thread::id owner = std::this_thread::get_id();
    long owner_reads = 0;
    long owner_opens = 0;

    /// Puts the fake in place of the real host for the scope's length.
    class scope {
    public:
        explicit scope(fake_host &h);
        ~scope();
        scope(const scope &) = delete;
        scope &operator=(const scope &) = delete;
    };

    // host_system
    std::shared_ptr<host_directory> open_start(const char *path, host_error &error) override;
    bool identity(FILE *f, uint64_t &device, uint64_t &inode) override;
    bool truncate(FILE *f) override;
    int64_t now() override { return clock; }
    bool local_time(int64_t seconds, host_time &out) override;
    bool stdout_is_terminal() override { return terminal; }
    int read_key() override;
    std::string program_path(const char *) override { return program; }
    int usable_processors() override { return processors; }
    bool concurrent() override { return concurrent_mode; }

    // For the fake's own directories and streams.
    node *find(const std::string &path, bool follow_last = true) const;
    node *follow(node *n) const;
    std::shared_ptr<host_directory> open_node(node *n, int depth, host_error &error);
    FILE *open_stream(node *dir, const std::string &name, const char *mode);
    std::map<FILE *, node *> streams;

private:
#ifdef _WIN32
    // Windows has no stream over memory: a file opened to write is a
    // scratch file, read back as the fake file's contents.
    std::map<const node *, std::string> scratch_;
#endif
    node *make(const std::string &path, int kind);
    std::vector<std::unique_ptr<node>> nodes_;
    node *root_;
    int descriptor_depth_ = 1 << 30;
    int descriptor_count_ = 1 << 30;
};

}  // namespace test
