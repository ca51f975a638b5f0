// The worker threads that read and compare ahead of the walk: the
// directories waiting to be read, in the walk's order, and the pool of
// threads that works through them and through the comparisons. The pool,
// its queue and its start are in ahead_workers.cpp; the ordered read of
// directories, with what the threads do and why, in read_ahead.cpp; the
// walk's taking over of what they read in hand_over.cpp; the comparisons
// in compare_ahead.cpp. Private to the read-ahead.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform.h"
#include "platform/ahead/compare_ahead.h"
#include "platform/dos/dos_layer.h"

// Beyond this many threads the host serves no faster: more only cost
// processor time.
constexpr int most_useful_threads = 8;
// The bound on the work ahead: listings read and not yet taken, and their
// estimated size in memory.
constexpr size_t max_waiting = 128;
constexpr size_t max_waiting_bytes = 1u << 20;
// Listings taken by the walk, counted together: when they held fewer
// entries than this on the average (planned pairs count as a few), the
// threads cost the walk more in hand-offs than they save it in reading.
constexpr long paying_window = 1024;
constexpr long paying_entries = 8;
constexpr long entries_per_pair = 4;
// The subdirectories of one directory that are items at a time.
constexpr size_t children_ahead = 32;
// What the walk lets go of, handed to a worker this many at a time; more
// than a few batches waiting (the workers all at long comparisons) are
// dropped by the walk itself.
constexpr size_t let_go_batch = 32;
constexpr size_t most_handed = 4 * let_go_batch;
// The listings the walk takes without the lock are told to the workers
// under it this many at a time (when the lock is free), and at the latest
// after the second number: until then the room they leave and the
// subdirectories that join the order after them wait.
constexpr size_t tell_taken_every = 8;
constexpr size_t tell_taken_latest = 32;
// With at least this many open files allowed, a directory read ahead stays
// open until the walk takes it over (at most two for each listing waiting).
constexpr long keep_opened_files = 1024;
// The open files the host makes room for before the threads start.
constexpr long files_made_room = 1024;
// The least open files the workers need to be worth starting, and the
// most directories whose pairs are planned and not all begun (each holds
// both its directories open), whatever the limit allows.
constexpr long min_open_files = 256;
// The least memory limit under which the workers start: room for the walk,
// and for each thread its stack and its heap (a glibc arena reserves
// 64 MiB of address space).
constexpr int64_t memory_for_threads = int64_t{512} << 20;
constexpr int64_t memory_per_thread = int64_t{80} << 20;
constexpr size_t most_planned = 64;
// What a job planned ahead takes, as counted against that bound.
constexpr size_t job_bytes = sizeof(compare_job) + sizeof(planned_pairs::planned) + 96;

// A directory's place in the walk's order: the positions of the
// subdirectories on the way to it, below the root. Compared as sequences,
// a parent comes before its children and a subtree before the next sibling.
using place = std::vector<uint32_t>;

struct tree_side {
    // Where to open the directory from, and under which name; dropped once
    // it is open.
    std::shared_ptr<host_directory> parent;
    std::string name;
    std::string host;  // the host path, as the walk's resolution makes it
    // What was read: the directory (held while its subdirectories still
    // need it), the listing and the identity of the directory read.
    std::shared_ptr<host_directory> dir;
    std::shared_ptr<dir_listing> listing;
    uint64_t device = 0, inode = 0;
    bool present = false;  // this side is to be read
    bool taken = false;
};

enum class item_state { pending, reading, done };

// The identities of a directory and of those above it on the walk's path:
// a subdirectory that is one of them is a link back up, which the walk
// does not go into.
struct lineage {
    uint64_t device, inode;
    std::shared_ptr<const lineage> up;

    bool has(uint64_t d, uint64_t i) const {
        for (const lineage *l = this; l; l = l->up.get())
            if (l->device == d && l->inode == i) return true;
        return false;
    }
};

// A subdirectory found in a listing, with its namesake in dir_2: their
// places in the two listings.
struct found_subdir {
    uint32_t at_1;
    int32_t at_2;  // -1: dir_2 has none
};

