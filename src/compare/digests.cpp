// The digests of the files of the directory being compared: read once
// each, on the walk's own thread or taken from the digest threads that
// were handed the file before.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "compare.h"
#include "level.h"
#include "run_end.h"
#include "run_state.h"
#include "script.h"

namespace {

// The digests of the directory being compared, by record and side, once
// known, so that a file is read once however often a script asks for its
// digest. A record of the directory's list has a slot by its place there
// (a number a directory marks them with, so that forgetting them is no
// walk over them and a digest no allocation); any other record, one by
// its address.
struct digest_slot {
    uint32_t directory = 0;
    char text[digest_text_size] = {};
};
class known_digests {
public:
    explicit known_digests(const file_list &list) : list_(list) {}
    // The slot of a record, and whether it holds its digest.
    digest_slot &of(const file_entry &record, bool &known) {
        digest_slot *slot;
        if (&record >= list_.entries && &record < list_.entries + list_.count) {
            const size_t at = static_cast<size_t>(&record - list_.entries);
            if (at >= slots_.size()) slots_.resize(std::max(at + 1, 2 * slots_.size()));
            slot = &slots_[at];
        } else {
            slot = &others_[&record];
        }
        known = slot->directory == directory_;
        return *slot;
    }
    void know(digest_slot &slot, const char *text) {
        slot.directory = directory_;
        std::snprintf(slot.text, sizeof slot.text, "%s", text);
    }
    void forget(const file_entry &record) {
        bool known = false;
        of(record, known).directory = 0;
        others_.erase(&record);
    }
    void forget_all() {
        if (++directory_ == 0) {
            for (digest_slot &slot : slots_) slot.directory = 0;
            directory_ = 1;
        }
        others_.clear();
    }

private:
    const file_list &list_;
    uint32_t directory_ = 1;
    std::vector<digest_slot> slots_;
    std::unordered_map<const file_entry *, digest_slot> others_;
};
known_digests digests_1(cmp.list_1), digests_2(cmp.list_2);

known_digests &digests_of(int side) { return side == 1 ? digests_1 : digests_2; }

// The digests handed to the threads and not yet taken, by the file's path,
// with the number of the directory of the walk they were handed for: the
// one being compared, and the one the walk comes to next. The paths are
// kept end to end in one string and found through a table of their places
// (open addressing): handing a file over and taking its digest allocate
// nothing as a rule, which the walk would pay for at every file.
class handed_files {
public:
    bool empty() const { return live_ == 0; }

    // The place of a path still handed, or -1.
    long find(std::string_view path) const {
        if (table_.empty()) return -1;
        const size_t hash = std::hash<std::string_view>{}(path);
        const size_t mask = table_.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            const uint32_t at = table_[i];
            if (!at) return -1;
            const entry &e = entries_[at - 1];
            if (e.live && e.hash == hash && path_of(e) == path) return static_cast<long>(at - 1);
        }
    }

    void add(std::string_view path, int ticket, int dir_number) {
        if (2 * (entries_.size() + 1) > table_.size()) grow();
        entries_.push_back({std::hash<std::string_view>{}(path), paths_.size(), path.size(), ticket, dir_number, true});
        paths_.append(path);
        place(entries_.size() - 1);
        ++live_;
    }

    // Takes a path's ticket; it is no longer handed.
    int take(long at) {
        entry &e = entries_[static_cast<size_t>(at)];
        e.live = false;
        --live_;
        return e.ticket;
    }

    // Gives up (through `cancel`) every ticket handed for a directory
    // before `dir_number`, and lets go of what is no longer handed.
    template <typename Cancel>
    void drop_before(int dir_number, Cancel cancel) {
        if (entries_.empty()) return;
        kept_.clear();
        kept_paths_.clear();
        for (entry &e : entries_) {
            if (!e.live) continue;
            if (e.dir_number < dir_number) {
                cancel(e.ticket);
                continue;
            }
            kept_.push_back(e);
            kept_.back().offset = kept_paths_.size();
            kept_paths_.append(path_of(e));
        }
        entries_.swap(kept_);
        paths_.swap(kept_paths_);
        live_ = entries_.size();
        // A table grown for a wide directory shrinks again: it is cleared
        // at every directory.
        size_t size = 64;
        while (size < 2 * (entries_.size() + 1)) size *= 2;
        if (table_.size() > 4 * size) table_.resize(size);
        std::fill(table_.begin(), table_.end(), 0);
        for (size_t k = 0; k < entries_.size(); ++k) place(k);
    }

    void clear() {
        entries_.clear();
        paths_.clear();
        table_.clear();
        live_ = 0;
    }

private:
    struct entry {
        size_t hash;
        size_t offset, length;
        int ticket;
        int dir_number;
        bool live;
    };

    std::string_view path_of(const entry &e) const { return std::string_view(paths_).substr(e.offset, e.length); }

