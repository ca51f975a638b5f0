// The floor of a tree comparison on this host: the least work any program
// must do to compare two trees, done as fast as the kernel allows, on one
// thread or on several. The benchmark measures tralvik against it.
//
//   tralvik_floor walk THREADS DIR_1 [DIR_2]
//       getdents64 over every directory of both trees and one fstatat per
//       entry (links followed), nothing else.
//   tralvik_floor read THREADS DIR_1 DIR_2
//       the same walk, then both files of every pair of regular files with
//       the same path and size read to the end and compared, in page-aligned
//       blocks of 256 KiB (the threads take a few pairs at a time).
//
// It prints what it did (directories, entries, pairs, bytes, pairs that
// differ) so that a run that did less than the real work shows.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

constexpr size_t block_size = 256 * 1024;

// One directory as the walk saw it: its files by name and size (kept only
// when the files are to be read).
struct dir_seen {
    size_t root;
    std::string host;
    std::string rel;
    std::vector<std::pair<std::string, int64_t>> files;
};

// One tree walked by a pool of threads: a shared stack of directories
// still to read, and the files found.
class tree_walk {
public:
    tree_walk(int threads, bool keep) : threads_(threads), keep_(keep) {}

    void run(const std::vector<std::string> &roots) {
        for (size_t r = 0; r < roots.size(); ++r) pending_.push_back({r, roots[r], ""});
        std::vector<std::thread> pool;
        for (int t = 1; t < threads_; ++t) pool.emplace_back([this] { work(); });
        work();
        for (auto &t : pool) t.join();
    }

    long dirs = 0, entries = 0;
    std::vector<dir_seen> seen;  // when kept

private:
    struct item {
        size_t root;
        std::string host;
        std::string rel;
    };

    void work() {
        std::vector<item> subdirs;
        long my_dirs = 0, my_entries = 0;
        alignas(8) static thread_local char buffer[65536];
        for (;;) {
            item it;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                cv_.wait(lock, [this] { return !pending_.empty() || busy_ == 0; });
                if (pending_.empty()) break;
                it = std::move(pending_.back());
                pending_.pop_back();
                ++busy_;
            }
            int fd = open(it.host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            dir_seen here{it.root, it.host, it.rel, {}};
            if (fd >= 0) {
                ++my_dirs;
                for (;;) {
                    ssize_t n = getdents64(fd, buffer, sizeof buffer);
                    if (n <= 0) break;
                    for (ssize_t at = 0; at < n;) {
                        const struct dirent64 *e = reinterpret_cast<const struct dirent64 *>(buffer + at);
                        at += e->d_reclen;
                        const char *name = e->d_name;
                        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
                        struct stat st;
                        ++my_entries;
                        if (fstatat(fd, name, &st, 0) != 0) continue;
                        if (S_ISDIR(st.st_mode))
                            subdirs.push_back({it.root, it.host + "/" + name, keep_ ? it.rel + "/" + name : ""});
                        else if (keep_ && S_ISREG(st.st_mode))
                            here.files.emplace_back(name, static_cast<int64_t>(st.st_size));
                    }
                }
                close(fd);
            }
            std::lock_guard<std::mutex> lock(mutex_);
            if (keep_) seen.push_back(std::move(here));
            for (auto &s : subdirs) pending_.push_back(std::move(s));
            subdirs.clear();
            --busy_;
            cv_.notify_all();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        dirs += my_dirs;
        entries += my_entries;
    }

    int threads_;
    bool keep_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<item> pending_;
    int busy_ = 0;
};

// Reads both files to the end; true when they differ (or cannot be read).
bool pair_differs(int dir_1, int dir_2, const char *name, char *a, char *b, int64_t &bytes) {
    int f1 = openat(dir_1, name, O_RDONLY | O_CLOEXEC);
    int f2 = openat(dir_2, name, O_RDONLY | O_CLOEXEC);
    bool differ = f1 < 0 || f2 < 0;
    while (!differ) {
        ssize_t n1 = read(f1, a, block_size);
        ssize_t n2 = read(f2, b, block_size);
        if (n1 < 0 || n2 < 0 || n1 != n2 || std::memcmp(a, b, static_cast<size_t>(n1)) != 0) {
            differ = true;
            break;
        }
        bytes += 2 * n1;
        if (n1 == 0) break;
    }
    if (f1 >= 0) close(f1);
    if (f2 >= 0) close(f2);
    return differ;
}

int usage() {
    std::fprintf(stderr, "usage: tralvik_floor walk THREADS DIR_1 [DIR_2] | read THREADS DIR_1 DIR_2\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4 && argc != 5) return usage();
    std::string what = argv[1];
    int threads = std::atoi(argv[2]);
    if ((what != "walk" && what != "read") || threads < 1 || threads > 256) return usage();
    if (what == "read" && argc != 5) return usage();
    std::vector<std::string> roots(argv + 3, argv + argc);

    tree_walk walk(threads, what == "read");
    walk.run(roots);
    std::printf("walk: %d threads, %ld directories, %ld entries\n", threads, walk.dirs, walk.entries);
    if (what == "walk") return 0;

    // The pairs, directory by directory: a directory of dir_1 with its
    // namesake in dir_2, and the names of the same size in both.
    std::unordered_map<std::string, const dir_seen *> dirs_2;
    for (const auto &d : walk.seen)
        if (d.root == 1) dirs_2.emplace(d.rel, &d);
    struct job {
        const dir_seen *one;
        const dir_seen *two;
        std::vector<const char *> names;
    };
    std::vector<job> jobs;
    size_t pair_count = 0;
    for (const auto &d : walk.seen) {
        if (d.root != 0) continue;
        auto other = dirs_2.find(d.rel);
        if (other == dirs_2.end()) continue;
        std::unordered_map<std::string, int64_t> sizes;
        for (const auto &f : other->second->files) sizes.emplace(f.first, f.second);
        // A few pairs a job, so that the threads share a directory of big
        // files too.
        job j{&d, other->second, {}};
        int64_t bytes = 0;
        for (const auto &f : d.files) {
            auto s = sizes.find(f.first);
            if (s == sizes.end() || s->second != f.second) continue;
            j.names.push_back(f.first.c_str());
            bytes += f.second;
            ++pair_count;
            if (j.names.size() >= 16 || bytes >= (4 << 20)) {
                jobs.push_back(std::move(j));
                j = job{&d, other->second, {}};
                bytes = 0;
            }
        }
        if (!j.names.empty()) jobs.push_back(std::move(j));
    }

    std::atomic<size_t> next{0};
    std::atomic<long> differ{0};
    std::atomic<int64_t> total{0};
    auto reader = [&] {
        void *a = nullptr, *b = nullptr;
        if (posix_memalign(&a, 4096, block_size) != 0 || posix_memalign(&b, 4096, block_size) != 0) std::abort();
        int64_t bytes = 0;
        long my_differ = 0;
        for (size_t k; (k = next.fetch_add(1)) < jobs.size();) {
            int d1 = open(jobs[k].one->host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            int d2 = open(jobs[k].two->host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            for (const char *name : jobs[k].names)
                if (pair_differs(d1, d2, name, static_cast<char *>(a), static_cast<char *>(b), bytes)) ++my_differ;
            if (d1 >= 0) close(d1);
            if (d2 >= 0) close(d2);
        }
        total += bytes;
        differ += my_differ;
        std::free(a);
        std::free(b);
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(reader);
    reader();
    for (auto &t : pool) t.join();
    std::printf("read: %zu pairs of the same size, %lld bytes, %ld differ\n", pair_count,
                static_cast<long long>(total.load()), differ.load());
    return 0;
}
