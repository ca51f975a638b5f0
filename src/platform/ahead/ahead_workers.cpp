// Starting and stopping the worker threads that read and compare ahead of
// the walk (read_ahead.cpp), and the walk's few calls to them: the start
// policy (how many, and whether they pay at all) is here alone.
#include "platform/ahead/ahead_workers.h"

#include <algorithm>
#include <thread>

#include "platform/ahead/read_ahead.h"

namespace {

workers *the_workers = nullptr;

// What the DOS layer asks of the threads while they run.
const listings_ahead answers{take_read_ahead, give_back_read_ahead};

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
