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
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dos_layer.h"
#include "host.h"
#include "host_digest.h"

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

class digest_threads {
public:
    explicit digest_threads(int count) {
        for (int k = 0; k < count; ++k) threads_.emplace_back([this] { work(); });
    }
    ~digest_threads() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quitting_ = true;
            queue_.clear();
        }
        wake_.notify_all();
        for (std::thread &t : threads_) t.join();
    }

    void post(std::vector<std::shared_ptr<digest_job>> &batch) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto &job : batch) queue_.push_back(job);
        }
        wake_.notify_all();
    }

    void drop_queue() {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.clear();
    }

    void wait_ready(const digest_job &job) {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&job] { return job.ready.load(std::memory_order_acquire); });
    }

private:
    void work() {
        void *block = alloc_pages(large_block);
        for (;;) {
            std::shared_ptr<digest_job> job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] { return quitting_ || !queue_.empty(); });
                if (quitting_) break;
                job = std::move(queue_.front());
                queue_.pop_front();
            }
            // The walk may have taken it itself, or given it up.
            if (job->claimed.exchange(true)) continue;
            run_digest(*job, block);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                job->ready.store(true, std::memory_order_release);
            }
            done_.notify_all();
        }
        free_pages(block);
    }

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::deque<std::shared_ptr<digest_job>> queue_;
    bool quitting_ = false;
};

digest_threads *the_threads = nullptr;
// The jobs handed over for the directory the walk is in; a ticket is a
// place here. Those not yet posted wait in `unposted`.
std::vector<std::shared_ptr<digest_job>> tickets;
std::vector<std::shared_ptr<digest_job>> unposted;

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

int digest_ahead(const char *path, digest_kind kind) {
    if (!the_threads || kind == digest_kind::none) return -1;
    file_to_read file;
    if (!resolve_for_reading(path, file)) return -1;
    auto job = std::make_shared<digest_job>();
    job->dir = std::move(file.dir);
    job->name = std::move(file.name);
    job->kind = kind;
    tickets.push_back(job);
    unposted.push_back(std::move(job));
    return static_cast<int>(tickets.size() - 1);
}

void digest_ahead_go() {
    if (the_threads && !unposted.empty()) the_threads->post(unposted);
    unposted.clear();
}

bool digest_ahead_result(int ticket, char (&text)[digest_text_size], int &error, bool &taken) {
    taken = false;
    if (ticket < 0 || static_cast<size_t>(ticket) >= tickets.size() || !tickets[static_cast<size_t>(ticket)])
        return false;
    std::shared_ptr<digest_job> job = std::move(tickets[static_cast<size_t>(ticket)]);
    if (!job->claimed.exchange(true)) {
        // No thread has begun it: the walk's own work now.
        job->dir.reset();
        return false;
    }
    the_threads->wait_ready(*job);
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
    for (auto &job : tickets) {
        // A job a thread has begun finishes on its own and is let go there.
        if (job && !job->claimed.exchange(true)) job->dir.reset();
    }
    tickets.clear();
    unposted.clear();
}