    void place(size_t k) {
        const size_t mask = table_.size() - 1;
        size_t i = entries_[k].hash & mask;
        while (table_[i]) i = (i + 1) & mask;
        table_[i] = static_cast<uint32_t>(k + 1);
    }

    void grow() {
        table_.assign(std::max<size_t>(64, 2 * table_.size()), 0);
        for (size_t k = 0; k < entries_.size(); ++k)
            if (entries_[k].live) place(k);
    }

    std::vector<entry> entries_, kept_;
    std::string paths_, kept_paths_;
    std::vector<uint32_t> table_;  // places + 1; 0 is free
    size_t live_ = 0;
};
handed_files handed_digests;

void record_path(int side, const file_entry &record, char (&path)[long_path_size]) {
    file_path(path, side == 1 ? cmp.drive_1 : cmp.drive_2, side == 1 ? cmp.dir_part_1 : cmp.dir_part_2,
              entry_name(record));
}

}  // namespace

void forget_digests() {
    digests_1.forget_all();
    digests_2.forget_all();
    handed_digests.drop_before(cmp.dir_number, [](int ticket) { cancel_digest_ahead(ticket); });
}

void forget_all_digests() {
    digests_1.forget_all();
    digests_2.forget_all();
    handed_digests.clear();
    forget_digests_ahead();
}

namespace {

// `hand` hands the file over and gives its ticket.
template <typename Hand>
bool handed_for_later(const char *path, int dir_number, Hand hand) {
    if (handed_digests.find(path) >= 0) return true;
    int ticket = hand();
    if (ticket < 0) return false;
    handed_digests.add(path, ticket, dir_number);
    return true;
}

}  // namespace

bool digest_name_for_later(const char *drive, const char *dir_part, const char *name, const char *host_name,
                           int dir_number) {
    if (settings.digest == digest_kind::none) return false;
    char path[long_path_size];
    if (!join_file_path(path, drive, dir_part, name)) return false;
    // The directory, resolved once for its files: the path up to the name.
    return handed_for_later(path, dir_number, [&] {
        char dir_path[long_path_size];
        const size_t length = std::strlen(drive) + std::strlen(dir_part);
        std::memcpy(dir_path, path, length);
        dir_path[length] = 0;
        return digest_ahead_in(dir_path, host_name, settings.digest);
    });
}

bool digest_for_later(int side, const file_entry &record) {
    if (settings.digest == digest_kind::none || !record.name[0]) return false;
    char path[long_path_size];
    // A path too long is left to record_digest, which ends the run where it
    // comes to the record.
    if (!join_file_path(path, side == 1 ? cmp.drive_1 : cmp.drive_2, side == 1 ? cmp.dir_part_1 : cmp.dir_part_2,
                        entry_name(record)))
        return false;
    return handed_for_later(path, cmp.dir_number, [&] { return digest_ahead(path, settings.digest); });
}

bool record_file_path(int side, const file_entry &record, char (&path)[long_path_size]) {
    return join_file_path(path, side == 1 ? cmp.drive_1 : cmp.drive_2, side == 1 ? cmp.dir_part_1 : cmp.dir_part_2,
                          entry_name(record));
}

void know_record_digest(int side, const file_entry &record, const char *text) {
    bool known = false;
    known_digests &digests = digests_of(side);
    digests.know(digests.of(record, known), text);
}

void forget_record_digest(int side, const file_entry &record) { digests_of(side).forget(record); }

bool own_file_digest(const char *path, char (&text)[digest_text_size], int &error) {
    // A block buffer serves when there is no room for the walk's block.
    void *block = walk_digest_block();
    return block ? file_digest(path, settings.digest, block, large_block, text, error)
                 : file_digest(path, settings.digest, run.block_buffer_1, settings.buffer_size, text, error);
}

void record_digest(int side, const file_entry &record, char (&text)[digest_text_size]) {
    text[0] = 0;
    if (settings.digest == digest_kind::none || !record.name[0]) return;
    bool known = false;
    known_digests &digests = digests_of(side);
    digest_slot &slot = digests.of(record, known);
    if (known) {
        std::memcpy(text, slot.text, sizeof text);
        return;
    }
    char (&path)[long_path_size] = side == 1 ? cmp.full_path_1 : cmp.full_path_2;
    record_path(side, record, path);
    progress_tick();
    int error = 0;
    bool taken = false, read = false;
    if (!handed_digests.empty()) {
        const long handed = handed_digests.find(path);
        if (handed >= 0) read = digest_ahead_result(handed_digests.take(handed), text, error, taken);
    }
    if (!taken) read = own_file_digest(path, text, error);
    if (!read) {
        report_unreadable(path, error);
        std::snprintf(text, sizeof text, "-");
    }
    digests.know(slot, text);
}
