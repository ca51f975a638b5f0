// Reading ahead of the walk. Almost all of a comparison's time is spent in
// the host, serving one call after another: reading a directory, looking at
// each entry, opening and reading each compared file. The host serves such
// calls from several threads at once, so worker threads do that work ahead
// of the walk, and the walk, on its own thread and in its own order, takes
// the results as it comes to them. Nothing the walk decides moves to the
// workers: which directory comes next, what a script writes and every
// message stay where they were, and a result is only ever taken for the
// directory the walk has open itself (same device and inode), so the report
// is the one a run on one thread gives.
//
// Directories: the workers go through the two trees in the walk's order
// (the subdirectories of a directory in ascending order of their 8.3 names,
// each one's subtree before its next sibling), always taking the first
// directory of that order that nobody has read yet, each with its
// namesake in dir_2. A directory's listing is what the walk's own read
// would give: its names sorted, their 8.3 names, and what the host says of
// each entry. How far they may run ahead is bounded (listings waiting for
// the walk, and their estimated size), so memory stays small whatever the
// tree; a directory the walk has gone past is dropped. When the walk comes
// to a directory a worker is reading, it waits for it; to one nobody has
// begun, it reads it itself, as it would have without workers.
//
// Contents: for a content comparison the walk hands the pairs of a
// directory that the comparison rules will read to the workers before it
// goes through them, and takes each result in turn where it would have
// compared the pair itself.
//
// The workers touch none of the program's state: they work on directories
// they opened themselves (or that the walk keeps open for them), and hand
// over under one lock. A host that cannot share its directories between
// threads gets no workers.
#include "read_ahead.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dos_layer.h"
#include "platform.h"

