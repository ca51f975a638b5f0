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

#include "platform/ahead/digest_pool.h"

#include "platform/ahead/ahead_workers.h"
#include "platform/dos/dos_layer.h"
#include "platform/hosts/host.h"
#include "platform/hosts/host_digest.h"

namespace {

using digest_pool::digest_batch;
using digest_pool::digest_threads;
using digest_pool::digest_job;
using digest_pool::job_claimed;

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
