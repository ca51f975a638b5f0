// The content comparison of a pair of files of the same name, cached in the
// dir_1 record so that a pair is read at most once per directory.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <string>
#include <string_view>
#include <vector>

#include "compare.h"
#include "run_end.h"
#include "run_state.h"
#include "script.h"

namespace {

// Forms drive, directory part and the record's name in full_path. An 8.3
// name is split at its dot (never at the second byte of a double-byte
// character) and joined again, which drops the dot of a name without an
// extension; a long name is taken whole, as the host spells it. Plain
// copies: this runs for every pair compared.
// False, with nothing written, when the path does not fit.
bool join_file_path(char (&full_path)[long_path_size], const char *drive, const char *dir_part, const char *name) {
    size_t length = 0;
    size_t extension = 0;
    std::string encoded;
    if (plat.long_names) {
        length = strnlen(name, long_name_max);
        // The walk's own paths hold names encoded.
        if (name_has_escapes(std::string_view(name, length))) {
            encoded = encoded_name(std::string_view(name, length));
            name = encoded.c_str();
            length = encoded.size();
        }
    } else {
        const unsigned char *n = reinterpret_cast<const unsigned char *>(name);
        while (n[length] && n[length] != '.' && length < 12) length += is_lead_byte(n[length]) && n[length + 1] ? 2 : 1;
        if (length > 12) length = 12;
        extension = name[length] == '.' ? strnlen(name + length + 1, 3) : 0;
    }

    const size_t drive_length = strlen(drive), dir_length = strlen(dir_part);
    const size_t total = drive_length + dir_length + length + (extension ? 1 + extension : 0);
    if (total > static_cast<size_t>(path_limit())) return false;
    char *out = full_path;
    memcpy(out, drive, drive_length);
    out += drive_length;
    memcpy(out, dir_part, dir_length);
    out += dir_length;
    memcpy(out, name, length);
    out += length;
    if (extension) {
        *out++ = '.';
        memcpy(out, name + length + 1, extension);
        out += extension;
    }
    *out = 0;
    return true;
}

void file_path(char (&full_path)[long_path_size], const char *drive, const char *dir_part, const char *name) {
    if (!join_file_path(full_path, drive, dir_part, name)) {
        // A long name as the report would show it: one line.
        const std::string name_shown = plat.long_names ? encoded_name(name) : std::string(name);
        char shown[2 * long_path_size];
        snprintf(shown, sizeof shown, "%s%s%s", drive, dir_part, name_shown.c_str());
        fail(5, "Path too long: %s\n", message_path(shown).c_str());
    }
}

// Files larger than the block buffers are read in blocks of large_block
// of their own, made on the first big file and kept to the end of the run.

struct large_blocks {
    void *one = nullptr;
    void *two = nullptr;
    bool tried = false;
    ~large_blocks() {
        free_pages(one);
        free_pages(two);
    }
};
large_blocks large;

bool have_large_blocks() {
    if (!large.tried) {
        large.tried = true;
        large.one = alloc_pages(large_block);
        large.two = alloc_pages(large_block);
        if (!large.one || !large.two) {
            free_pages(large.one);
            free_pages(large.two);
            large.one = large.two = nullptr;
        }
    }
    return large.one != nullptr;
}

// The result of a pair compared ahead, told of as compare_contents tells
// of what it could not open or read.
int outcome_of(const ahead_outcome &outcome) {
    if (outcome.open_failed) {
        report_unreadable(outcome.open_failed == 1 ? cmp.full_path_1 : cmp.full_path_2, outcome.open_error);
        return -1;
    }
    if (outcome.read_failed_1) report_unreadable(cmp.full_path_1, outcome.read_error);
    if (outcome.read_failed_2) report_unreadable(cmp.full_path_2, outcome.read_error);
    return outcome.result;
}

}  // namespace

