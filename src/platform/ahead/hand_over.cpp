// The walk's side of the read-ahead: taking over a directory a thread opened
// and read, with its listing, where the walk comes to it; and going on
// alone where the threads do not pay or hold what the walk needs. A
// listing is only ever taken for the very directory the walk has open:
// either the one the thread read in, its name looked at again as the walk
// comes to it, or one the walk opened itself that has the same device and
// inode.
#include "platform/ahead/ahead_workers.h"
#include "platform/ahead/read_ahead.h"

namespace {

// The walk takes the threads' lock by trying a moment before it waits for
// it: they hold it for a few instructions at a time, and a walk that waits
// in the host sleeps and is woken again, which on a virtual machine costs
// more than the directory it comes for (the walk of 100,000 files in 2,000
// directories took twice as long so).
std::unique_lock<std::mutex> lock_briefly(std::mutex &lock) {
    std::unique_lock<std::mutex> hold(lock, std::defer_lock);
    if (!wait_briefly([&hold] { return hold.try_lock(); }, walk_spin)) hold.lock();
    return hold;
}

}  // namespace

std::shared_ptr<dir_listing> workers::take(const dir_node &node) {
    // Taken already, with the directory the walk took over.
    if (adopted_.listing || adopted_.dir) {
        handed_over got = std::move(adopted_);
        adopted_ = handed_over{};
        if (got.host == node.host) return checked(node, std::move(got));
        if (got.dir) let_go(std::move(got.dir));
    }
    std::shared_ptr<dir_item> item = item_of(node.host);
    if (!item) return nullptr;
    // Read already: what the item holds is the walk's to take.
    if (item->ready.load(std::memory_order_acquire)) return checked(node, take_ready(item, node.host));
    std::unique_lock<std::mutex> hold = lock_briefly(lock_);
    // Told before the walk reads or waits: the workers may wait for the
    // room those leave.
    wake_for(tell_taken());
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
        wait_briefly([&] { return item->ready.load(std::memory_order_acquire); }, spin_);
        hold.lock();
    }
    awaited_.store(item.get());
    done_.wait(hold, [&] { return item->state == item_state::done; });
    awaited_.store(nullptr);
    return checked(node, hand_over(item, node.host, hold));
}

// The item of the host path `host` first in the walk's order; the walk's
// thread, no lock needed.
std::shared_ptr<dir_item> workers::item_of(const std::string &host) const {
    auto range = by_host_.equal_range(host);
    std::shared_ptr<dir_item> item;
    for (auto it = range.first; it != range.second; ++it)
        if (!item || it->second->where < item->where) item = it->second;
    return item;
}

// The walk takes the side `host` of an item read: no worker touches the
// item any more, nor the table the walk finds it in.
workers::handed_over workers::take_side(const std::shared_ptr<dir_item> &item, const std::string &host) {
    tree_side &side = item->one.host == host && !item->one.taken ? item->one : item->two;
    side.taken = true;
    forget_host(side.host, item);
    index_children(*item);
    handed_over got;
    got.host = side.host;
    got.listing = std::move(side.listing);
    got.dir = std::move(side.dir);
    got.device = side.device;
    got.inode = side.inode;
    ++takes_;
    if (got.listing) {
        taken_entries_ += static_cast<long>(got.listing->names.size());
        if (got.listing->pairs)
            taken_entries_ += entries_per_pair * static_cast<long>(got.listing->pairs->pairs.size());
    }
    taken_.push_back(item);
    return got;
}

// Without the lock: the workers hear of it with the next few, when the
// lock is free then (it is theirs most of the time, and a walk that waits
// for it is put to sleep and woken again).
workers::handed_over workers::take_ready(const std::shared_ptr<dir_item> &item, const std::string &host) {
    handed_over got = take_side(item, host);
    if (taken_.size() >= tell_taken_every) {
        std::unique_lock<std::mutex> hold(lock_, std::try_to_lock);
        if (!hold.owns_lock() && taken_.size() >= tell_taken_latest) hold = lock_briefly(lock_);
        if (hold.owns_lock()) {
            const wakes w = tell_taken();
            hold.unlock();
            wake_for(w);
        }
    }
    return got;
}

// Under the lock, which it lets go: the walk takes the side `host` of an
// item read.
workers::handed_over workers::hand_over(const std::shared_ptr<dir_item> &item, const std::string &host,
                                        std::unique_lock<std::mutex> &hold) {
    handed_over got = take_side(item, host);
    const wakes w = tell_taken();
    hold.unlock();
    wake_for(w);
    return got;
}

