// The digest threads' pool: a batch's jobs are claimed one by one without
// a lock, the lock is taken only to find the next batch, and a thread with
// nothing to do spins a moment, then sleeps on the count of posts.
#include "platform/ahead/digest_pool.h"

#include <cerrno>

#include "platform/ahead/ahead_workers.h"
#include "platform/ahead/digest_in.h"
#include "platform/dos/dos_layer.h"

namespace digest_pool {

void run_digest(digest_batch &batch, size_t k, void *block) {
    digest_job &job = batch.jobs[k];
    if (!block)
        job.error = ENOMEM;
    else
        job.ok = digest_in(*batch.dirs[job.dir], batch.names.c_str() + job.name, job.kind, block, job.text, job.error);
    // In one order with the walk's note that it waits (see wait_ready).
    batch.states[k].fetch_or(job_ready);
}

digest_threads::digest_threads(int count) {
    for (int k = 0; k < count; ++k) threads_.emplace_back([this] { work(); });
}

digest_threads::~digest_threads() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quitting_.store(true);
        batches_.clear();
    }
    posted_.fetch_add(1);
    posted_.notify_all();
    for (std::thread &t : threads_) t.join();
}

void digest_threads::post(const std::shared_ptr<digest_batch> &batch) {
    {
        std::unique_lock<std::mutex> lock = lock_briefly();
        batches_.push_back(batch);
        posted_.fetch_add(1, std::memory_order_release);
    }
    // One thread awake takes the batch and wakes the next, which wakes
    // the next (see next_job): a wake is a system call and, on a
    // virtual machine, an interrupt sent to another CPU, which the walk
    // would otherwise pay for every sleeper at every directory.
    // A thread asleep waits on the count of posts itself, with no lock:
    // the wake is one system call, and a thread the host has put aside
    // while it holds a lock never holds up the walk's post there.
    if (spinners_.load() == 0 && sleepers_.load() > 0) posted_.notify_one();
}

void digest_threads::drop_queue() {
    std::lock_guard<std::mutex> lock(mutex_);
    batches_.clear();
}

void digest_threads::wait_ready(const digest_batch &batch, size_t k, void *block) {
    const auto ready = [&batch, k] { return batch.ready(k); };
    std::shared_ptr<digest_batch> &mine = walk_batch_;
    while (block && !ready()) {
        size_t other = 0;
        if (!next_job(mine, other, false)) break;
        if (!mine->claim_to_run(other)) continue;
        run_digest(*mine, other, block);
        mine->running.fetch_sub(1);
    }
    // A directory's batch takes tens of microseconds, about what a
    // sleep and a wake cost in system calls.
    if (wait_briefly(ready, walk_spin)) return;
    // Asleep on the count of jobs finished while the walk waits. Its
    // note that it waits and the job's ready mark are made and looked
    // at in one order: either the walk sees the mark, or the thread
    // sees the note and counts the job, and the wait returns.
    for (;;) {
        const uint32_t seen = finished_.load();
        waiting_.store(true);
        if (batch.states[k].load() & job_ready) break;
        finished_.wait(seen);
    }
    waiting_.store(false);
}

std::unique_lock<std::mutex> digest_threads::lock_briefly() {
    for (int k = 0; k < 2000; ++k) {
        if (mutex_.try_lock()) return std::unique_lock<std::mutex>(mutex_, std::adopt_lock);
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    return std::unique_lock<std::mutex>(mutex_);
}

bool digest_threads::next_job(std::shared_ptr<digest_batch> &mine, size_t &k, bool spread) {
    for (;;) {
        if (mine) {
            k = mine->next.fetch_add(1);
            if (k < mine->jobs.size()) return true;
        }
        std::unique_lock<std::mutex> lock = lock_briefly();
        if (spread && mine) --mine->takers;
        while (!batches_.empty() && batches_.front()->next.load() >= batches_.front()->jobs.size())
            batches_.pop_front();
        if (batches_.empty()) {
            mine.reset();
            return false;
        }
        digest_batch *best = batches_.front().get();
        size_t at = 0;
        if (spread) {
            for (size_t b = 1; b < batches_.size() && best->takers > 0; ++b) {
                digest_batch &other = *batches_[b];
                if (other.takers < best->takers && other.next.load() < other.jobs.size()) {
                    best = &other;
                    at = b;
                }
            }
            ++best->takers;
        }
        mine = batches_[at];
        if (mine->next.load() + 1 < mine->jobs.size() && sleepers_.load() > 0) posted_.notify_one();
    }
}

void digest_threads::work() {
    host().keep_signals_away();
    // A thread only opens, reads and closes files in the directories
    // the walk hands it: with a table of open files of its own, its
    // opens and closes wait for nobody else's.
    host().own_open_files();
    void *block = alloc_pages(large_block);
    std::shared_ptr<digest_batch> mine;
    while (!quitting_.load()) {
        size_t k = 0;
        // Read before the queue is looked at: a post made since then
        // has changed it, and neither the spin nor the sleep below
        // misses that post.
        const uint32_t seen = posted_.load();
        if (!next_job(mine, k, true)) {
            // Nothing to do: the walk posts the next directory's batch
            // within microseconds, as a rule, and a thread that waits
            // for it awake needs no wake (a system call of the walk's
            // for every sleeper, at every directory). Longer, it sleeps.
            spinners_.fetch_add(1);
            const bool posted = wait_briefly(
                [&] { return posted_.load(std::memory_order_acquire) != seen || quitting_.load(); }, walk_spin);
            // Counted as awake until then, and as asleep from before it
            // looks at the count again: the walk that posts either
            // sees it counted, and wakes it, or has posted before.
            spinners_.fetch_sub(1);
            if (posted) continue;
            sleepers_.fetch_add(1);
            posted_.wait(seen);
            sleepers_.fetch_sub(1);
            continue;
        }
        // The walk may have taken it itself, or given it up.
        if (!mine->claim_to_run(k)) continue;
        run_digest(*mine, k, block);
        mine->running.fetch_sub(1);
        if (waiting_.load()) {
            finished_.fetch_add(1);
            finished_.notify_all();
        }
    }
    free_pages(block);
}

}  // namespace digest_pool
