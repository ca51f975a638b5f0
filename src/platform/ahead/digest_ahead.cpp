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
#include <cstring>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ahead/digest_in.h"
#include "platform/ahead/wait_count.h"

#include "platform/ahead/ahead_workers.h"
#include "platform/dos/dos_layer.h"
#include "platform/hosts/host.h"
#include "platform/hosts/host_digest.h"

namespace {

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
void run_digest(digest_batch &batch, size_t k, void *block) {
    digest_job &job = batch.jobs[k];
    if (!block)
        job.error = ENOMEM;
    else
        job.ok = digest_in(*batch.dirs[job.dir], batch.names.c_str() + job.name, job.kind, block, job.text, job.error);
    // In one order with the walk's note that it waits (see wait_ready).
    batch.states[k].fetch_or(job_ready);
}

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
        posted_.fetch_add(1);
        posted_.notify_all();
        for (std::thread &t : threads_) t.join();
    }

    void post(const std::shared_ptr<digest_batch> &batch) {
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

    void drop_queue() {
        std::lock_guard<std::mutex> lock(mutex_);
        batches_.clear();
    }

    // The walk waits for a job a thread has begun by doing the jobs nobody
    // has begun yet, as one more thread would; then it spins, then sleeps.
    void wait_ready(const digest_batch &batch, size_t k, void *block) {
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

    void forget_walk_batch() { walk_batch_.reset(); }

private:
    // The lock, taken by trying a moment before waiting for it: it is held
    // for a few instructions only, and a thread that waits for it sleeps
    // in the host and is woken again, which costs more (tens of
    // microseconds on a virtual machine) than the walk's work on a file.
    std::unique_lock<std::mutex> lock_briefly() {
        for (int k = 0; k < 2000; ++k) {
            if (mutex_.try_lock()) return std::unique_lock<std::mutex>(mutex_, std::adopt_lock);
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        return std::unique_lock<std::mutex>(mutex_);
    }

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
    bool next_job(std::shared_ptr<digest_batch> &mine, size_t &k, bool spread) {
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

    void work() {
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

digest_threads *the_threads = nullptr;
// The batches with jobs handed over and not yet taken or given up, in the
// order of their tickets: tickets are handed out in order, and taken about
// in that order, so a ticket is found from the oldest batch on. The last
// one is still being filled while `building` is set.
constexpr uint32_t ticket_mask = 0x7FFFFFFF;
std::deque<std::shared_ptr<digest_batch>> held;
uint32_t next_ticket = 0;
bool building = false;

// The batch and job of a ticket still held; false for any other.
bool ticket_job(int ticket, digest_batch *&batch, size_t &k) {
    if (ticket < 0) return false;
    for (const std::shared_ptr<digest_batch> &b : held) {
        const size_t at = (static_cast<uint32_t>(ticket) - b->first_ticket) & ticket_mask;
        if (at >= b->jobs.size()) continue;
        if (b->done[at]) return false;
        batch = b.get();
        k = at;
        return true;
    }
    return false;
}

// Notes a ticket as taken or given up, and lets go of the oldest batches
// that no ticket holds any more.
// Batches no ticket holds, whose directories a thread may still read in.
std::vector<std::shared_ptr<digest_batch>> retiring;

// Lets go of the directories of the batches no thread reads in any more.
void let_go_of_directories() {
    for (size_t k = 0; k < retiring.size();) {
        if (retiring[k]->running.load() != 0) {
            ++k;
            continue;
        }
        retiring[k]->dirs.clear();
        retiring[k] = std::move(retiring.back());
        retiring.pop_back();
    }
}

// A batch no ticket holds any more: every job is claimed, so the count of
// those being computed only goes down.
void retire(std::shared_ptr<digest_batch> batch) {
    retiring.push_back(std::move(batch));
    let_go_of_directories();
}

void drop_ticket(digest_batch &batch, size_t k) {
    batch.done[k] = 1;
    --batch.open;
    while (!held.empty() && held.front()->open == 0 && !(building && held.size() == 1)) {
        retire(std::move(held.front()));
        held.pop_front();
    }
}

// Gives up a job unless a thread has begun it (which then finishes on its
// own).
void give_up(digest_batch &batch, size_t k) {
    if (batch.posted()) batch.claim(k);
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
    // No thread reads in them now; let go of here, on the walk's thread,
    // whose table of open files holds their descriptors.
    retiring.clear();
}

namespace {

// The directory digest_ahead_in handed files of last, by its DOS path.
std::string last_dir_path;
std::shared_ptr<host_directory> last_dir;

int hand_over(const std::shared_ptr<host_directory> &dir, const char *name, size_t length, digest_kind kind) {
    if (!building) {
        auto batch = std::make_shared<digest_batch>();
        batch->first_ticket = next_ticket;
        held.push_back(std::move(batch));
        building = true;
    }
    digest_batch &batch = *held.back();
    if (batch.dirs.empty() || batch.dirs.back() != dir) batch.dirs.push_back(dir);
    digest_job &job = batch.jobs.emplace_back();
    job.dir = static_cast<uint32_t>(batch.dirs.size() - 1);
    job.name = static_cast<uint32_t>(batch.names.size());
    job.kind = kind;
    batch.names.append(name, length + 1);
    batch.done.push_back(0);
    ++batch.open;
    const int ticket = static_cast<int>(next_ticket);
    next_ticket = (next_ticket + 1) & ticket_mask;
    return ticket;
}

}  // namespace

int digest_ahead(const char *path, digest_kind kind) {
    if (!the_threads || kind == digest_kind::none) return -1;
    file_to_read file;
    if (!resolve_for_reading(path, file)) return -1;
    return hand_over(file.dir, file.name.c_str(), file.name.size(), kind);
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
    return hand_over(last_dir, host_name, std::strlen(host_name), kind);
}

void cancel_digest_ahead(int ticket) {
    digest_batch *batch = nullptr;
    size_t k = 0;
    if (!ticket_job(ticket, batch, k)) return;
    give_up(*batch, k);
    drop_ticket(*batch, k);
}

void digest_ahead_go() {
    if (!building) return;
    building = false;
    const std::shared_ptr<digest_batch> &batch = held.back();
    const size_t count = batch->jobs.size();
    batch->states.reset(new std::atomic<uint8_t>[count]);
    // What the walk took or gave up before the post is nobody's to begin.
    for (size_t k = 0; k < count; ++k) batch->states[k].store(batch->done[k] ? job_claimed : 0);
    if (batch->open == 0) {
        retire(std::move(held.back()));
        held.pop_back();
        return;
    }
    if (the_threads) the_threads->post(batch);
    let_go_of_directories();
}

bool digest_ahead_result(int ticket, char (&text)[digest_text_size], int &error, bool &taken) {
    taken = false;
    digest_batch *batch = nullptr;
    size_t k = 0;
    if (!ticket_job(ticket, batch, k)) return false;
    struct dropper {
        digest_batch &batch;
        size_t k;
        ~dropper() { drop_ticket(batch, k); }
    } drop{*batch, k};
    // No thread has begun it: the walk's own work now.
    if (!batch->posted() || batch->claim(k)) return false;
    // The jobs it does while it waits read through the walk's block.
    the_threads->wait_ready(*batch, k, walk_digest_block());
    const digest_job &job = batch->jobs[k];
    // Out of open files on a thread, maybe for those the others hold: the
    // walk opens it again itself, as it would have alone.
    if (!job.ok && (job.error == EMFILE || job.error == ENFILE || job.error == ENOMEM)) return false;
    taken = true;
    error = job.error;
    std::memcpy(text, job.text, sizeof text);
    return job.ok;
}

void forget_digests_ahead() {
    if (the_threads) {
        the_threads->drop_queue();
        the_threads->forget_walk_batch();
    }
    for (auto &batch : held) {
        for (size_t k = 0; k < batch->jobs.size(); ++k)
            if (!batch->done[k]) give_up(*batch, k);
        retiring.push_back(std::move(batch));
    }
    held.clear();
    // A file a thread reads now keeps its directory until the thread is
    // done with it: let go of at a later directory, or once the threads
    // are joined. Waiting for it here would keep a CPU busy for as long
    // as a big file or a slow file system takes.
    let_go_of_directories();
    building = false;
    next_ticket = 0;
    last_dir.reset();
    last_dir_path.clear();
}
