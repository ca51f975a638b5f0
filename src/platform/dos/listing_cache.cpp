// The listing cache and the lookup of a name in a listing.
#include "platform/dos/listing_cache.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform.h"
#include "platform/dos/dos_layer.h"

namespace {

constexpr size_t listing_slots = 16;

std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    for (char &ch : lower)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return lower;
}

// Sorts a directory's names in byte order, as comparing the strings would,
// by their first eight bytes taken as one number: the names of a directory
// nearly always differ there, and comparing each pair of strings in full
// cost more than the rest of the sort. Only names equal that far are
// compared in full (a name shorter than eight bytes is padded with zero
// bytes, which sort first as its end would).
void sort_names(std::vector<std::string> &names) {
    const size_t n = names.size();
    if (n < 2) return;
    struct keyed {
        uint64_t key;
        size_t at;
    };
    std::vector<keyed> order(n);
    for (size_t i = 0; i < n; ++i) {
        const std::string &name = names[i];
        const size_t bytes = std::min<size_t>(name.size(), 8);
        uint64_t key = 0;
        for (size_t k = 0; k < bytes; ++k) key |= uint64_t{static_cast<unsigned char>(name[k])} << (56 - 8 * k);
        order[i] = {key, i};
    }
    std::sort(order.begin(), order.end(), [&names](const keyed &a, const keyed &b) {
        if (a.key != b.key) return a.key < b.key;
        return names[a.at] < names[b.at];
    });
    std::vector<std::string> sorted;
    sorted.reserve(n);
    for (const keyed &k : order) sorted.push_back(std::move(names[k.at]));
    names.swap(sorted);
}

}  // namespace

bool stat_entry(host_directory &dir, const char *name, host_entry &entry) {
    ++plat.stat_calls;
    return dir.stat(name, entry);
}

std::shared_ptr<dir_listing> listing_cache::find(const std::string &host) {
    for (auto &listing : slots_) {
        if (listing->host == host) {
            touch(*listing);
            return listing;
        }
    }
    return nullptr;
}

void listing_cache::store(const std::shared_ptr<dir_listing> &listing) {
    touch(*listing);
    size_t victim = slots_.size();
    for (size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i]->host == listing->host) {
            victim = i;
            break;
        }
        if (slots_.size() >= listing_slots && (victim == slots_.size() || slots_[i]->used < slots_[victim]->used))
            victim = i;
    }
    listing->cached = true;
    if (victim == slots_.size()) {
        slots_.push_back(listing);
    } else {
        // Closing its directory and freeing what the threads allocated
        // for it cost the walk's thread more than handing it on.
        std::shared_ptr<dir_listing> old = std::move(slots_[victim]);
        std::shared_ptr<host_directory> dir = std::move(old->dir);
        std::shared_ptr<planned_pairs> pairs = std::move(old->pairs);
        old->release();
        slots_[victim] = listing;
        let_go_later(std::move(dir));
        let_go_later(std::move(pairs));
        let_go_later(std::move(old));
    }
}

void listing_cache::clear() {
    for (auto &listing : slots_) listing->release();
    slots_.clear();
}

// A name that does not stat (a dangling link, or gone since) is a system
// entry: never returned.
void stat_entries(dir_listing &listing, host_directory &dir) {
    listing.info.assign(listing.names.size(), host_entry{});
    listing.dos_stamps.clear();
    for (size_t i = 0; i < listing.names.size(); ++i) {
        host_entry entry;
        if (dir.stat(listing.names[i].c_str(), entry)) listing.info[i] = entry;
    }
    listing.have_info = true;
}

void make_dos_stamps(dir_listing &listing) {
    listing.dos_stamps.resize(listing.info.size());
    for (size_t i = 0; i < listing.info.size(); ++i) {
        uint16_t date, time;
        dos_time_of(listing.info[i].mtime, date, time);
        listing.dos_stamps[i] = static_cast<uint32_t>(date) << 16 | time;
    }
}

void fill_info(dir_listing &listing, host_directory &dir) {
    plat.stat_calls += static_cast<long>(listing.names.size());
    stat_entries(listing, dir);
}

std::shared_ptr<dir_listing> read_directory(host_directory &dir, const std::string &host, bool with_info) {
    auto listing = std::make_shared<dir_listing>();
    listing->host = host;
    if (dir.read_names(listing->names)) {
        listing->readable = true;
        sort_names(listing->names);
        std::vector<std::string_view> sorted(listing->names.begin(), listing->names.end());
        assign_short_names(sorted, listing->dos, listing->by_dos);
        if (with_info) stat_entries(*listing, dir);
    } else {
        listing->read_error = errno ? errno : EIO;
        listing->names.clear();
    }
    return listing;
}

std::shared_ptr<dir_listing> read_listing(listing_cache &cache, const std::shared_ptr<host_directory> &dir,
                                          const std::string &host, bool with_info) {
    ++plat.dir_reads;
    std::shared_ptr<dir_listing> listing = read_directory(*dir, host, false);
    if (listing->readable) {
        listing->dir = dir;
        if (with_info) fill_info(*listing, *dir);
    }
    cache.store(listing);
    return listing;
}

void adopt_listing(listing_cache &cache, const std::shared_ptr<dir_listing> &listing,
                   const std::shared_ptr<host_directory> &dir) {
    if (listing->readable) listing->dir = dir;
    cache.store(listing);
}

bool hidden_entry(const dir_listing &listing, size_t i) {
    return (listing.names[i][0] == '.' && !plat.long_names) || listing.info[i].hidden;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

bool same_name(const short_name &dos, std::string_view name) {
    return name.size() < dos.size() && std::memcmp(dos.data(), name.data(), name.size()) == 0 && dos[name.size()] == 0;
}

int find_name(dir_listing &listing, std::string_view component) {
    bool fits = component.size() < sizeof(short_name);
    // The common case, a path the program built of 8.3 names, needs no
    // map of host names: a component that is one of the 8.3 names is a
    // valid DOS name in upper case, so a host name spelt exactly so would
    // be clean and took that 8.3 name itself (no name before it in byte
    // order upper-cases to it).
    if (fits) {
        int dos = listing.by_dos.find(listing.dos, component);
        if (dos >= 0) return dos;
    }
    if (!listing.have_maps) {
        listing.have_maps = true;
        listing.by_name.reserve(listing.names.size());
        for (size_t i = 0; i < listing.names.size(); ++i) {
            listing.by_name.emplace(std::string_view(listing.names[i]), static_cast<int>(i));
            listing.by_folded.emplace(ascii_lower(listing.names[i]), static_cast<int>(i));
        }
    }
    auto exact = listing.by_name.find(component);
    if (exact != listing.by_name.end()) return exact->second;
    if (fits) {
        int dos = listing.by_dos.find(listing.dos, dos_upper(component));
        if (dos >= 0) return dos;
    }
    auto folded = listing.by_folded.find(ascii_lower(component));
    if (folded != listing.by_folded.end()) return folded->second;
    return -1;
}