namespace {

// The bound on the work ahead: listings read and not yet taken, and their
// estimated size in memory.
constexpr size_t max_waiting = 128;
constexpr size_t max_waiting_bytes = 1u << 20;
// Blocks of a comparison on a worker (page-aligned, see alloc_pages).
constexpr size_t compare_block = 256 * 1024;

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

struct dir_item {
    place where;
    tree_side one, two;
    item_state state = item_state::pending;
    bool dropped = false;  // the walk has gone past it
    size_t bytes = 0;
    std::atomic<bool> ready{false};  // state is done: may be looked at without the lock
};

struct compare_job {
    std::shared_ptr<host_directory> dir_1, dir_2;
    std::string name_1, name_2;
    int64_t listed_1 = -1, listed_2 = -1;
    std::atomic<bool> claimed{false};  // a thread is comparing it, or has
    std::atomic<bool> ready{false};    // compared: the outcome may be read
    ahead_outcome outcome;
};

// The comparisons of one directory, taken one by one by whichever thread
// comes next, with no lock.
struct compare_batch {
    std::vector<std::shared_ptr<compare_job>> jobs;
    std::atomic<size_t> next{0};
};

// The walk's thread waits for a result many times a second, mostly for a
// few microseconds: it looks again for a while before it sleeps, as going
// to sleep and being woken would cost more than the wait.
template <typename Ready>
bool wait_briefly(Ready ready) {
    for (int k = 0; k < 4096; ++k) {
        if (ready()) return true;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    return ready();
}

// A subdirectory found in a listing, with its namesake in dir_2.
struct found_subdir {
    const char *dos;
    std::string name;
    uint64_t device, inode;
    std::string name_2;  // empty: dir_2 has none
};

size_t estimate(const dir_listing &listing) {
    size_t bytes = sizeof listing + 256;
    for (const std::string &name : listing.names)
        bytes += sizeof(std::string) + name.capacity() + sizeof(short_name) + sizeof(host_entry) + 2 * sizeof(int);
    return bytes;
}

// What the walk's own read of the directory would give (see read_listing),
// without the program's counters, which belong to the walk's thread.
std::shared_ptr<dir_listing> read_whole(host_directory &dir, const std::string &host) {
    auto listing = std::make_shared<dir_listing>();
    listing->host = host;
    if (dir.read_names(listing->names)) {
        listing->readable = true;
        std::sort(listing->names.begin(), listing->names.end());
        std::vector<std::string_view> sorted(listing->names.begin(), listing->names.end());
        assign_short_names(sorted, listing->dos, listing->by_dos);
        listing->info.assign(listing->names.size(), host_entry{});
        for (size_t i = 0; i < listing->names.size(); ++i) {
            host_entry entry;
            if (dir.stat(listing->names[i].c_str(), entry)) listing->info[i] = entry;
        }
        listing->have_info = true;
    } else {
        listing->read_error = errno ? errno : EIO;
        listing->names.clear();
    }
    return listing;
}

// The subdirectories the walk will go into, in its order, each with the
// directory of the same host name in dir_2 (exact, else equal ignoring
// ASCII case, as the walk pairs them). Hidden ones are never returned.
void subdirs_of(const dir_listing &one, dir_listing *two, std::vector<found_subdir> &out) {
    out.clear();
    if (!one.readable || !one.have_info) return;
    for (size_t i = 0; i < one.names.size(); ++i) {
        if (one.names[i][0] == '.' || one.info[i].kind != host_kind::directory) continue;
        out.push_back({one.dos[i].data(), one.names[i], one.info[i].device, one.info[i].inode, {}});
    }
    std::sort(out.begin(), out.end(),
              [](const found_subdir &a, const found_subdir &b) { return std::strcmp(a.dos, b.dos) < 0; });
    if (!two || !two->readable || !two->have_info) return;
    for (found_subdir &sub : out) {
        int k = find_name(*two, sub.name);
        if (k < 0) continue;
        size_t at = static_cast<size_t>(k);
        const std::string &match = two->names[at];
        bool same = match == sub.name;
        if (!same && match.size() == sub.name.size()) {
            same = true;
            for (size_t c = 0; c < match.size() && same; ++c) {
                auto fold = [](char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; };
                same = fold(match[c]) == fold(sub.name[c]);
            }
        }
        if (same && two->info[at].kind == host_kind::directory) sub.name_2 = match;
    }
}

// Reads both files to their ends, as compare_contents does, and keeps what
// it would report of a file it could not open or read. A file that is not
// a regular one is left to the streams, which fail on it as the
// comparison's own do.
bool compare_by_readers(compare_job &job, char *block_1, char *block_2) {
    std::unique_ptr<host_reader> file_1 = job.dir_1->open_reader(job.name_1.c_str());
    if (!file_1) return false;
    std::unique_ptr<host_reader> file_2 = job.dir_2->open_reader(job.name_2.c_str());
    if (!file_2) return false;
    ahead_outcome &out = job.outcome;
    for (;;) {
        long read_1 = file_1->read(block_1, compare_block);
        if (read_1 < 0) out.read_error = errno;
        long read_2 = file_2->read(block_2, compare_block);
        if (read_2 < 0) out.read_error = errno;
        out.read_failed_1 = read_1 < 0;
        out.read_failed_2 = read_2 < 0;
        if (read_1 < 0 || read_2 < 0 || read_1 != read_2 ||
            std::memcmp(block_1, block_2, static_cast<size_t>(read_1)) != 0) {
            out.result = 1;
            return true;
        }
        if (static_cast<size_t>(read_1) < compare_block) break;
    }
    out.result = 0;
    return true;
}

void compare_files(compare_job &job, char *block_1, char *block_2) {
    if (host().concurrent() && compare_by_readers(job, block_1, block_2)) return;
    ahead_outcome &out = job.outcome;
    out = ahead_outcome{};
    errno = 0;
    FILE *file_1 = job.dir_1->open_file(job.name_1.c_str(), "rb", job.listed_1);
    if (!file_1) {
        out.result = -1;
        out.open_failed = 1;
        out.open_error = errno ? errno : EIO;
        return;
    }
    errno = 0;
    FILE *file_2 = job.dir_2->open_file(job.name_2.c_str(), "rb", job.listed_2);
    if (!file_2) {
        fclose(file_1);
        out.result = -1;
        out.open_failed = 2;
        out.open_error = errno ? errno : EIO;
        return;
    }
    int result = 0;
    for (;;) {
        size_t read_1 = read_block(block_1, compare_block, file_1);
        size_t read_2 = read_block(block_2, compare_block, file_2);
        if (read_1 != read_2 || std::memcmp(block_1, block_2, read_1) != 0) {
            result = 1;
            break;
        }
        if (read_1 < compare_block) break;
    }
    out.read_error = errno;
    out.read_failed_1 = ferror(file_1) != 0;
    out.read_failed_2 = ferror(file_2) != 0;
    if (out.read_failed_1 || out.read_failed_2) result = 1;
    fclose(file_1);
    fclose(file_2);
    out.result = result;
}

// No blocks to compare in: the first file counts as unreadable.
void out_of_memory(compare_job &job) {
    job.outcome = ahead_outcome{};
    job.outcome.result = -1;
    job.outcome.open_failed = 1;
    job.outcome.open_error = ENOMEM;
}

class workers {
public:
    explicit workers(int count) {
        // Fewer threads than asked for (the host refused more) only means
        // the walk does more itself.
        try {
            for (int k = 0; k < count; ++k) threads_.emplace_back([this] { work(); });
        } catch (const std::system_error &) {
        }
    }

    ~workers() {
        quitting_.store(true);
        {
            std::lock_guard<std::mutex> hold(lock_);
            stopping_ = true;
        }
        work_ready_.notify_all();
        for (std::thread &t : threads_) t.join();
        // The blocks of the walk's own thread.
        free_pages(own_block_1_);
        free_pages(own_block_2_);
    }

    // Seeds the tree from the root's listings, which the walk has read.
    void seed(const dir_node &root_1, dir_listing &listing_1, const dir_node *root_2, dir_listing *listing_2) {
        host_error error;
        std::shared_ptr<host_directory> own_1 = root_1.dir->open_directory(".", error);
        std::shared_ptr<host_directory> own_2 = root_2 ? root_2->dir->open_directory(".", error) : nullptr;
        if (!own_1) return;
        std::vector<found_subdir> subdirs;
        subdirs_of(listing_1, own_2 ? listing_2 : nullptr, subdirs);
        std::lock_guard<std::mutex> hold(lock_);
        seen_.insert({root_1.device, root_1.inode});
        add_children(place(), own_1, root_1.host, own_2, root_2 ? root_2->host : std::string(), subdirs);
        work_ready_.notify_all();
    }

    std::shared_ptr<dir_listing> take(const dir_node &node) {
        std::unique_lock<std::mutex> hold(lock_);
        auto range = by_host_.equal_range(node.host);
        std::shared_ptr<dir_item> item;
        for (auto it = range.first; it != range.second; ++it) {
            if (!item || it->second->where < item->where) item = it->second;
        }
        if (!item) return nullptr;
        if (item->state == item_state::pending) {
            // Nobody has begun it: read here, as without workers.
            pending_.erase(item->where);
            item->state = item_state::reading;
            std::vector<found_subdir> found;
            hold.unlock();
            read_item(*item, found);
            hold.lock();
            finish(item, found);
        }
        if (item->state != item_state::done) {
            hold.unlock();
            wait_briefly([&] { return item->ready.load(std::memory_order_acquire); });
            hold.lock();
        }
        awaited_.store(item.get());
        done_.wait(hold, [&] { return item->state == item_state::done; });
        awaited_.store(nullptr);
        tree_side &side = item->one.host == node.host && !item->one.taken ? item->one : item->two;
        side.taken = true;
        forget_host(side.host, item);
        std::shared_ptr<dir_listing> listing = std::move(side.listing);
        bool fits = listing && side.device == node.device && side.inode == node.inode;
        // Everything before this directory in the walk's order is behind it.
        passed(item->where);
        if ((item->one.taken || !item->one.present) && (item->two.taken || !item->two.present)) drop(item);
        // Workers that stopped for want of room go on once half of it is
        // free again, not at each listing taken: waking them all for one
        // listing would cost more than it brings.
        bool wake = full_ && waiting_ <= max_waiting / 2 && waiting_bytes_ <= max_waiting_bytes / 2 && !pending_.empty();
        if (wake) full_ = false;
        hold.unlock();
        if (wake) work_ready_.notify_all();
        return fits ? listing : nullptr;
    }

    // The walk's thread only: the comparisons wait for go().
    int submit(std::shared_ptr<compare_job> job) {
        int ticket = next_ticket_++;
        tickets_.emplace(ticket, job);
        staged_.push_back(std::move(job));
        return ticket;
    }

    // The comparisons submitted so far may begin: one wake for all of them.
    void go() {
        if (staged_.empty()) return;
        auto batch = std::make_shared<compare_batch>();
        batch->jobs.swap(staged_);
        {
            std::lock_guard<std::mutex> hold(lock_);
            batches_.push_back(std::move(batch));
        }
        work_ready_.notify_all();
    }

    // The walk's thread only.
    ahead_outcome result(int ticket) {
        auto it = tickets_.find(ticket);
        if (it == tickets_.end()) {
            ahead_outcome none;
            none.result = -1;
            return none;
        }
        std::shared_ptr<compare_job> job = std::move(it->second);
        tickets_.erase(it);
        if (!job->claimed.exchange(true)) {
            // Not begun: compare here rather than wait.
            if (!own_block_1_) {
                own_block_1_ = static_cast<char *>(alloc_pages(compare_block));
                own_block_2_ = static_cast<char *>(alloc_pages(compare_block));
            }
            if (own_block_1_ && own_block_2_)
                compare_files(*job, own_block_1_, own_block_2_);
            else
                out_of_memory(*job);
            return job->outcome;
        }
        if (wait_briefly([&] { return job->ready.load(); })) return job->outcome;
        std::unique_lock<std::mutex> hold(lock_);
        awaited_.store(job.get());
        done_.wait(hold, [&] { return job->ready.load(); });
        awaited_.store(nullptr);
        return job->outcome;
    }

    void cancel(int ticket) {
        auto it = tickets_.find(ticket);
        if (it == tickets_.end()) return;
        it->second->claimed.store(true);
        tickets_.erase(it);
    }

    // Lets go of every directory held for the tree (the walk ran out of
    // descriptors): what is left is read by the walk itself.
    bool give_back() {
        std::lock_guard<std::mutex> hold(lock_);
        bool any = !items_.empty();
        for (auto &entry : items_) entry.second->dropped = true;
        items_.clear();
        pending_.clear();
        by_host_.clear();
        waiting_ = waiting_bytes_ = 0;
        given_back_ = true;
        return any;
    }

private:
    void work() {
        char *block_1 = nullptr, *block_2 = nullptr;
        std::vector<found_subdir> found;
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            work_ready_.wait(hold, [this] {
                if (stopping_ || !batches_.empty()) return true;
                if (pending_.empty()) return false;
                if (room()) return true;
                full_ = true;
                return false;
            });
            if (stopping_) break;
            if (!batches_.empty()) {
                std::shared_ptr<compare_batch> batch = batches_.front();
                hold.unlock();
                for (size_t k; !quitting_.load(std::memory_order_relaxed) && (k = batch->next.fetch_add(1)) < batch->jobs.size();) {
                    compare_job &job = *batch->jobs[k];
                    if (job.claimed.exchange(true)) continue;
                    if (!block_1) {
                        block_1 = static_cast<char *>(alloc_pages(compare_block));
                        block_2 = static_cast<char *>(alloc_pages(compare_block));
                    }
                    if (block_1 && block_2)
                        compare_files(job, block_1, block_2);
                    else
                        out_of_memory(job);
                    job.ready.store(true);
                    if (awaited_.load() == &job) {
                        std::lock_guard<std::mutex> wake(lock_);
                        done_.notify_all();
                    }
                }
                hold.lock();
                if (!batches_.empty() && batches_.front() == batch) batches_.pop_front();
                continue;
            }
            std::shared_ptr<dir_item> item = items_.at(*pending_.begin());
            pending_.erase(pending_.begin());
            item->state = item_state::reading;
            hold.unlock();
            read_item(*item, found);
            hold.lock();
            finish(item, found);
        }
        hold.unlock();
        free_pages(block_1);
        free_pages(block_2);
    }


    bool room() const { return waiting_ < max_waiting && waiting_bytes_ < max_waiting_bytes; }

    // Reads both sides of a directory; no lock held.
    static void read_side(tree_side &side) {
        if (!side.present || !side.parent) return;
        host_error error;
        side.dir = side.parent->open_directory(side.name.c_str(), error);
        side.parent.reset();
        if (!side.dir) return;
        host_entry self;
        if (!side.dir->stat_self(self)) {
            side.dir.reset();
            return;
        }
        side.device = self.device;
        side.inode = self.inode;
        side.listing = read_whole(*side.dir, side.host);
    }

    static void read_item(dir_item &item, std::vector<found_subdir> &found) {
        read_side(item.one);
        read_side(item.two);
        if (item.one.listing)
            subdirs_of(*item.one.listing, item.two.listing.get(), found);
        else
            found.clear();
        item.bytes = (item.one.listing ? estimate(*item.one.listing) : 0) +
                     (item.two.listing ? estimate(*item.two.listing) : 0);
    }

    // Under the lock: the item is read; its subdirectories join the order.
    void finish(const std::shared_ptr<dir_item> &item, std::vector<found_subdir> &found) {
        item->state = item_state::done;
        item->ready.store(true, std::memory_order_release);
        if (!item->dropped) {
            ++waiting_;
            waiting_bytes_ += item->bytes;
            if (!given_back_ && item->one.dir)
                add_children(item->where, item->one.dir, item->one.host, item->two.dir, item->two.host, found);
        }
        // The subdirectories hold what they need; the item holds nothing.
        item->one.dir.reset();
        item->two.dir.reset();
        bool more = !found.empty() && !pending_.empty();
        found.clear();
        if (awaited_.load() == item.get()) done_.notify_one();
        if (more) work_ready_.notify_all();
    }

    void add_children(const place &parent, const std::shared_ptr<host_directory> &dir_1, const std::string &host_1,
                      const std::shared_ptr<host_directory> &dir_2, const std::string &host_2,
                      const std::vector<found_subdir> &subdirs) {
        for (size_t k = 0; k < subdirs.size(); ++k) {
            const found_subdir &sub = subdirs[k];
            // A directory met before (a link back up the tree) is left to
            // the walk, which knows where it stands.
            if (!seen_.insert({sub.device, sub.inode}).second) continue;
            auto item = std::make_shared<dir_item>();
            item->where = parent;
            item->where.push_back(static_cast<uint32_t>(k));
            if (have_passed_ && !(passed_ < item->where)) continue;
            item->one.present = true;
            item->one.parent = dir_1;
            item->one.name = sub.name;
            item->one.host = join(host_1, sub.name);
            if (dir_2 && !sub.name_2.empty()) {
                item->two.present = true;
                item->two.parent = dir_2;
                item->two.name = sub.name_2;
                item->two.host = join(host_2, sub.name_2);
            }
            by_host_.emplace(item->one.host, item);
            // One directory on both sides (a tree compared with itself) is
            // read once: the walk's cache has it the second time.
            if (item->two.present && item->two.host == item->one.host) item->two.present = false;
            if (item->two.present) by_host_.emplace(item->two.host, item);
            pending_.insert(item->where);
            items_.emplace(item->where, std::move(item));
        }
    }

    void forget_host(const std::string &host, const std::shared_ptr<dir_item> &item) {
        auto range = by_host_.equal_range(host);
        for (auto it = range.first; it != range.second; ++it) {
            if (it->second == item) {
                by_host_.erase(it);
                return;
            }
        }
    }

    void drop(const std::shared_ptr<dir_item> &item) {
        item->dropped = true;
        if (item->state == item_state::done && waiting_ > 0) {
            --waiting_;
            waiting_bytes_ -= std::min(waiting_bytes_, item->bytes);
        }
        pending_.erase(item->where);
        if (item->one.present && !item->one.taken) forget_host(item->one.host, item);
        if (item->two.present && !item->two.taken) forget_host(item->two.host, item);
        items_.erase(item->where);
    }

    void passed(const place &where) {
        if (!have_passed_ || passed_ < where) {
            passed_ = where;
            have_passed_ = true;
        }
        while (!items_.empty() && items_.begin()->first < passed_) {
            std::shared_ptr<dir_item> old = items_.begin()->second;
            drop(old);
        }
    }

    std::mutex lock_;
    std::condition_variable work_ready_;  // a job, a directory or room
    std::condition_variable done_;        // a result
    std::atomic<const void *> awaited_{nullptr};  // the item or job the walk waits for
    std::atomic<bool> quitting_{false};
    std::vector<std::thread> threads_;
    bool stopping_ = false;

    std::map<place, std::shared_ptr<dir_item>> items_;  // not yet taken by the walk
    std::set<place> pending_;                             // of those, the ones nobody has begun
    std::unordered_multimap<std::string, std::shared_ptr<dir_item>> by_host_;
    std::set<std::pair<uint64_t, uint64_t>> seen_;
    place passed_;
    bool have_passed_ = false;
    bool given_back_ = false;
    size_t waiting_ = 0, waiting_bytes_ = 0;
    bool full_ = false;  // a worker waits for room

    std::deque<std::shared_ptr<compare_batch>> batches_;  // under the lock
    // The walk's thread's own: what it has handed over.
    std::vector<std::shared_ptr<compare_job>> staged_;
    std::unordered_map<int, std::shared_ptr<compare_job>> tickets_;
    int next_ticket_ = 0;
    char *own_block_1_ = nullptr;
    char *own_block_2_ = nullptr;
};

workers *the_workers = nullptr;

// The root of a walk as its search pattern names it.
const dir_node *root_node(const char *pattern) {
    parsed_path parsed;
    parse_path(pattern, parsed);
    dir_chain *chain = resolve_directory(parsed);
    if (!chain || chain->nodes.back().loop) return nullptr;
    return &chain->nodes.back();
}

}  // namespace

