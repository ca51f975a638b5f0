// Digests on threads of their own, ahead of the walk: the walk hands over
// the files of the directory it is in, in the order its scripts will ask
// for them, and takes each digest where it would have computed it itself.
// A file no thread has begun by then the walk computes itself, so the
// threads never make a run slower than one thread would be.
//
// The walk resolves each path on its own thread; a thread only opens the
// name in the directory it was handed and reads it through a reader, as
// the threads that compare ahead do.
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/ahead/ahead_workers.h"
#include "platform/dos/dos_layer.h"
#include "platform/hosts/host.h"
#include "platform/hosts/host_digest.h"

namespace {

struct digest_job {
    std::shared_ptr<host_directory> dir;
    std::string name;
    digest_kind kind = digest_kind::none;
    std::atomic<bool> claimed{false};
    std::atomic<bool> ready{false};
    bool ok = false;
    int error = 0;
    char text[digest_text_size] = {};
};

// Computes a claimed job's digest through a reader of its file.
void run_digest(digest_job &job, void *block) {
    errno = 0;
    std::unique_ptr<host_reader> reader = block ? job.dir->open_reader(job.name.c_str()) : nullptr;
    if (!reader) {
        job.error = !block ? ENOMEM : errno ? errno : EIO;
    } else {
        const auto read = [&reader](void *buffer, size_t n) { return reader->read(buffer, n); };
        job.ok = digest_of_reads(job.kind, read, block, large_block, job.text);
        if (!job.ok) job.error = errno ? errno : EIO;
    }
    job.dir.reset();
}

// The jobs of one directory, taken one by one by whichever thread comes
// next, with no lock.
struct digest_batch {
    std::vector<std::shared_ptr<digest_job>> jobs;
    std::atomic<size_t> next{0};
};

class digest_threads {
public:
    explicit digest_threads(int count) {
        for (int k = 0; k < count; ++k) threads_.emplace_back([this] { work(); });
    }
    ~digest_threads() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quitting_.store(true);
            batches_.clear();
        }
        wake_.notify_all();
        for (std::thread &t : threads_) t.join();
    }

    void post(std::vector<std::shared_ptr<digest_job>> &jobs) {
        auto batch = std::make_shared<digest_batch>();
        batch->jobs.swap(jobs);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            batches_.push_back(std::move(batch));
            posted_.fetch_add(1, std::memory_order_release);
        }
        if (sleepers_.load() > 0) wake_.notify_all();
    }

    void drop_queue() {
        std::lock_guard<std::mutex> lock(mutex_);
        batches_.clear();
    }

    // The walk waits for a job a thread has begun by doing the jobs nobody
    // has begun yet, as one more thread would; then it spins, then sleeps.
    void wait_ready(const digest_job &job, void *block) {
        const auto ready = [&job] { return job.ready.load(std::memory_order_acquire); };
        std::shared_ptr<digest_batch> mine;
        while (block && !ready()) {
            std::shared_ptr<digest_job> other = next_job(mine);
            if (!other) break;
            if (other->claimed.exchange(true)) continue;
            run_digest(*other, block);
            other->ready.store(true);
        }
        // A directory's batch takes tens of microseconds, about what a
        // sleep and a wake cost in system calls.
        if (wait_briefly(ready, walk_spin)) return;
        std::unique_lock<std::mutex> lock(mutex_);
        waiting_.store(true);
        done_.wait(lock, ready);
        waiting_.store(false);
    }

private:
    // The next job of the oldest batch not yet taken whole; null when there
    // is none. The batch a caller last took jobs from is held in `mine`:
    // its jobs are claimed without the lock, which is taken only to find
    // the next batch (once a directory, not once a file).
    std::shared_ptr<digest_job> next_job(std::shared_ptr<digest_batch> &mine) {
        for (;;) {
            if (mine) {
                size_t k = mine->next.fetch_add(1);
                if (k < mine->jobs.size()) return mine->jobs[k];
            }
            std::lock_guard<std::mutex> lock(mutex_);
            while (!batches_.empty() && batches_.front()->next.load() >= batches_.front()->jobs.size())
                batches_.pop_front();
            if (batches_.empty()) {
                mine.reset();
                return nullptr;
            }
            mine = batches_.front();
        }
    }

    void work() {
        void *block = alloc_pages(large_block);
        std::shared_ptr<digest_batch> mine;
        while (!quitting_.load()) {
            std::shared_ptr<digest_job> job = next_job(mine);
            if (!job) {
                // Nothing to do: the walk posts the next directory's batch
                // within microseconds, as a rule, and a thread that waits
                // for it awake needs no wake (a system call of the walk's
                // for every sleeper, at every directory). Longer, it sleeps.
                const uint64_t seen = posted_.load(std::memory_order_acquire);
                if (wait_briefly([&] { return posted_.load(std::memory_order_acquire) != seen || quitting_.load(); },
                                 walk_spin))
                    continue;
                std::unique_lock<std::mutex> lock(mutex_);
                sleepers_.fetch_add(1);
                wake_.wait(lock, [&] { return quitting_.load() || !batches_.empty(); });
                sleepers_.fetch_sub(1);
                continue;
            }
            // The walk may have taken it itself, or given it up.
            if (job->claimed.exchange(true)) continue;
            run_digest(*job, block);
            job->ready.store(true);
            if (waiting_.load()) {
                std::lock_guard<std::mutex> lock(mutex_);
                done_.notify_all();
            }
        }
        free_pages(block);
    }

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::deque<std::shared_ptr<digest_batch>> batches_;
    std::atomic<uint64_t> posted_{0};
    std::atomic<int> sleepers_{0};
    std::atomic<bool> waiting_{false};
    std::atomic<bool> quitting_{false};
};

