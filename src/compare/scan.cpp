// Reading one directory into a file list, and the two name routines that the
// whole program uses for 8.3 names. Both routines read a name character by
// character under the Shift-JIS rule: a lead byte and the byte after it are
// one character, so a second byte that happens to equal "." or "*" is never
// taken for one.
#include <algorithm>
#include <cstring>
#include <string>

#include "compare.h"
#include "run_end.h"
#include "run_state.h"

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

namespace {

const char *pattern_text(const name_pattern &p) { return p; }
const char *pattern_text(const std::string &p) { return p.c_str(); }

// Whether any of the patterns [first, end) matches the name.
template <typename Pattern>
bool any_matches(const char *name, const Pattern *first, const Pattern *end) {
    for (const Pattern *p = first; p != end; ++p) {
        const char *pattern = pattern_text(*p);
        if ((plat.long_names ? long_wild_match(name, pattern) : wild_match(name, pattern)) == 0) return true;
    }
    return false;
}

// The one rule of file_selected, over the walk's tables or a copy of them.
template <typename Pattern>
bool selected_by(const char *name, const Pattern *def, const Pattern *def_end, const Pattern *skp,
                 const Pattern *skp_end, const time_stamp *org, unsigned flags, const time_stamp &stamp) {
    if (def != def_end && !any_matches(name, def, def_end)) return false;
    if (any_matches(name, skp, skp_end)) return false;
    // The program's own listings and report never come back from the
    // search (the host layer knows them as files): a file that only bears
    // one of their names is compared as any other.
    if (org) {
        bool newer = stamp_order(stamp, *org) > 0;
        if (newer && (flags & flag_old)) return false;
        if (!newer && (flags & flag_new)) return false;
    }
    return true;
}

class file_selection final : public file_filter {
public:
    file_selection() {
        for (int k = cmp.def_first; k < cmp.def_end; ++k) def_.emplace_back(cmp.name_table[k]);
        for (int k = cmp.skp_first; k < cmp.skp_end; ++k) skp_.emplace_back(cmp.name_table[k]);
        have_org_ = run.org_date != 0;
        org_ = time_stamp{run.org_mtime, run.org_date, run.org_time};
        flags_ = settings.flag_word;
    }

    bool keeps(const char *dos_name, const char *host_name, const time_stamp &stamp) const override {
        return selected_by(shown_name(dos_name, host_name), def_.data(), def_.data() + def_.size(), skp_.data(),
                           skp_.data() + skp_.size(), have_org_ ? &org_ : nullptr, flags_, stamp);
    }

private:
    std::vector<std::string> def_, skp_;
    bool have_org_;
    time_stamp org_;
    unsigned flags_;
};

}  // namespace

bool file_selected(const char *dos_name, const char *host_name, const time_stamp &stamp) {
    const time_stamp org{run.org_mtime, run.org_date, run.org_time};
    const name_pattern *table = cmp.name_table;
    return selected_by(shown_name(dos_name, host_name), table + cmp.def_first, table + cmp.def_end,
                       table + cmp.skp_first, table + cmp.skp_end, run.org_date != 0 ? &org : nullptr,
                       settings.flag_word, stamp);
}

std::shared_ptr<const file_filter> file_selection_now() { return std::make_shared<file_selection>(); }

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
        if (plat.out_of_reach) fail(5, "%s: %s\n", host_error_text(plat.search_error), message_path(directory).c_str());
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
    return first < end && any_matches(name, cmp.name_table + first, cmp.name_table + end) ? 0 : 1;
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
    // the search returned them. The search returns most directories in this
    // order already: one look then, and no buffer for the merge (the order
    // is a total one, so a sorted list is what the sort would give).
    auto less = [entries](uint32_t left, uint32_t right) {
        return name_compare(sort_name(entries[left]), sort_name(entries[right])) < 0;
    };
    if (std::is_sorted(index, index + count, less)) return;
    std::stable_sort(index, index + count, less);
}
