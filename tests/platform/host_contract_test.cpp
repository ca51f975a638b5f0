// The host contract, checked on the real host over a temporary directory
// and on the in-memory host the other tests use: the fake passes only what
// the real one does, so a test on the fake tells the truth of the program.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#endif

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_host.h"
#include "platform.h"
#include "platform/hosts/host.h"
#include "tree_fixtures.h"

namespace {

// One way to make the tree on a host, all paths absolute.
struct tree_maker {
    // Not owned: the host must outlive the maker. The functions below have to put entries where
    // this same host will find them.
    host_system &host;
    // Has no trailing slash, since check_contract appends "/d" to it.
    std::string root;
    std::function<void(const std::string &, const std::string &, bool)> file;  // path, contents, writable
    std::function<void(const std::string &)> dir;
    // The target need not exist: one link is made to a path where nothing is.
    std::function<void(const std::string &, const std::string &)> link;  // path, absolute target
    std::function<void(const std::string &)> fifo;
};

// The directory at an absolute host path, opened from the root.
std::shared_ptr<host_directory> open_path(host_system &host, const std::string &path) {
    host_error error;
    // Goes down one component at a time: for "/tmp/x" it opens "/", then "tmp" (characters 1 to
    // 3), then "x" from index 5. A failed step leaves dir null, which ends the loop and is what
    // the caller gets; the error code is dropped.
    std::shared_ptr<host_directory> dir = host.open_start("/", error);
    size_t begin = 1;
    while (dir && begin < path.size()) {
        size_t end = path.find('/', begin);
        if (end == std::string::npos) end = path.size();
        // An empty component, as from a doubled slash, is skipped.
        if (end > begin) dir = dir->open_directory(path.substr(begin, end - begin).c_str(), error);
        begin = end + 1;
    }
    return dir;
}

// Reads from the current position and leaves the stream open for the caller to close. A read error
// ends the text just as the end of the file does, so it shows up as a short string.
std::string read_stream(FILE *f) {
    std::string all;
    char block[256];
    for (size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) all.append(block, n);
    return all;
}

void check_contract(const tree_maker &t) {
    const std::string r = t.root;
    t.dir(r + "/d");
    t.file(r + "/d/file.txt", "12345", true);
    t.file(r + "/d/ro.txt", "x", false);
    t.dir(r + "/d/sub");
    t.link(r + "/d/to_file", r + "/d/file.txt");
    t.link(r + "/d/dangling", r + "/nowhere");
    t.fifo(r + "/d/fifo");

    std::shared_ptr<host_directory> d = open_path(t.host, r + "/d");
    ASSERT_NE(d, nullptr);

    // Names: all of them, no dot entries, the same on a second read.
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<std::string> names;
        ASSERT_TRUE(d->read_names(names));
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"dangling", "fifo", "file.txt", "ro.txt", "sub", "to_file"})) << pass;
    }

    // Entries, links followed.
    struct {
        const char *name;
        bool exists;
        host_kind kind;
        bool writable;
        int64_t size;
    } entries[] = {
        {"file.txt", true, host_kind::file, true, 5},
        {"ro.txt", true, host_kind::file, false, 1},
        {"to_file", true, host_kind::file, true, 5},
        {"sub", true, host_kind::directory, true, 0},
        {"fifo", true, host_kind::other, true, 0},
        {".", true, host_kind::directory, true, 0},
        {"..", true, host_kind::directory, true, 0},
        {"dangling", false, host_kind::other, false, 0},
        {"none", false, host_kind::other, false, 0},
    };
    for (const auto &e : entries) {
        host_entry entry;
        errno = 0;
        bool found = d->stat(e.name, entry);
        EXPECT_EQ(found, e.exists) << e.name;
        if (!found) {
            EXPECT_EQ(errno, ENOENT) << e.name;
            continue;
        }
        EXPECT_EQ(entry.kind, e.kind) << e.name;
        if (e.kind == host_kind::file) {
            EXPECT_EQ(entry.writable, e.writable) << e.name;
            EXPECT_EQ(entry.size, e.size) << e.name;
        }
    }
    host_entry self, dot, link, target;
    ASSERT_TRUE(d->stat_self(self));
    ASSERT_TRUE(d->stat(".", dot));
    EXPECT_EQ(self.inode, dot.inode);
    EXPECT_EQ(self.device, dot.device);
    ASSERT_TRUE(d->stat("to_file", link));
    ASSERT_TRUE(d->stat("file.txt", target));
    EXPECT_EQ(link.inode, target.inode);

    // Directories open by name, and nothing else does.
    host_error error = host_error::none;
    std::shared_ptr<host_directory> sub = d->open_directory("sub", error);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(error, host_error::none);
    std::shared_ptr<host_directory> up = sub->open_directory("..", error);
    ASSERT_NE(up, nullptr);
    host_entry up_self;
    ASSERT_TRUE(up->stat_self(up_self));
    EXPECT_EQ(up_self.inode, self.inode);
    struct {
        const char *name;
        int errno_value;
    } not_directories[] = {{"file.txt", ENOTDIR}, {"none", ENOENT}, {"dangling", ENOENT}};
    for (const auto &n : not_directories) {
        errno = 0;
        EXPECT_EQ(d->open_directory(n.name, error), nullptr) << n.name;
        EXPECT_EQ(error, host_error::missing) << n.name;
        EXPECT_EQ(errno, n.errno_value) << n.name;
    }

    // Files: read, refused, written, appended; the identity of the stream
    // is the entry's.
    for (const char *mode : {"rb", "r"}) {
        FILE *f = d->open_file("file.txt", mode, 5);
        ASSERT_NE(f, nullptr) << mode;
        EXPECT_EQ(read_stream(f), "12345") << mode;
        std::fclose(f);
    }
    FILE *f = d->open_file("file.txt", "r", -1);
    ASSERT_NE(f, nullptr);
    uint64_t device = 0, inode = 0;
    ASSERT_TRUE(t.host.identity(f, device, inode));
    EXPECT_EQ(inode, target.inode);
    EXPECT_EQ(device, target.device);
    std::fclose(f);
    struct {
        const char *name;
        const char *mode;
        int errno_value;
    } refused[] = {
        {"sub", "rb", EISDIR},      {"sub", "r", EISDIR},   {"sub", "w", EISDIR},
        {"none", "rb", ENOENT},     {"none", "r", ENOENT},  {"dangling", "rb", ENOENT},
        {"fifo", "rb", error_not_regular},
    };
    for (const auto &x : refused) {
        errno = 0;
        EXPECT_EQ(d->open_file(x.name, x.mode, -1), nullptr) << x.name << " " << x.mode;
        EXPECT_EQ(errno, x.errno_value) << x.name << " " << x.mode;
    }
    for (const char *mode : {"w", "a"}) {
        FILE *w = d->open_file("new.txt", mode, -1);
        ASSERT_NE(w, nullptr) << mode;
        std::fputs("line\n", w);
        EXPECT_EQ(std::fclose(w), 0);
    }
    FILE *back = d->open_file("new.txt", "r", -1);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(read_stream(back), "line\nline\n");
    std::fclose(back);
    FILE *fresh = d->open_file("new.txt", "w+", -1);
    ASSERT_NE(fresh, nullptr);
    std::fputs("again", fresh);
    std::rewind(fresh);
    EXPECT_EQ(read_stream(fresh), "again");
    std::fclose(fresh);

    // Starting points.
    EXPECT_NE(t.host.open_start("/", error), nullptr);
    EXPECT_NE(t.host.open_start(".", error), nullptr);
}

