// Comparing pairs of files on the worker threads. In a directory the
// threads read ahead, they plan the pairs the comparison will read there
// themselves, so that the comparing runs ahead across directories as the
// reading does; in the directory the walk is in, read by the walk, they
// compare those the walk plans there the same way.
// A planned pair is only ever used for the very pair the walk resolves (the
// same two entries of the same two listings read ahead), so planning one
// the walk does not want costs work, never a wrong result.
#include "platform/ahead/compare_ahead.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "dos_match.h"
#include "platform/ahead/ahead_workers.h"

namespace {

// Reads both files to their ends, as compare_contents does, and keeps what
// it would report of a file it could not open or read.
// Opens one side's file; where it cannot, notes which side and why.
std::unique_ptr<host_reader> open_side(host_directory &dir, const std::string &name, int side, ahead_outcome &out) {
    errno = 0;
    std::unique_ptr<host_reader> file = dir.open_reader(name.c_str());
    if (!file) {
        out.result = -1;
        out.open_failed = side;
        out.open_error = errno ? errno : EIO;
    }
    return file;
}

void compare_by_readers(compare_job &job, char *block_1, char *block_2, const job_stop &stop) {
    ahead_outcome &out = job.outcome;
    std::unique_ptr<host_reader> file_1 = open_side(*job.dir_1, job.name_1, 1, out);
    if (!file_1) return;
    std::unique_ptr<host_reader> file_2 = open_side(*job.dir_2, job.name_2, 2, out);
    if (!file_2) return;
    for (;;) {
        long read_1 = file_1->read(block_1, large_block);
        if (read_1 < 0) out.read_error = errno;
        long read_2 = file_2->read(block_2, large_block);
        if (read_2 < 0) out.read_error = errno;
        out.read_failed_1 = read_1 < 0;
        out.read_failed_2 = read_2 < 0;
        if (read_1 < 0 || read_2 < 0 || read_1 != read_2 ||
            std::memcmp(block_1, block_2, static_cast<size_t>(read_1)) != 0) {
            out.result = 1;
            return;
        }
        if (static_cast<size_t>(read_1) < large_block) break;
        // A big pair takes seconds: a run that ends meanwhile does not
        // wait for it.
        if (stop.now()) {
            out = ahead_outcome{};
            out.not_compared = true;
            return;
        }
    }
    out.result = 0;
}

// A file of a listing read ahead as the walk's search will return it for
// the "*.*" of every directory below a root (see find_next): must agree
// with it. Only files: a pair with a link the walk compares itself.
bool searched_file(const dir_listing &listing, size_t i) {
    const host_entry &info = listing.info[i];
    if (hidden_entry(listing, i) || info.kind != host_kind::file) return false;
    return plat.long_names ? long_wild_match(listing.names[i].c_str(), "*.*") == 0
                           : wild_match(listing.dos[i].data(), "*.*") == 0;
}

// The entry as the rule sees it, with its DOS time stamp when the rule
// looks at it: as the thread that read the listing converted it, or
// converted here.
rule_file rule_file_of(const dir_listing &listing, size_t i, bool stamps) {
    const host_entry &info = listing.info[i];
    rule_file file{time_stamp{info.mtime, 0, 0}, info.size, false, listing.dos[i].data(), listing.names[i].c_str()};
    if (!stamps) return file;
    if (i < listing.dos_stamps.size()) {
        file.stamp.date = static_cast<uint16_t>(listing.dos_stamps[i] >> 16);
        file.stamp.time = static_cast<uint16_t>(listing.dos_stamps[i]);
    } else {
        dos_time_of(info.mtime, file.stamp.date, file.stamp.time);
    }
    return file;
}

// Compares the pair of a job into its outcome, as compare_contents would
// compare the files; a pair that found no open file to spare comes out not
// compared.
void compare_files(compare_job &job, char *block_1, char *block_2, const job_stop &stop) {
    compare_by_readers(job, block_1, block_2, stop);
    // Out of open files, maybe for those the threads hold: the walk opens
    // the pair again itself, as it would have on one thread.
    const int error = job.outcome.open_error;
    if (job.outcome.open_failed && (error == EMFILE || error == ENFILE)) job.outcome.not_compared = true;
}

}  // namespace

