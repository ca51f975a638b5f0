// Comparing the contents of pairs of files on the worker threads: the jobs,
// planned in the listings of the directories the threads read ahead (and
// of the one the walk is in, when it asks). Private to the read-ahead.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform.h"
#include "platform/dos/dos_layer.h"

struct compare_job {
    std::shared_ptr<host_directory> dir_1, dir_2;  // let go once compared
    std::string name_1, name_2;
    std::atomic<bool> claimed{false};  // a thread is comparing it, or has
    std::atomic<bool> ready{false};    // compared: the outcome may be read
    ahead_outcome outcome;
    // The walk's thread's own: given up unbegun (its directories let go),
    // it is begun by nobody.
    bool abandoned = false;
};

// The comparisons of one directory, taken one by one by whichever thread
// comes next, with no lock.
struct compare_batch {
    std::vector<std::shared_ptr<compare_job>> jobs;
    std::atomic<size_t> next{0};
    std::atomic<bool> dropped{false};  // the walk has gone past them
};

// The pairs planned in a directory read ahead, kept with its dir_1
// listing: each file's place there, its namesake's place in the dir_2
// listing `partner`, and the job.
struct planned_pairs {
    struct planned {
        int index_1, index_2;
        std::shared_ptr<compare_job> job;
    };
    std::weak_ptr<dir_listing> partner;
    std::vector<planned> pairs;  // in ascending order of index_1
};

/// What stops a worker's comparison between two blocks: the run ends, or
/// the walk has gone past the pair's directory. None for the walk's own.
struct job_stop {
    const std::atomic<bool> *quitting = nullptr;
    const std::atomic<bool> *dropped = nullptr;
    bool now() const {
        return (quitting && quitting->load(std::memory_order_relaxed)) ||
               (dropped && dropped->load(std::memory_order_relaxed));
    }
};

/// Compares a job the caller has claimed, in its blocks (made on the
/// first job), lets go of its directories and marks it ready. A job
/// stopped part way comes out not compared: whoever still wants it
/// compares the pair itself.
void run_job(compare_job &job, char *&block_1, char *&block_2, job_stop stop = {});

/// Gives up a job nobody has begun, and lets go of its directories. The
/// walk's thread only.
void abandon(compare_job &job);

/// On a worker: the pairs of a directory read ahead, with its namesake in
/// dir_2, that `rule` says the comparison will read; kept with `one` (its
/// `pairs`) and returned as a batch (null when there are none).
std::shared_ptr<compare_batch> plan_pairs(const contents_rule &rule, const std::shared_ptr<host_directory> &dir_1,
                                          const std::shared_ptr<dir_listing> &one,
                                          const std::shared_ptr<host_directory> &dir_2,
                                          const std::shared_ptr<dir_listing> &two);

/// The job planned for the pair of two files as the walk resolved them,
/// when the threads planned that very pair; null otherwise.
std::shared_ptr<compare_job> planned_job(const file_to_read &one, const file_to_read &two);

/// Waits for a job a worker has claimed to be compared.
void wait_compared(const compare_job &job);