#ifndef _WIN32
TEST(HostContract, Posix) {
    test::temp_dir tmp;
    tree_maker t{native_host(), tmp.path(),
                 [](const std::string &path, const std::string &contents, bool writable) {
                     test::make_file(path, contents);
                     chmod(path.c_str(), writable ? 0644 : 0444);
                 },
                 [](const std::string &path) { test::make_dir(path); },
                 [](const std::string &path, const std::string &target) {
                     ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
                 },
                 [](const std::string &path) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); }};
    check_contract(t);
}
#endif

#ifdef __linux__
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TRALVIK_TEST_TSAN 1
#endif
#endif

// What a reader gives, to its end.
std::string read_through(host_directory &dir, const char *name) {
    std::unique_ptr<host_reader> reader = dir.open_reader(name);
    if (!reader) return "(no reader: " + std::to_string(errno) + ")";
    std::string text;
    char buffer[64];
    for (long got; (got = reader->read(buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(got));
    return text;
}

// A thread with a table of open files of its own still reads in the
// directories the other threads hold open, those opened before it took
// its table and those opened after, one after the other and back again,
// and a link held as a link gives its text.
TEST(HostContract, ThreadWithOpenFilesOfItsOwnReadsWhereOthersHoldDirectories) {
    test::temp_dir tmp;
    test::make_file(tmp / "a/x", "one");
    test::make_file(tmp / "b/y", "two");
    ASSERT_EQ(symlink("to there", (tmp / "b/l").c_str()), 0);
    host_system &host = native_host();
    host_error error;
    std::shared_ptr<host_directory> a = host.open_start((tmp / "a").c_str(), error);
    ASSERT_NE(a, nullptr);
    std::mutex lock;
    std::condition_variable changed;
    int step = 0;
    std::shared_ptr<host_directory> b;
    std::vector<std::string> read;
    bool own = false;
    std::thread reader([&] {
        own = host.own_open_files();
        std::unique_lock<std::mutex> hold(lock);
        step = own ? 1 : -1;
        changed.notify_all();
        changed.wait(hold, [&] { return step == 2; });
        for (host_directory *dir : {a.get(), b.get(), a.get()})
            read.push_back(read_through(*dir, dir == a.get() ? "x" : "y"));
        read.push_back(read_through(*b, "l"));
    });
    {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return step != 0; });
        b = host.open_start((tmp / "b").c_str(), error);
        if (b) b->hold_links_as_links();
        step = 2;
        changed.notify_all();
    }
    reader.join();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(step, 2);
    EXPECT_EQ(read, (std::vector<std::string>{"one", "two", "one", "to there"}));
    // Under ThreadSanitizer the threads share the one table; elsewhere on
    // Linux the thread has a table of its own, so that the reads above go
    // through it.
#if !defined(__SANITIZE_THREAD__) && !defined(TRALVIK_TEST_TSAN)
    EXPECT_TRUE(own);
#endif
}
#endif

