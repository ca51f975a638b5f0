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

#include "compare_ahead.h"
#include "dos_layer.h"
#include "platform.h"

namespace {

// The bound on the work ahead: listings read and not yet taken, and their
// estimated size in memory.
constexpr size_t max_waiting = 128;
constexpr size_t max_waiting_bytes = 1u << 20;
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

struct dir_item {
    place where;
    tree_side one, two;
    item_state state = item_state::pending;
    bool dropped = false;  // the walk has gone past it
    size_t bytes = 0;
    std::atomic<bool> ready{false};  // state is done: may be looked at without the lock
    std::shared_ptr<compare_batch> batch;  // the pairs planned in it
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
        const host_entry &info = one.info[i];
        if ((one.names[i][0] == '.' && !plat.long_names) || info.hidden || info.kind != host_kind::directory) continue;
        out.push_back({one.dos[i].data(), one.names[i], info.device, info.inode, {}});
    }
    // With long names the walk goes by host names, the listing's own order.
    if (!plat.long_names)
        std::sort(out.begin(), out.end(),
                  [](const found_subdir &a, const found_subdir &b) { return std::strcmp(a.dos, b.dos) < 0; });
    if (!two || !two->readable || !two->have_info) return;
    for (found_subdir &sub : out) {
        int k = find_name(*two, sub.name);
        if (k < 0) continue;
        size_t at = static_cast<size_t>(k);
        const std::string &match = two->names[at];
        bool same = match == sub.name;
        if (!same && !plat.long_names && match.size() == sub.name.size()) {
            same = true;
            for (size_t c = 0; c < match.size() && same; ++c) {
                auto fold = [](char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; };
                same = fold(match[c]) == fold(sub.name[c]);
            }
        }
        if (same && two->info[at].kind == host_kind::directory) sub.name_2 = match;
    }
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
    }

    // Seeds the tree from the root's listings, which the walk has read.
    void seed(const dir_node &root_1, dir_listing &listing_1, const dir_node *root_2, dir_listing *listing_2,
              const contents_rule *contents) {
        host_error error;
        std::shared_ptr<host_directory> own_1 = root_1.dir->open_directory(".", error);
        std::shared_ptr<host_directory> own_2 = root_2 ? root_2->dir->open_directory(".", error) : nullptr;
        if (!own_1) return;
        std::vector<found_subdir> subdirs;
        subdirs_of(listing_1, own_2 ? listing_2 : nullptr, subdirs);
        std::lock_guard<std::mutex> hold(lock_);
        if (contents) {
            rule_ = *contents;
            plan_ = true;
        }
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

    // The comparisons the walk hands over: they come before anything
    // planned.
    void post(std::shared_ptr<compare_batch> batch) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            batches_.push_back(std::move(batch));
        }
        work_ready_.notify_all();
    }

    // Waits for a job a thread has begun.
    void wait_for(const compare_job &job) {
        if (wait_briefly([&] { return job.ready.load(); })) return;
        std::unique_lock<std::mutex> hold(lock_);
        awaited_.store(&job);
        done_.wait(hold, [&] { return job.ready.load(); });
        awaited_.store(nullptr);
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
        while (!planned_.empty()) {
            any = true;
            give_up(planned_.begin());
        }
        return any;
    }