int content_differs(file_entry &record_1, const file_entry &record_2) {
    // A record without a name is the blank record of the head, sub and foot
    // scripts: there is no file to read, and the shared record must keep no
    // cache bit.
    if (!record_1.name[0] || !record_2.name[0]) return 0;
    progress_tick();
    if (!(record_1.attributes & (attr_same_contents | attr_different_contents))) {
        if (settings.digest != digest_kind::none) {
            // By digest: a file that could not be read ("-") differs.
            char digest_1[digest_text_size], digest_2[digest_text_size];
            record_digest(1, record_1, digest_1);
            record_digest(2, record_2, digest_2);
            bool same = digest_1[0] != '-' && std::strcmp(digest_1, digest_2) == 0;
            record_1.attributes |= same ? attr_same_contents : attr_different_contents;
            return record_1.attributes & attr_different_contents;
        }
        file_path(cmp.full_path_1, cmp.drive_1, cmp.dir_part_1, entry_name(record_1));
        file_path(cmp.full_path_2, cmp.drive_2, cmp.dir_part_2, entry_name(record_2));
        const ahead_outcome ahead = compared_ahead(cmp.full_path_1, cmp.full_path_2);
        int result = !ahead.not_compared ? outcome_of(ahead)
                                         : compare_contents(cmp.full_path_1, cmp.full_path_2, record_2.size);
        record_1.attributes |= result != 0 ? attr_different_contents : attr_same_contents;
    }
    return record_1.attributes & attr_different_contents;
}

void compare_directory_ahead(const file_entry &record_1, const file_entry &record_2) {
    char path_1[long_path_size], path_2[long_path_size];
    // A path too long is left to the comparison itself, which ends the run
    // where it comes to the pair.
    if (!join_file_path(path_1, cmp.drive_1, cmp.dir_part_1, entry_name(record_1)) ||
        !join_file_path(path_2, cmp.drive_2, cmp.dir_part_2, entry_name(record_2)))
        return;
    contents_rule rule = contents_rule_of(settings.flag_word);
    rule.selects = file_selection_now();
    compare_here_ahead(path_1, path_2, rule);
}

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

int compare_contents(const char *path_1, const char *path_2, int64_t size) {
    // One host file under both names (hard links, two paths to one file)
    // has the same contents: never read, not even once.
    if (same_file_pair(path_1, path_2)) return 0;
    // Both files are read to their ends whatever size the records say: a
    // file that grew, shrank or has a longer namesake is never "the same".
    // The size only chooses the blocks. A file that cannot be opened or
    // read counts as different, and is told of: "different" alone would
    // hide that nobody looked.
    FILE *file_1 = dos_open(path_1, "rb");
    if (!file_1) {
        report_unreadable(path_1, plat.open_error);
        return -1;
    }
    FILE *file_2 = dos_open(path_2, "rb");
    if (!file_2) {
        report_unreadable(path_2, plat.open_error);
        fclose(file_1);
        return -1;
    }

    size_t block = settings.buffer_size;
    void *buffer_1 = run.block_buffer_1;
    void *buffer_2 = run.block_buffer_2;
    if (size > static_cast<int64_t>(block) && have_large_blocks()) {
        block = large_block;
        buffer_1 = large.one;
        buffer_2 = large.two;
    }
    int result = 0;
    for (;;) {
        size_t read_1 = read_block(buffer_1, block, file_1);
        size_t read_2 = read_block(buffer_2, block, file_2);
        if (read_1 != read_2 || memcmp(buffer_1, buffer_2, read_1) != 0) {
            result = 1;
            break;
        }
        if (read_1 < block) break;
    }
    // A read that failed is no proof of equal contents.
    int error = errno;
    if (ferror(file_1)) report_unreadable(path_1, error);
    if (ferror(file_2)) report_unreadable(path_2, error);
    if (ferror(file_1) || ferror(file_2)) result = 1;
    fclose(file_1);
    fclose(file_2);
    return result;
}