#ifndef _WIN32
// The threads that work ahead of the walk keep the signals from outside
// off themselves, so that the handler runs on a thread that shares the
// walk's table of open files; the signals a thread brings on itself stay
// unblocked, and the thread that asked is the only one changed.
TEST(HostContract, ThreadKeepsSignalsFromOutsideAway) {
    sigset_t before, on_thread, after;
    pthread_sigmask(SIG_BLOCK, nullptr, &before);
    std::thread worker([&] {
        native_host().keep_signals_away();
        pthread_sigmask(SIG_BLOCK, nullptr, &on_thread);
    });
    worker.join();
    pthread_sigmask(SIG_BLOCK, nullptr, &after);
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGXFSZ})
        EXPECT_EQ(sigismember(&on_thread, number), 1) << number;
    for (int number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS})
        EXPECT_EQ(sigismember(&on_thread, number), sigismember(&before, number)) << number;
    for (int number : {SIGINT, SIGTERM})
        EXPECT_EQ(sigismember(&after, number), sigismember(&before, number)) << number;
}
#endif

TEST(HostContract, Fake) {
    test::fake_host fake;
    // Nothing here adds the root itself, so the walk down from "/" relies on the fake knowing the
    // parents of what is added.
    tree_maker t{fake, "/tmp/contract",
                 [&](const std::string &path, const std::string &contents, bool writable) {
                     fake.add_file(path, contents, 0, writable);
                 },
                 [&](const std::string &path) { fake.add_dir(path); },
                 [&](const std::string &path, const std::string &target) { fake.add_link(path, target); },
                 [&](const std::string &path) { fake.add_other(path); }};
    check_contract(t);
}

}  // namespace