// Under the lock: the directories taken since the last time are behind the
// walk, and everything before them in its order.
workers::wakes workers::tell_taken() {
    wakes w;
    if (taken_.empty()) return w;
    const size_t pending_before = pending_.size();
    for (std::shared_ptr<dir_item> &item : taken_) {
        passed(item->where);
        if (!item->dropped && (item->one.taken || !item->one.present) && (item->two.taken || !item->two.present))
            drop(item);
        // What the item holds was allocated on a worker: freed there too.
        bin_.push_back(std::move(item));
    }
    taken_.clear();
    // Workers that stopped for want of room go on once half of it is
    // free again, not at each listing taken: waking them all for one
    // listing would cost more than it brings.
    w.room = full_ && waiting_ <= max_waiting / 2 && waiting_bytes_ <= max_waiting_bytes / 2 && !pending_.empty();
    if (w.room) full_ = false;
    // The next subdirectories of a directory of many, which joined the
    // order as these left it, are read by workers that may all be asleep
    // for want of anything else to do.
    w.joined = !full_ && pending_.size() > pending_before ? pending_.size() - pending_before : 0;
    return w;
}

// The listing handed over, when it is of the directory the walk has open.
std::shared_ptr<dir_listing> workers::checked(const dir_node &node, handed_over got) {
    // The walk took over the very directory the thread read (its name
    // was looked at again then, see opened_ahead).
    if (got.dir && got.dir == node.dir) return std::move(got.listing);
    if (got.dir) let_go(std::move(got.dir));
    // The directory the walk has open, asked itself: what its parent's
    // listing said of it may be older than the threads' read, and a
    // directory put in its place since then is not the one they read.
    host_entry self;
    if (!got.listing || !node.dir || !node.dir->stat_self(self) || self.device != got.device ||
        self.inode != got.inode)
        return nullptr;
    return std::move(got.listing);
}

std::shared_ptr<host_directory> workers::opened(const std::string &host, uint64_t &device, uint64_t &inode) {
    if (adopted_.dir) let_go(std::move(adopted_.dir));
    adopted_ = handed_over{};
    std::shared_ptr<dir_item> item = item_of(host);
    if (!item || !item->ready.load(std::memory_order_acquire)) return nullptr;
    const tree_side &side = item->one.host == host && !item->one.taken ? item->one : item->two;
    if (side.host != host || side.taken || !side.dir) return nullptr;
    // Taken now, both: the walk opens the directory to read it next.
    adopted_ = take_ready(item, host);
    device = adopted_.device;
    inode = adopted_.inode;
    return adopted_.dir;
}

std::shared_ptr<host_directory> opened_ahead(host_directory &at, const char *name, const std::string &host) {
    workers *w = workers_now();
    if (!w || w->idle()) return nullptr;
    uint64_t device = 0, inode = 0;
    std::shared_ptr<host_directory> dir = w->opened(host, device, inode);
    if (!dir) return nullptr;
    // The name may lead to another directory by now: the walk takes over
    // only the one it would open itself.
    host_entry now;
    if (!at.stat(name, now) || now.kind != host_kind::directory || now.device != device || now.inode != inode)
        return nullptr;
    // A tree's root holds its links as links, a setting of its own
    // directory object: that one the walk opens itself.
    for (const file_identity &root : cache().tree_roots)
        if (root.device == device && root.inode == inode) return nullptr;
    return dir;
}

std::shared_ptr<dir_listing> take_read_ahead(const dir_node &node) {
    workers *w = workers_now();
    if (!w || w->idle()) return nullptr;
    std::shared_ptr<dir_listing> listing = w->take(node);
    // A tree of tiny directories: the walk reads them faster itself.
    if (w->not_paying() && give_back_read_ahead()) {
        // Idle, the threads would still make every call on a descriptor
        // cost the host more (with threads it takes a reference on the
        // file, and an open or a close locks the table they share). Those
        // that gave back for want of descriptors stay: a thread's end may
        // need one (a sanitizer's does), and the walk goes on at the limit.
        w->end_threads();
    }
    return listing;
}

bool give_back_read_ahead() {
    // The threads let go of everything they hold, the planned pairs kept
    // with the listings included: from here on the walk holds what a walk
    // on one thread holds, and meets the limit where that one would. The
    // threads themselves idle to the end of the walk, when there are files
    // to spare again.
    if (!walk_goes_alone()) return false;
    cache().listings.forget_pairs();
    return true;
}
