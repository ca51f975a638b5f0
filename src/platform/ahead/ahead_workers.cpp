// The worker threads that read and compare ahead of the walk: starting and
// stopping them (the start policy, how many and whether they pay at all, is
// here alone), the walk's few calls to them, and the pool itself, the queue
// of what there is to do and the threads that work through it. What they
// do is in read_ahead.cpp (directories, in the walk's order, handed over
// in hand_over.cpp) and compare_ahead.cpp (the contents of pairs of files).
#include "platform/ahead/ahead_workers.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <thread>

#include "platform/ahead/read_ahead.h"

namespace {

workers *the_workers = nullptr;

// What the DOS layer asks of the threads while they run.
const listings_ahead answers{take_read_ahead, give_back_read_ahead, let_go_on_workers, opened_ahead};

}  // namespace

int default_read_threads() {
    // The processors the program may run on, not the machine's: under a
    // narrower affinity more threads only take turns with the walk. Two
    // for each keep them busy while the others wait for the walk (on two
    // processors 4 threads compare a tree an eighth faster than 2, 8 no faster
    // than 4); one processor gains nothing from a second thread.
    int usable = host().usable_processors();
    if (usable <= 0) usable = static_cast<int>(std::thread::hardware_concurrency());
    if (usable <= 1) return 1;
    return std::min(2 * usable, most_useful_threads);
}

bool start_workers(int setting, bool busy) {
    // Threads that gave everything back stay idle to the end of the walk.
    if (the_workers) return !the_workers->idle();
    if (setting == 0 && !busy) return false;
    const int threads = setting == 0 ? default_read_threads() : setting;
    if (threads < 2 || !host().concurrent()) return false;
    // Below this many open files the walk itself may need all of them.
    const long limit = host().open_files_limit();
    if (limit >= 0 && limit < min_open_files) return false;
    // Each thread reserves address space of its own (its stack, its part
    // of the heap): under a tight memory limit that would be taken from
    // the walk, which would then run out where a walk on one thread does
    // not. So the threads start only where they leave the walk its room.
    const int64_t memory = host().memory_limit();
    if (memory >= 0 && memory < memory_for_threads + threads * memory_per_thread) return false;
    // The files the threads may hold, and the walk's, find their room
    // before the threads start.
    host().room_for_files(std::min<long>(limit >= 0 ? limit : files_made_room, files_made_room));
    the_workers = new workers(threads);
    set_listings_ahead(&answers);
    return true;
}

bool workers_running() { return the_workers != nullptr; }

void stop_workers() {
    set_listings_ahead(nullptr);
    delete the_workers;
    the_workers = nullptr;
}

bool walk_goes_alone() {
    if (!walking_alone() && the_workers) {
        the_workers->give_back();
        return true;
    }
    return false;
}

bool walking_alone() { return the_workers && the_workers->idle(); }

void wait_compared(const compare_job &job) {
    if (the_workers) the_workers->wait_for(job);
}

workers *workers_now() { return the_workers; }

// The pool: each thread takes the first thing to do, the comparisons of
// the walk's directory before anything else, then whatever comes first in
// the walk's order, the pairs planned in a directory read ahead or the
// reading of the next directory. The walk's thread waits for what it needs
// with a short spin before it sleeps.

workers::workers(int count) {
    // Of the open files the host allows, an eighth at most for the
    // directories of pairs planned: the walk, its cache and the threads'
    // own files need the rest.
    const long limit = host().open_files_limit();
    if (limit >= 0) max_planned_ = std::clamp<size_t>(static_cast<size_t>(limit) / 16, 1, most_planned);
    keep_opened_ = limit < 0 || limit >= keep_opened_files;
    // Fewer threads than asked for (the host refused more) only means
    // the walk does more itself.
    const int processors = host().usable_processors();
    if (processors <= 0 || processors > count) spin_ = walk_spin;
    try {
        for (int k = 0; k < count; ++k) threads_.emplace_back([this] { work(); });
    } catch (const std::system_error &) {
    } catch (const std::bad_alloc &) {
    }
}

workers::~workers() {
    quitting_.store(true);
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    work_ready_.notify_all();
    for (std::thread &t : threads_) t.join();
}

// The pairs of the walk's directory: they come before anything planned
// ahead.
void workers::post(std::shared_ptr<compare_batch> batch) {
    if (posted_) give_up(*posted_);
    posted_ = batch;
    const size_t jobs = batch->jobs.size();
    {
        std::lock_guard<std::mutex> hold(lock_);
        own_ = std::move(batch);
    }
    wake(jobs);
}

// Waits for a job a thread has begun.
void workers::wait_for(const compare_job &job) {
    if (wait_briefly([&] { return job.ready.load(); }, spin_)) return;
    std::unique_lock<std::mutex> hold(lock_);
    awaited_.store(&job);
    done_.wait(hold, [&] { return job.ready.load(); });
    awaited_.store(nullptr);
}