int default_read_threads() {
    unsigned cores = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(cores, 1u, 8u));
}

bool start_workers(int threads) {
    if (the_workers) return true;
    if (threads < 2 || !host().concurrent()) return false;
    the_workers = new workers(threads);
    return true;
}

bool workers_running() { return the_workers != nullptr; }

void stop_workers() {
    delete the_workers;
    the_workers = nullptr;
}

void read_ahead_tree(const char *pattern_1, const char *pattern_2) {
    if (!the_workers) return;
    platform_cache &c = cache();
    const dir_node *root_1 = root_node(pattern_1);
    if (!root_1) return;
    // Copies: resolving the second root may change the chains.
    dir_node one = *root_1;
    std::shared_ptr<dir_listing> listing_1 = c.listings.find(one.host);
    if (!listing_1 || !listing_1->readable || !listing_1->have_info) return;
    std::shared_ptr<dir_listing> listing_2;
    dir_node two;
    bool have_two = false;
    if (pattern_2) {
        const dir_node *root_2 = root_node(pattern_2);
        if (root_2) {
            two = *root_2;
            listing_2 = c.listings.find(two.host);
            have_two = listing_2 && listing_2->readable && listing_2->have_info;
        }
    }
    the_workers->seed(one, *listing_1, have_two ? &two : nullptr, have_two ? listing_2.get() : nullptr);
}

int compare_ahead(const char *path_1, const char *path_2) {
    if (!the_workers) return -1;
    auto job = std::make_shared<compare_job>();
    if (!resolve_for_reading(path_1, job->dir_1, job->name_1, job->listed_1)) return -1;
    if (!resolve_for_reading(path_2, job->dir_2, job->name_2, job->listed_2)) return -1;
    return the_workers->submit(std::move(job));
}

void compare_ahead_go() {
    if (the_workers) the_workers->go();
}

ahead_outcome compare_ahead_result(int ticket) {
    if (the_workers) return the_workers->result(ticket);
    ahead_outcome none;
    none.result = -1;
    return none;
}

void cancel_compare_ahead(int ticket) {
    if (the_workers) the_workers->cancel(ticket);
}

std::shared_ptr<dir_listing> take_read_ahead(const dir_node &node) {
    return the_workers ? the_workers->take(node) : nullptr;
}

bool give_back_read_ahead() { return the_workers && the_workers->give_back(); }