void run_job(compare_job &job, char *&block_1, char *&block_2, job_stop stop) {
    if (!block_1) {
        block_1 = static_cast<char *>(alloc_pages(large_block));
        block_2 = static_cast<char *>(alloc_pages(large_block));
    }
    // Memory a worker cannot get (its blocks, a reader) must not change
    // the report: the pair comes out not compared, and the walk compares
    // it itself, as a run on one thread would.
    bool done = false;
    if (block_1 && block_2) {
        try {
            compare_files(job, block_1, block_2, stop);
            done = true;
        } catch (const std::bad_alloc &) {
        }
    }
    if (!done) {
        job.outcome = ahead_outcome{};
        job.outcome.not_compared = true;
    }
    job.dir_1.reset();
    job.dir_2.reset();
    job.ready.store(true);
}

void abandon(compare_job &job) {
    if (job.claimed.exchange(true)) return;
    job.abandoned = true;
    job.dir_1.reset();
    job.dir_2.reset();
}

// Which pairs: those the walk's own rule says it reads. A pair planned that
// the walk does not compare costs work; one it compares unplanned, its own
// time.
std::shared_ptr<compare_batch> plan_pairs(const contents_rule &rule, const std::shared_ptr<host_directory> &dir_1,
                                          const std::shared_ptr<dir_listing> &one,
                                          const std::shared_ptr<host_directory> &dir_2,
                                          const std::shared_ptr<dir_listing> &two) {
    if (!dir_1 || !dir_2 || !one || !two || !one->readable || !two->readable || !one->have_info || !two->have_info)
        return nullptr;
    const bool stamps = rule.same_time || rule.stamps;
    auto planned = std::make_shared<planned_pairs>();
    auto batch = std::make_shared<compare_batch>();
    // Both listings are in byte order: the walk pairs equal names first,
    // and only those are planned (a pair it makes by ignoring case it
    // compares itself).
    size_t j = 0;
    for (size_t i = 0; i < one->names.size(); ++i) {
        const std::string &name = one->names[i];
        while (j < two->names.size() && two->names[j] < name) ++j;
        if (j == two->names.size()) break;
        if (two->names[j] != name || !searched_file(*one, i) || !searched_file(*two, j)) continue;
        const host_entry &info_1 = one->info[i];
        const host_entry &info_2 = two->info[j];
        // One host file under both names is equal unread (the walk knows).
        if (info_1.device == info_2.device && info_1.inode == info_2.inode) continue;
        if (!rule.reads(rule_file_of(*one, i, stamps), rule_file_of(*two, j, stamps))) continue;
        auto job = std::make_shared<compare_job>();
        job->dir_1 = dir_1;
        job->dir_2 = dir_2;
        job->name_1 = name;
        job->name_2 = two->names[j];
        planned->pairs.push_back({static_cast<int>(i), static_cast<int>(j), job});
        batch->jobs.push_back(std::move(job));
    }
    if (batch->jobs.empty()) return nullptr;
    planned->partner = two;
    one->pairs = std::move(planned);
    return batch;
}

std::shared_ptr<compare_job> planned_job(const file_to_read &one, const file_to_read &two) {
    if (!one.listing || !one.listing->pairs || !two.listing || one.index < 0) return nullptr;
    const planned_pairs &planned = *one.listing->pairs;
    if (planned.partner.lock() != two.listing) return nullptr;
    auto at = std::lower_bound(planned.pairs.begin(), planned.pairs.end(), one.index,
                               [](const planned_pairs::planned &p, int index) { return p.index_1 < index; });
    if (at == planned.pairs.end() || at->index_1 != one.index || at->index_2 != two.index || at->job->abandoned)
        return nullptr;
    return at->job;
}

void compare_here_ahead(const char *path_1, const char *path_2, const contents_rule &rule) {
    workers *w = workers_now();
    if (!w || w->idle()) return;
    file_to_read one, two;
    if (!resolve_for_reading(path_1, one) || !resolve_for_reading(path_2, two) || !one.listing) return;
    // Read ahead, the directory had its pairs planned already.
    if (one.listing->pairs) return;
    if (std::shared_ptr<compare_batch> batch = plan_pairs(rule, one.dir, one.listing, two.dir, two.listing))
        w->post(std::move(batch));
}

ahead_outcome compared_ahead(const file_to_read &one, const file_to_read &two) {
    ahead_outcome none;
    none.not_compared = true;
    if (!workers_running() || walking_alone()) return none;
    std::shared_ptr<compare_job> job = planned_job(one, two);
    if (!job) return none;
    // Nobody has begun it: compared here rather than waited for.
    if (!job->claimed.exchange(true)) {
        job->dir_1.reset();
        job->dir_2.reset();
        return none;
    }
    wait_compared(*job);
    return job->outcome;
}