digest_threads *the_threads = nullptr;
// The jobs handed over and not yet taken or given up, by ticket: tickets
// are handed out in order, and taken about in that order, so they index a
// queue from its oldest one on (no allocation per job for the index).
// Those not yet posted wait in `unposted`.
constexpr uint32_t ticket_mask = 0x7FFFFFFF;
std::deque<std::shared_ptr<digest_job>> tickets;
uint32_t first_ticket = 0;
std::vector<std::shared_ptr<digest_job>> unposted;

// The job of a ticket still held; null for any other.
std::shared_ptr<digest_job> *ticket_job(int ticket) {
    const size_t at = (static_cast<uint32_t>(ticket) - first_ticket) & ticket_mask;
    if (ticket < 0 || at >= tickets.size() || !tickets[at]) return nullptr;
    return &tickets[at];
}

// Lets go of a ticket's job, and of the front of the queue that no ticket
// holds any more.
void drop_ticket(std::shared_ptr<digest_job> &slot) {
    slot.reset();
    while (!tickets.empty() && !tickets.front()) {
        tickets.pop_front();
        first_ticket = (first_ticket + 1) & ticket_mask;
    }
}

// Gives up a job unless a thread has begun it (which then finishes on its
// own and lets go of it there).
void give_up(digest_job &job) {
    if (!job.claimed.exchange(true)) job.dir.reset();
}

}  // namespace

bool start_digest_threads(int threads) {
    if (the_threads) return true;
    if (threads < 2 || !host().concurrent()) return false;
    the_threads = new digest_threads(threads);
    return true;
}

bool digest_threads_running() { return the_threads != nullptr; }

void stop_digest_threads() {
    forget_digests_ahead();
    delete the_threads;
    the_threads = nullptr;
}

namespace {

// The directory digest_ahead_in handed files of last, by its DOS path.
std::string last_dir_path;
std::shared_ptr<host_directory> last_dir;

int hand_over(std::shared_ptr<host_directory> dir, std::string name, digest_kind kind) {
    auto job = std::make_shared<digest_job>();
    job->dir = std::move(dir);
    job->name = std::move(name);
    job->kind = kind;
    const int ticket = static_cast<int>((first_ticket + tickets.size()) & ticket_mask);
    tickets.push_back(job);
    unposted.push_back(std::move(job));
    return ticket;
}

}  // namespace

int digest_ahead(const char *path, digest_kind kind) {
    if (!the_threads || kind == digest_kind::none) return -1;
    file_to_read file;
    if (!resolve_for_reading(path, file)) return -1;
    return hand_over(std::move(file.dir), std::move(file.name), kind);
}

int digest_ahead_in(const char *dir_path, const char *host_name, digest_kind kind) {
    if (!the_threads || kind == digest_kind::none || !host_name || !host_name[0]) return -1;
    if (!last_dir || last_dir_path != dir_path) {
        last_dir.reset();
        last_dir_path.clear();
        file_to_read here;
        if (!resolve_for_reading((std::string(dir_path) + ".").c_str(), here) || here.name != ".") return -1;
        last_dir = std::move(here.dir);
        last_dir_path = dir_path;
    }
    return hand_over(last_dir, host_name, kind);
}

void cancel_digest_ahead(int ticket) {
    std::shared_ptr<digest_job> *slot = ticket_job(ticket);
    if (!slot) return;
    give_up(**slot);
    drop_ticket(*slot);
}

void digest_ahead_go() {
    if (the_threads && !unposted.empty()) the_threads->post(unposted);
    unposted.clear();
}

bool digest_ahead_result(int ticket, char (&text)[digest_text_size], int &error, bool &taken) {
    taken = false;
    std::shared_ptr<digest_job> *slot = ticket_job(ticket);
    if (!slot) return false;
    std::shared_ptr<digest_job> job = std::move(*slot);
    drop_ticket(*slot);
    if (!job->claimed.exchange(true)) {
        // No thread has begun it: the walk's own work now.
        job->dir.reset();
        return false;
    }
    // The walk's own block, for the jobs it does while it waits.
    static void *block = alloc_pages(large_block);
    the_threads->wait_ready(*job, block);
    // Out of open files on a thread, maybe for those the others hold: the
    // walk opens it again itself, as it would have alone.
    if (!job->ok && (job->error == EMFILE || job->error == ENFILE || job->error == ENOMEM)) return false;
    taken = true;
    error = job->error;
    std::snprintf(text, sizeof text, "%s", job->text);
    return job->ok;
}

void forget_digests_ahead() {
    if (the_threads) the_threads->drop_queue();
    for (auto &job : tickets)
        if (job) give_up(*job);
    tickets.clear();
    first_ticket = 0;
    last_dir.reset();
    last_dir_path.clear();
    unposted.clear();
}