void workers::work() {
    host().keep_signals_away();
    char *block_1 = nullptr, *block_2 = nullptr;
    std::vector<found_subdir> found;
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        work_ready_.wait(hold, [this] {
            if (stopping_) return true;
            if (!handed_.empty()) return true;
            if (idle_) return false;
            if (own_ || !planned_.empty()) return true;
            if (pending_.empty()) return false;
            if (room()) return true;
            full_ = true;
            return false;
        });
        if (stopping_) break;
        if (!handed_.empty()) {
            // Counted busy: the walk that gives everything back waits
            // until the directories are closed.
            std::vector<std::shared_ptr<void>> dropping;
            dropping.swap(handed_);
            ++busy_;
            hold.unlock();
            dropping.clear();
            hold.lock();
            if (--busy_ == 0 && idle_) done_.notify_all();
            continue;
        }
        // The walk's own first; then whatever comes first in its order,
        // the pairs of a directory read or the reading of another.
        std::shared_ptr<compare_batch> batch;
        place where;
        bool own = own_ != nullptr;
        if (own) {
            batch = own_;
        } else if (!planned_.empty() &&
                   (pending_.empty() || !room() || planned_.begin()->first < *pending_.begin())) {
            where = planned_.begin()->first;
            batch = planned_.begin()->second;
        }
        ++busy_;
        if (batch) {
            hold.unlock();
            run_batch(*batch, block_1, block_2);
            hold.lock();
            if (own && own_ == batch) own_.reset();
            auto it = own ? planned_.end() : planned_.find(where);
            if (it != planned_.end() && it->second == batch) planned_.erase(it);
        } else {
            std::shared_ptr<dir_item> item = items_.at(*pending_.begin());
            pending_.erase(pending_.begin());
            item->state = item_state::reading;
            hold.unlock();
            try {
                read_item(*item, found);
            } catch (const std::bad_alloc &) {
                // Out of memory here, the directory is the walk's to read
                // (it finds no listing), and so are those below it.
                forget_read(*item, found);
            }
            hold.lock();
            finish(item, found);
        }
        if (--busy_ == 0 && idle_) done_.notify_all();
    }
    hold.unlock();
    free_pages(block_1);
    free_pages(block_2);
}

// Compares the jobs of a batch that nobody has begun, no lock held.
void workers::run_batch(compare_batch &batch, char *&block_1, char *&block_2) {
    for (size_t k; !quitting_.load(std::memory_order_relaxed) && !batch.dropped.load(std::memory_order_relaxed) &&
                   (k = batch.next.fetch_add(1)) < batch.jobs.size();) {
        compare_job &job = *batch.jobs[k];
        if (job.claimed.exchange(true)) continue;
        run_job(job, block_1, block_2, job_stop{&quitting_, &batch.dropped});
        if (awaited_.load() == &job) {
            std::lock_guard<std::mutex> wake(lock_);
            done_.notify_all();
        }
    }
}

void workers::let_go(std::shared_ptr<void> thing) {
    bin_.push_back(std::move(thing));
    if (bin_.size() < let_go_batch) return;
    bool handed = false;
    wakes w;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // With the lock held anyway, the workers hear of what was taken.
        w = tell_taken();
        if (handed_.size() < most_handed) {
            for (std::shared_ptr<void> &kept : bin_) handed_.push_back(std::move(kept));
            // A worker at work drops them when it is done: one asleep is
            // woken only when none is (waking one costs the walk more
            // than the closing it saves it).
            handed = busy_ == 0;
        }
    }
    // Moved from, or to be dropped here.
    bin_.clear();
    wake_for(w);
    if (handed) work_ready_.notify_one();
}

// The walk's thread: everything read or planned ahead goes, and once the
// workers at work are done, they hold nothing.
void workers::give_back() {
    // Dropped here once the lock is let go.
    std::vector<std::shared_ptr<void>> dropping;
    dropping.swap(bin_);
    for (std::shared_ptr<dir_item> &item : taken_) dropping.push_back(std::move(item));
    taken_.clear();
    dropping.push_back(std::move(adopted_.dir));
    dropping.push_back(std::move(adopted_.listing));
    adopted_ = handed_over{};
    std::unique_lock<std::mutex> hold(lock_);
    for (std::shared_ptr<void> &kept : handed_) dropping.push_back(std::move(kept));
    handed_.clear();
    idle_ = true;
    for (auto &entry : items_) entry.second->dropped = true;
    items_.clear();
    pending_.clear();
    by_host_.clear();
    waiting_ = waiting_bytes_ = 0;
    if (posted_) give_up(*posted_);
    posted_.reset();
    own_.reset();
    while (!planned_.empty()) give_up(planned_.begin());
    done_.wait(hold, [this] { return busy_ == 0; });
}

void workers::end_threads() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    work_ready_.notify_all();
    for (std::thread &t : threads_) t.join();
    threads_.clear();
}

// The walk's thread: pairs of a directory no longer to be compared
// ahead, and the directories their jobs hold.
void workers::give_up(planned_map::iterator at) {
    give_up(*at->second);
    planned_.erase(at);
}

void workers::give_up(compare_batch &batch) {
    batch.dropped.store(true);
    for (const auto &job : batch.jobs) abandon(*job);
}

void let_go_on_workers(std::shared_ptr<void> thing) {
    if (!thing) return;
    workers *w = workers_now();
    if (w && !w->idle()) w->let_go(std::move(thing));
}