private:
    void work() {
        char *block_1 = nullptr, *block_2 = nullptr;
        std::vector<found_subdir> found;
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            work_ready_.wait(hold, [this] {
                if (stopping_ || !batches_.empty() || !planned_.empty()) return true;
                if (pending_.empty()) return false;
                if (room()) return true;
                full_ = true;
                return false;
            });
            if (stopping_) break;
            // The walk's own first; then whatever comes first in its order,
            // the pairs of a directory read or the reading of another.
            std::shared_ptr<compare_batch> batch;
            place where;
            bool own = !batches_.empty();
            if (own) {
                batch = batches_.front();
            } else if (!planned_.empty() &&
                       (pending_.empty() || !room() || planned_.begin()->first < *pending_.begin())) {
                where = planned_.begin()->first;
                batch = planned_.begin()->second;
            }
            if (batch) {
                hold.unlock();
                run_batch(*batch, block_1, block_2);
                hold.lock();
                if (own && !batches_.empty() && batches_.front() == batch) batches_.pop_front();
                auto it = own ? planned_.end() : planned_.find(where);
                if (it != planned_.end() && it->second == batch) planned_.erase(it);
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


    // Compares the jobs of a batch that nobody has begun, no lock held.
    void run_batch(compare_batch &batch, char *&block_1, char *&block_2) {
        for (size_t k; !quitting_.load(std::memory_order_relaxed) && !batch.dropped.load(std::memory_order_relaxed) &&
                       (k = batch.next.fetch_add(1)) < batch.jobs.size();) {
            compare_job &job = *batch.jobs[k];
            if (job.claimed.exchange(true)) continue;
            if (!block_1) {
                block_1 = static_cast<char *>(alloc_pages(compare_block));
                block_2 = static_cast<char *>(alloc_pages(compare_block));
            }
            if (block_1 && block_2)
                compare_files(job, block_1, block_2);
            else
                out_of_memory(job);
            job.dir_1.reset();
            job.dir_2.reset();
            job.ready.store(true);
            if (awaited_.load() == &job) {
                std::lock_guard<std::mutex> wake(lock_);
                done_.notify_all();
            }
        }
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

    // Reads a directory's both sides and plans its pairs; no lock held
    // (the rule is set before any directory is there to read).
    void read_item(dir_item &item, std::vector<found_subdir> &found) const {
        read_side(item.one);
        read_side(item.two);
        if (item.one.listing)
            subdirs_of(*item.one.listing, item.two.listing.get(), found);
        else
            found.clear();
        item.bytes = (item.one.listing ? estimate(*item.one.listing) : 0) +
                     (item.two.listing ? estimate(*item.two.listing) : 0);
        if (plan_) {
            item.batch = plan_pairs(rule_, item.one.dir, item.one.listing, item.two.dir, item.two.listing);
            if (item.batch) item.bytes += item.batch->jobs.size() * job_bytes;
        }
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
            if (!given_back_ && item->batch) planned_.emplace(item->where, std::move(item->batch));
        }
        // Pairs planned in a directory given up are compared by nobody.
        item->batch.reset();
        // The subdirectories hold what they need; the item holds nothing.
        item->one.dir.reset();
        item->two.dir.reset();
        bool more = (!found.empty() && !pending_.empty()) || !planned_.empty();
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
        while (!planned_.empty() && planned_.begin()->first < passed_) give_up(planned_.begin());
    }

    // The walk's thread: pairs of a directory no longer to be compared
    // ahead, and the directories their jobs hold.
    void give_up(std::map<place, std::shared_ptr<compare_batch>>::iterator at) {
        at->second->dropped.store(true);
        for (const auto &job : at->second->jobs) abandon(*job);
        planned_.erase(at);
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

    std::deque<std::shared_ptr<compare_batch>> batches_;  // the walk's, under the lock
    std::map<place, std::shared_ptr<compare_batch>> planned_;  // the threads' own, under the lock
    contents_rule rule_;
    bool plan_ = false;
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
    forget_tickets();
    delete the_workers;
    the_workers = nullptr;
}

void read_ahead_tree(const char *pattern_1, const char *pattern_2, const contents_rule *contents) {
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
    the_workers->seed(one, *listing_1, have_two ? &two : nullptr, have_two ? listing_2.get() : nullptr,
                      have_two ? contents : nullptr);
}

void post_comparisons(std::shared_ptr<compare_batch> batch) {
    if (the_workers) the_workers->post(std::move(batch));
}

void wait_compared(const compare_job &job) {
    if (the_workers) the_workers->wait_for(job);
}

std::shared_ptr<dir_listing> take_read_ahead(const dir_node &node) {
    return the_workers ? the_workers->take(node) : nullptr;
}

bool give_back_read_ahead() { return the_workers && the_workers->give_back(); }
