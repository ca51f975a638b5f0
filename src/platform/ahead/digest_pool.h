// The digest threads' pool: the jobs a directory hands over (a batch),
// the threads that take them, and the walk's wait for one it needs.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ahead/wait_count.h"
#include "platform/hosts/host.h"
#include "platform/hosts/host_digest.h"

namespace digest_pool {

// One file's digest. Its name and directory live in its batch; the
// walk sets it up before the batch is posted, a thread fills in the rest.
struct digest_job {
    uint32_t dir = 0;   // in the batch's directories
    uint32_t name = 0;  // offset in the batch's names
    digest_kind kind = digest_kind::none;
    bool ok = false;
    int error = 0;
    char text[digest_text_size] = {};
};

// What a job's state says.
constexpr uint8_t job_claimed = 1, job_ready = 2;

// The jobs handed over between two posts (mostly one directory's files,
// and the next directory's), taken one by one by whichever thread comes
// next, with no lock. One allocation holds them all: the walk pays for
// none a file, and a thread's frees never meet the walk's allocations.
struct digest_batch {
    // Let go of on the walk's thread only, once no thread reads in them
    // (see retire): a thread may have a table of open files of its own,
    // where closing one would close another.
    std::vector<std::shared_ptr<host_directory>> dirs;
    std::string names;  // each ends in a 0
    std::vector<digest_job> jobs;
    // Made at the post, one a job; the jobs never move after it.
    std::unique_ptr<std::atomic<uint8_t>[]> states;
    std::atomic<size_t> next{0};
    // The jobs a thread (or the walk) is about to claim or computes: counted
    // before the claim, so that none is in between when it reads 0.
    std::atomic<int> running{0};
    // The threads that took jobs of it last: one that comes for more work
    // goes where the fewest are (see next_job).
    int takers = 0;  // under the threads' lock

    // The walk's own: the first job's ticket, which jobs it has taken or
    // given up (`done`), and how many it has not.
    uint32_t first_ticket = 0;
    std::vector<uint8_t> done;
    size_t open = 0;

    bool posted() const { return states != nullptr; }
    bool claim(size_t k) { return !(states[k].fetch_or(job_claimed) & job_claimed); }
    // Claims a job to compute it; false when another has it.
    bool claim_to_run(size_t k) {
        running.fetch_add(1);
        if (claim(k)) return true;
        running.fetch_sub(1);
        return false;
    }
    bool ready(size_t k) const { return states[k].load(std::memory_order_acquire) & job_ready; }
};

// Computes a claimed job's digest through a reader of its file.
void run_digest(digest_batch &batch, size_t k, void *block);

class digest_threads {
public:
    explicit digest_threads(int count);
    ~digest_threads();

    void post(const std::shared_ptr<digest_batch> &batch);
    void drop_queue();
    // The walk waits for a job a thread has begun by doing the jobs nobody
    // has begun yet, as one more thread would; then it spins, then sleeps.
    void wait_ready(const digest_batch &batch, size_t k, void *block);
    void forget_walk_batch() { walk_batch_.reset(); }

private:
    // The lock, taken by trying a moment before waiting for it: it is held
    // for a few instructions only, and a thread that waits for it sleeps
    // in the host and is woken again, which costs more (tens of
    // microseconds on a virtual machine) than the walk's work on a file.
    std::unique_lock<std::mutex> lock_briefly();

    // The next job for a caller, as `mine` and its index; false when there
    // is none. The batch a caller last took jobs from is held in `mine`:
    // its jobs are claimed without the lock, which is taken only to find
    // the next batch (once a directory, not once a file). The walk
    // (`spread` false) takes the oldest batch, the directory it is in. A
    // thread goes to the batch that the fewest threads take from, the
    // oldest of those: every thread that takes a file of a directory
    // reaches that directory once for itself (and the host locks the
    // directory for each of them), so the threads that share out a few
    // directories each work in one of them where they can.
    bool next_job(std::shared_ptr<digest_batch> &mine, size_t &k, bool spread);

    void work();

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::deque<std::shared_ptr<digest_batch>> batches_;
    std::shared_ptr<digest_batch> walk_batch_;
    // Waited on by the threads (the posts) and by the walk (the jobs
    // finished while it waits); 32 bits, which the host waits on directly.
    wait_count posted_, finished_;
    std::atomic<int> sleepers_{0}, spinners_{0};
    std::atomic<bool> waiting_{false};
    std::atomic<bool> quitting_{false};
};

}  // namespace digest_pool
