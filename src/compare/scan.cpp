// Reading one directory into a file list, and the two name routines that the
// whole program uses for 8.3 names. Both routines read a name character by
// character under the Shift-JIS rule: a lead byte and the byte after it are
// one character, so a second byte that happens to equal "." or "*" is never
// taken for one.
#include <algorithm>
#include <cstring>
#include <string>

#include "compare.h"
#include "run.h"

namespace {

// The directory a search pattern reads, as the report's drive and directory
// fields show it: the pattern without its wildcard, final backslash kept.
void pattern_directory(const char *pattern, char (&directory)[long_path_size]) {
    size_t length = strnlen(pattern, long_path_size - 1);
    memcpy(directory, pattern, length);
    directory[length] = 0;
    size_t cut = length;
    while (cut > 0 && directory[cut - 1] != '\\' && directory[cut - 1] != '/' && directory[cut - 1] != ':')
        --cut;
    directory[cut] = 0;
}

// Whether the name filters and the reference time stamp keep a search
// result. Directories answer only to skp_dir: the other lists are about
// files, and a directory dropped by them would never be walked.
bool passes_filters(const find_record &record) {
    if (!(record.attributes & attr_directory))
        return file_selected(record.name, record.host_name, time_stamp{record.mtime, record.date, record.time});
    // With long names the lists match the host's own name.
    return match_range(shown_name(record.name, record.host_name), cmp.skd_first, cmp.skd_end) != 0;
}

}  // namespace

bool file_selected(const char *dos_name, const char *host_name, const time_stamp &stamp) {
    const char *name = shown_name(dos_name, host_name);
    if (cmp.def_first != cmp.def_end && match_range(name, cmp.def_first, cmp.def_end) != 0) return false;
    if (match_range(name, cmp.skp_first, cmp.skp_end) == 0) return false;
    // The program's own listings and report never come back from the
    // search (the host layer knows them as files): a file that only bears
    // one of their names is compared as any other.
    if (run.org_date != 0) {
        bool newer = stamp_order(stamp, time_stamp{run.org_mtime, run.org_date, run.org_time}) > 0;
        if (newer && (settings.flag_word & flag_old)) return false;
        if (!newer && (settings.flag_word & flag_new)) return false;
    }
    return true;
}

int scan_directory(const char *path, file_entry *entries, unsigned attributes, int max_file, name_pool *pool,
                   const list_growth *grow) {
    int stored = 0;
    if (pool) pool->clear();
    find_record record;
    std::string normal;
    // Every result is examined, so nothing beyond the limit is ever left
    // out unnoticed: a record that passes and finds no room ends the run.
    // Nor is a directory that is there but cannot be read taken for empty:
    // one the user may not read is told of and the walk goes on; one that
    // lies deeper than the descriptors the host allows ends the run, as
    // the rest of the walk would meet the same limit on one side and
    // not on the other. One that is not there at all is the other side's
    // news: a directory only in dir_1, or a dir_2 that does not exist yet.
    bool found = find_first(path, attributes, record);
    cmp.scan_unreadable = false;
    if (!found && plat.search_error && !error_is_missing(plat.search_error)) {
        cmp.scan_unreadable = true;
        char directory[long_path_size];
        pattern_directory(path, directory);
        if (plat.out_of_reach) fail(5, "%s: %s\n", host_error_text(plat.search_error), directory);
        report_unreadable(directory, plat.search_error);
    }
    for (; found; found = find_next(record)) {
        if (!passes_filters(record)) continue;
        // With long names a full list grows instead.
        if (stored >= max_file && grow && *grow) entries = (*grow)(stored, max_file);
        if (stored >= max_file) {
            char directory[long_path_size];
            pattern_directory(path, directory);
            fail_at_view_limit("Too many files in %s\n", directory);
        }
        file_entry &entry = entries[stored++];
        entry.attributes = record.attributes & (attr_directory | attr_link);
        entry.time = record.time;
        entry.date = record.date;
        entry.mtime = record.mtime;
        entry.size = record.size;
        memcpy(entry.name, record.name, sizeof entry.name);
        entry.name[sizeof entry.name - 1] = 0;
        entry.host = pool && record.host_name ? pool->keep(record.host_name) : nullptr;
        entry.nfc = nullptr;
        if (entry.host && plat.nfc && plat.long_names && nfc_form(entry.host, normal)) entry.nfc = pool->keep(normal);
    }
    return stored;
}

void name_pool::clear() {
    for (auto &block : blocks_) block.clear();
    current_ = 0;
}

const char *name_pool::keep(std::string_view text) {
    constexpr size_t block_size = 65536;
    const size_t need = text.size() + 1;
    while (current_ < blocks_.size() && blocks_[current_].capacity() - blocks_[current_].size() < need) ++current_;
    if (current_ == blocks_.size()) {
        blocks_.emplace_back();
        blocks_.back().reserve(std::max(block_size, need));
    }
    // Within its capacity a block never moves, so earlier names stay put.
    std::vector<char> &block = blocks_[current_];
    const char *kept = block.data() + block.size();
    block.insert(block.end(), text.begin(), text.end());
    block.push_back(0);
    return kept;
}

int match_range(const char *name, int first, int end) {
    const bool long_names = plat.long_names;
    for (int k = first; k < end; ++k)
        if ((long_names ? long_wild_match(name, cmp.name_table[k]) : wild_match(name, cmp.name_table[k])) == 0)
            return 0;
    return 1;
}

void build_index(const file_entry *entries, uint32_t *index, int &count) {
    int used = 0;
    for (int position = 0; position < count; ++position)
        if (entries[position].name[0]) index[used++] = static_cast<uint32_t>(position);
    count = used;
}

// The name a record sorts by: with nfc its NFC form.
const char *sort_name(const file_entry &entry) { return entry.nfc ? entry.nfc : entry_name(entry); }

void sort_index(const file_entry *entries, uint32_t *index, int count) {
    if (count < 2) return;
    // Only the positions move; a stable sort keeps equal names in the order
    // the search returned them.
    std::stable_sort(index, index + count, [entries](uint32_t left, uint32_t right) {
        return name_compare(sort_name(entries[left]), sort_name(entries[right])) < 0;
    });
}