// The subdirectories of a directory read ahead, waiting to join the order
// as the walk comes nearer: only a few of them at a time are items, so that
// a directory of very many subdirectories costs little more than their
// names.
struct children_left {
    place parent;
    std::shared_ptr<const lineage> line;
    std::shared_ptr<host_directory> dir_1, dir_2;
    std::string host_1, host_2;
    std::shared_ptr<const dir_listing> listing_1, listing_2;  // where the names are
    std::vector<found_subdir> subdirs;
    size_t next = 0;  // the first that is not an item yet
    size_t live = 0;  // its items not yet dropped
};

struct dir_item {
    place where;
    std::shared_ptr<children_left> siblings;  // where it came from
    std::shared_ptr<const lineage> up;  // the directories above it
    tree_side one, two;
    item_state state = item_state::pending;
    bool dropped = false;  // the walk has gone past it
    size_t bytes = 0;
    // Set last of all when it is read: from then on no worker touches the
    // item, and the walk takes what it holds without the lock.
    std::atomic<bool> ready{false};
    std::shared_ptr<compare_batch> batch;  // the pairs planned in it
    // The items its subdirectories became when a worker read it, for the
    // walk to look up once it takes this one (the walk's own from then).
    std::vector<std::shared_ptr<dir_item>> children;
};

