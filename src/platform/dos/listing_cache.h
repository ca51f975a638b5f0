// The listing cache: directories as read from the host, with their 8.3
// names, kept for the last few directories by host path. Every directory is
// read once per visit: one pass gives the host names and their 8.3 names,
// and one stat per entry, made only when a search needs it, gives type,
// size and time. Private to the DOS layer and the read-ahead.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/dos/names.h"
#include "platform/hosts/host.h"

/// The pairs of a directory that threads compare ahead of the walk (see
/// compare_ahead.h).
struct planned_pairs;

/// One directory as read from the host: its names in byte order (the order
/// the 8.3 names are given out in) and, once a search needed them, what the
/// host says of each.
struct dir_listing {
    std::string host;
    bool readable = false;
    int read_error = 0;  // why it is not readable (an errno code)
    std::vector<std::string> names;
    std::vector<short_name> dos;
    short_name_index by_dos;
    // Made on the first lookup by name: a search alone never needs them.
    bool have_maps = false;
    std::unordered_map<std::string_view, int> by_name;
    std::unordered_map<std::string, int> by_folded;
    bool have_info = false;
    std::vector<host_entry> info;  // a name that does not stat is kind other
    // The DOS date (high half) and time of each entry, when the listing was
    // read ahead: the thread that read it converted them, not the walk.
    // Empty otherwise (the search converts as it goes).
    std::vector<uint32_t> dos_stamps;
    unsigned long used = 0;
    bool cached = false;  // in the cache's slots (a search may hold it longer)
    // Held open while the listing is cached: the stat of each entry and
    // the opening of a file in it go relative to it.
    std::shared_ptr<host_directory> dir;
    // Of a listing read ahead: its files that are being compared ahead
    // with their namesakes in dir_2. They hold directories open, so they
    // go when the listing leaves the cache.
    std::shared_ptr<planned_pairs> pairs;

    void release() {
        cached = false;
        dir.reset();
        pairs.reset();
    }
};

/// The last few listings, by host path; the one used longest ago makes
/// room for a new one.
class listing_cache {
public:
    /// The cached listing of `host`, marked as just used; null when none.
    std::shared_ptr<dir_listing> find(const std::string &host);
    /// Caches `listing` in place of an older one of the same path or of
    /// the one used longest ago.
    void store(const std::shared_ptr<dir_listing> &listing);
    /// Marks `listing` as just used.
    void touch(dir_listing &listing) { listing.used = ++clock_; }
    /// Drops every listing, and so closes every directory they hold.
    void clear();
    /// Drops the pairs planned ahead in every listing, and the directories
    /// they hold.
    void forget_pairs() {
        for (auto &listing : slots_) listing->pairs.reset();
    }

private:
    std::vector<std::shared_ptr<dir_listing>> slots_;
    unsigned long clock_ = 0;
};

/// Reads the directory `dir` (host path `host`) into a new listing: its
/// names sorted, with their 8.3 names, and with `with_info` what the host
/// says of every entry. Touches no counter and no cache, so a worker
/// thread reads so too. An unreadable directory gives a listing that is
/// not readable (read_error says why) and has no names.
std::shared_ptr<dir_listing> read_directory(host_directory &dir, const std::string &host, bool with_info);

/// Reads the directory `dir` (host path `host`) into a new listing, gives
/// its names their 8.3 names and caches it; with `with_info` also looks at
/// every entry. An unreadable directory gives a listing that is not
/// readable and has no names. Counts the read in plat.dir_reads.
std::shared_ptr<dir_listing> read_listing(listing_cache &cache, const std::shared_ptr<host_directory> &dir,
                                          const std::string &host, bool with_info);

/// Caches a listing read elsewhere (ahead of the walk), from now on held
/// in the walk's own open directory `dir`.
void adopt_listing(listing_cache &cache, const std::shared_ptr<dir_listing> &listing,
                   const std::shared_ptr<host_directory> &dir);

/// Looks at every entry of the listing, in its directory `dir`, and counts
/// the looks in plat.stat_calls.
void fill_info(dir_listing &listing, host_directory &dir);

/// The same without counting: a worker thread looks so.
void stat_entries(dir_listing &listing, host_directory &dir);

/// Gives every entry of a listing with info its DOS time stamp, as a search
/// returns it (a worker thread converts them so).
void make_dos_stamps(dir_listing &listing);

/// Whether entry `i` (of a listing with info) is hidden from the DOS view:
/// a dot name without long names, or what the host marks hidden or system.
bool hidden_entry(const dir_listing &listing, size_t i);

/// Whether two names are equal ignoring ASCII case.
bool equal_ignoring_case(std::string_view a, std::string_view b);

/// The entry `component` names in the listing: an exact host name first,
/// then an 8.3 name (DOS upper-cases what is typed), then a host name equal
/// ignoring ASCII case (the first in byte order). -1 when none.
int find_name(dir_listing &listing, std::string_view component);

/// Whether the 8.3 name is `name`, byte for byte.
bool same_name(const short_name &dos, std::string_view name);

/// host_directory::stat, counted in plat.stat_calls.
bool stat_entry(host_directory &dir, const char *name, host_entry &entry);