// The walk's thread waits for a result many times a second, mostly for a
// few microseconds: it looks again for up to `spin` before it sleeps, as
// going to sleep and being woken would cost more than the wait. The bound
// is in time, not in turns (a pause costs ten cycles on one processor and
// a hundred and forty on another).
template <typename Ready>
bool wait_briefly(Ready ready, std::chrono::nanoseconds spin) {
    if (spin.count() <= 0) return ready();
    const auto until = std::chrono::steady_clock::now() + spin;
    for (;;) {
        for (int k = 0; k < 64; ++k) {
            if (ready()) return true;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        if (std::chrono::steady_clock::now() >= until) return ready();
    }
}

// How long the walk looks before it sleeps: not at all where the threads
// and the walk have fewer processors than they are (a walk that looks
// takes the time of the very thread it waits for).
constexpr std::chrono::nanoseconds walk_spin{50000};

class workers {
public:
    explicit workers(int count);
    ~workers();
    workers(const workers &) = delete;
    workers &operator=(const workers &) = delete;

    // The walk's thread: the directories.
    void seed(const dir_chain &chain_1, const std::shared_ptr<dir_listing> &listing_1, const dir_node *root_2,
              const std::shared_ptr<dir_listing> &listing_2, const contents_rule *contents);
    std::shared_ptr<dir_listing> take(const dir_node &node);
    // The directory a thread opened to read the host path `host`, with its
    // identity, while its listing waits for the walk; null when none. The
    // listing is taken with it: take gives it.
    std::shared_ptr<host_directory> opened(const std::string &host, uint64_t &device, uint64_t &inode);
    void give_back();
    // The walk's thread, once everything was given back: the threads end.
    void end_threads();
    // Everything was given back: the walk goes on alone. Changed only by
    // the walk's thread, which may read it without the lock.
    bool idle() const { return idle_; }
    // Whether the listings taken so far say the walk would go faster alone
    // (the walk's thread only).
    bool not_paying() const { return takes_ >= paying_window && taken_entries_ < paying_entries * takes_; }

    // The walk's thread: the pairs planned in the directory it is in, which
    // come before anything planned ahead (those planned for the one before
    // are given up), and the wait for one a thread has begun.
    void post(std::shared_ptr<compare_batch> batch);
    void wait_for(const compare_job &job);

    // The walk's thread: what it lets go of, dropped on a worker a batch at
    // a time.
    void let_go(std::shared_ptr<void> thing);

private:
    using planned_map = std::map<place, std::shared_ptr<compare_batch>>;

    // What the walk takes of an item: one side's listing, the directory
    // the thread read it in, and that directory's identity.
    struct handed_over {
        std::string host;
        std::shared_ptr<dir_listing> listing;
        std::shared_ptr<host_directory> dir;
        uint64_t device = 0, inode = 0;
    };
    std::shared_ptr<dir_item> item_of(const std::string &host) const;
    // The walk's taking of a side of an item read: its own part, which
    // needs no lock, and the part that needs it, told a few items at a
    // time (what to wake once the lock is let go).
    struct wakes {
        bool room = false;
        size_t joined = 0;
    };
    handed_over take_side(const std::shared_ptr<dir_item> &item, const std::string &host);
    handed_over take_ready(const std::shared_ptr<dir_item> &item, const std::string &host);
    handed_over hand_over(const std::shared_ptr<dir_item> &item, const std::string &host,
                          std::unique_lock<std::mutex> &hold);
    wakes tell_taken();
    void wake_for(const wakes &w) {
        if (w.room)
            work_ready_.notify_all();
        else if (w.joined)
            wake(w.joined);
    }
    void index(const std::shared_ptr<dir_item> &item);
    void index_children(dir_item &item);
    std::shared_ptr<dir_listing> checked(const dir_node &node, handed_over got);

    void work();
    // Wakes as many workers as there are new things to do: waking them
    // all for one costs every other a trip through the lock.
    void wake(size_t things) {
        if (things >= threads_.size())
            work_ready_.notify_all();
        else
            while (things-- > 0) work_ready_.notify_one();
    }
    void run_batch(compare_batch &batch, char *&block_1, char *&block_2);
    bool room() const {
        return waiting_ < max_waiting && waiting_bytes_ < max_waiting_bytes && planned_.size() < max_planned_;
    }

    void read_item(dir_item &item, std::vector<found_subdir> &found) const;
    static void forget_read(dir_item &item, std::vector<found_subdir> &found);
    void finish(const std::shared_ptr<dir_item> &item, std::vector<found_subdir> &found);
    void add_children(const place &parent, const std::shared_ptr<const lineage> &line,
                      const std::shared_ptr<host_directory> &dir_1, const std::string &host_1,
                      const std::shared_ptr<host_directory> &dir_2, const std::string &host_2,
                      const std::shared_ptr<const dir_listing> &listing_1,
                      const std::shared_ptr<const dir_listing> &listing_2, std::vector<found_subdir> &subdirs,
                      std::vector<std::shared_ptr<dir_item>> *made);
    void more_children(const std::shared_ptr<children_left> &left, std::vector<std::shared_ptr<dir_item>> *made);
    void forget_host(const std::string &host, const std::shared_ptr<dir_item> &item);
    void drop(const std::shared_ptr<dir_item> &item);
    void passed(const place &where);
    void give_up(planned_map::iterator at);
    static void give_up(compare_batch &batch);

    std::mutex lock_;
    std::condition_variable work_ready_;  // a job, a directory or room
    std::condition_variable done_;        // a result
    std::atomic<const void *> awaited_{nullptr};  // the item or job the walk waits for
    std::atomic<bool> quitting_{false};
    std::vector<std::thread> threads_;
    bool stopping_ = false;

    std::map<place, std::shared_ptr<dir_item>> items_;  // not yet taken by the walk
    std::set<place> pending_;                             // of those, the ones nobody has begun
    // The items by host path that the walk may take: the walk's thread's
    // own, filled as it takes the items they came from (items made on a
    // worker reach it only so).
    std::unordered_multimap<std::string, std::shared_ptr<dir_item>> by_host_;
    // Items taken without the lock, to be told under it: the walk has gone
    // past them.
    std::vector<std::shared_ptr<dir_item>> taken_;
    place passed_;
    bool have_passed_ = false;
    size_t waiting_ = 0, waiting_bytes_ = 0;
    bool full_ = false;  // a worker waits for room
    bool idle_ = false;  // everything given back: nothing more to do
    int busy_ = 0;       // workers at a job or a directory

    std::shared_ptr<compare_batch> own_;     // the walk's directory's, under the lock
    std::shared_ptr<compare_batch> posted_;  // the same, the walk's thread's own
    planned_map planned_;  // the threads' own, under the lock
    contents_rule rule_;
    bool plan_ = false;
    bool keep_opened_ = false;  // items hold their directories for the walk
    size_t max_planned_ = most_planned;  // inside the host's limit of open files
    std::chrono::nanoseconds spin_{0};    // how long the walk looks before it sleeps
    long takes_ = 0, taken_entries_ = 0;   // the walk's thread's own
    std::vector<std::shared_ptr<void>> bin_;       // the walk's thread's own
    handed_over adopted_;                          // the same: taken with its directory
    std::vector<std::shared_ptr<void>> handed_;    // under the lock, for a worker to drop
};

/// The workers of the walk; null when none run.
workers *workers_now();

/// The walk ran out of open files: the workers let go of everything they
/// hold and idle for the rest of the walk, which goes on alone (false when
/// none were at work).
bool walk_goes_alone();

/// Whether the walk goes on alone.
bool walking_alone();
