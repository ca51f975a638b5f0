// The DOS layer (src/platform/dos): the rules every host shares, written
// once over the host interface: 8.3 names, paths and their lookup, the
// search and its attributes, the listing cache, streams, outputs and time
// stamps. It may include include/platform.h (which it implements, with the
// read-ahead), include/dos_match.h and the host interface
// (platform/hosts/host.h, host_digest.h), never a host itself: the host in
// use is reached through host(). The read-ahead is built on this layer, not
// the reverse: it hands over what the layer asks of it (listings_ahead,
// below) while its threads run.
//
// This header: the DOS layer's own state and the functions its files share:
// the directories of recently resolved paths, the current search and the
// files left out of it, and what the read-ahead hands over. Private to the
// DOS layer and the read-ahead.
//
// The last few resolved directory paths stay cached as stacks of open
// directories, and the listings of the last few directories stay cached by
// host path, so that the walk's C:\A\B\*.* and the content comparison's
// C:\A\B\FILE.TXT in the same directory cost no new directory read and no
// new stat. The directories of the last two paths are also known by the
// text of the path, so that the comparison's next file there costs one
// lookup in the listing and one open relative to the directory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/listing_cache.h"
#include "platform/hosts/host.h"

/// One directory passed on the way down a path.
struct dir_node {
    std::string component;  // the path component that named it
    std::string host;       // the host path, as text only: never opened
    uint64_t device = 0, inode = 0;
    int64_t mtime = 0;
    bool loop = false;  // the same directory as one below it on the stack
    std::shared_ptr<host_directory> dir;  // shared by the chains that pass it
};

/// The directories of one resolved path, from its start ("/" or the working
/// directory) down. A new path reuses the longest run of components it
/// shares with a chain; ".." pops, so the stack always holds the
/// directories the path really passes.
struct dir_chain {
    std::string start;  // "/" or "."; empty when it cannot be reused
    std::vector<dir_node> nodes;
    unsigned long used = 0;
    unsigned long version = 0;  // counts every change of the nodes
};

/// The directory of a recent path, by the text of the path up to its last
/// separator. The content comparison opens file after file of the same two
/// directories: a path whose text starts like a recent one's goes to the
/// same directory, as long as the chain that resolved it and the listing
/// it was found in are unchanged, so only the last component needs a
/// lookup, and the file opens relative to the directory.
struct recent_dir {
    std::string prefix;
    dir_chain *chain = nullptr;  // null: the slot is free
    unsigned long version = 0;   // the chain's version when it was resolved
    std::shared_ptr<dir_listing> listing;
    std::string host;
    size_t next = 0;  // the entry after the one last found
    unsigned long used = 0;

    void forget() {
        prefix.clear();
        chain = nullptr;
        listing.reset();
        host.clear();
        next = 0;
    }
};

struct search_state {
    bool active = false;
    std::shared_ptr<dir_listing> listing;
    size_t next = 0;
    int dots = 0;  // "." and ".." still to give
    std::string pattern;
    unsigned mask = 0;
    bool exclude = false;  // the pattern lists a directory: leave the excluded files out
    bool exact = false;    // long names: one host name, compared as it is
    int64_t self_mtime = 0;
    int64_t parent_mtime = 0;
};

/// A file the search never returns: the program's own listings and report.
struct file_identity {
    uint64_t device, inode;
};

/// A file the program writes (see open_output).
struct output_file {
    FILE *stream = nullptr;
    std::shared_ptr<host_directory> dir;  // the directory of its name
    std::string name;                     // its final name in dir
    std::string made;                     // the new file, empty when written in place
    // Written in place (through a link, over a file of several names, in a
    // directory closed to new files): the file itself, open to append, and
    // filled from `stream`, an anonymous spool, only when the run keeps it.
    FILE *target = nullptr;
    bool earlier = false;                 // a regular file was under the name
    bool created = false;                 // an append open made the file
    bool discarded = false;
};

/// Leaves the file of that identity out of every later search.
void exclude_identity(uint64_t device, uint64_t inode);

/// Removes the new files of the outputs still open (the run is being
/// reset, not ended) and forgets them.
void forget_outputs();

// Enough for the walk's two sides, the directory it comes back to, and the
// few directories the digest threads are handed ahead of the walk: each of
// those is resolved once ahead and again when the walk gets there, which
// then finds it still open.
constexpr size_t chain_slots = 8;
constexpr size_t recent_slots = 2;
constexpr size_t excluded_slots = 8;

struct platform_cache {
    listing_cache listings;
    dir_chain chains[chain_slots];
    unsigned long chain_clock = 0;
    recent_dir recent[recent_slots];
    unsigned long recent_clock = 0;
    search_state search;
    bool have_root = false;
    file_identity root{};
    // The roots of the trees whose links are entries (see hold_trees):
    // every directory opened in them holds its links as links.
    std::vector<file_identity> tree_roots;
    file_identity excluded[excluded_slots];
    size_t excluded_count = 0;
    // Why the last lookup or resolution failed (an errno code), kept where
    // the failure happens so that a search or an open can say why.
    int failure = 0;
    // The files open_output opened and close_output has not closed yet.
    std::vector<output_file> outputs;
};

/// The DOS layer's state, made on first use.
platform_cache &cache();

/// `dir` + "/" + `name` (no second "/" after a "/").
std::string join(const std::string &dir, std::string_view name);

/// The parent of a chain's start: "/" for the root, else one ".." more.
std::string climb(const std::string &host);

/// Neither "." nor "..".
inline bool plain_component(std::string_view c) { return c != "." && c != ".."; }

/// A DOS path taken apart: the drive (upper case, 0 for none), both
/// separators, empty components skipped except the last (a path ending in a
/// separator names a directory).
struct parsed_path {
    char drive = 0;
    bool absolute = false;
    std::vector<std::string_view> dirs;
    std::string_view last;
};
void parse_path(const char *path, parsed_path &parsed);

/// The bytes a path names: while the walk's own paths are in use (see
/// plat.walk_paths) its names decoded into `scratch`, else the text itself.
const char *raw_path(const char *path, std::string &scratch);

/// A DOS path cut after its last separator (after the drive when it has
/// none): every path with the same first part has the same directories.
void split_last(const char *dos_path, std::string_view &prefix, std::string_view &last);

/// What a lookup found of one name in a directory.
struct found_entry {
    std::string name;  // the host name
    host_entry info{};
    bool have_info = false;
    short_name dos{};
    bool have_dos = false;
    int index = -1;  // its place in the listing that answered, if one did
};

/// What the read-ahead hands the layer while its threads run. The
/// read-ahead is built on this layer, not the reverse: it hands these over
/// when its threads start and takes them back when they stop, and without
/// them the layer reads every directory itself.
struct listings_ahead {
    /// The listing of the directory `node` that the threads read ahead,
    /// when it is the one the node has open (same device and inode); null
    /// when there is none.
    std::shared_ptr<dir_listing> (*take)(const dir_node &node);
    /// Gives back every directory and file the threads hold open (the walk
    /// ran out of descriptors); false when none ran.
    bool (*give_back)();
    /// Lets go of `thing` on a worker thread (here, when they idle).
    void (*let_go)(std::shared_ptr<void> thing);
    /// The directory `name` in `at` (host path `host`) as a thread opened
    /// it to read it ahead, when the name still leads to that very
    /// directory; null otherwise.
    std::shared_ptr<host_directory> (*opened)(host_directory &at, const char *name, const std::string &host);
};

/// Puts `ahead` in force (null: none).
void set_listings_ahead(const listings_ahead *ahead);

/// The listing of `node` that the read-ahead in force has, else null.
std::shared_ptr<dir_listing> listing_read_ahead(const dir_node &node);

/// Has the read-ahead in force give back what its threads hold open; false
/// when there is none or none of its threads ran.
bool read_ahead_gives_back();

/// The directory `name` in `at` (host path `host`) that a thread of the
/// read-ahead in force opened and read, while the name still leads there;
/// null when there is none (the caller opens the directory itself).
std::shared_ptr<host_directory> directory_opened_ahead(host_directory &at, const char *name, const std::string &host);

/// Lets go of what the walk no longer needs (a listing that left its cache,
/// the directory and the planned pairs it held): on a worker thread when
/// threads read ahead, here otherwise.
void let_go_later(std::shared_ptr<void> thing);

/// The listing of the directory `node` as it is now, cached: the one the
/// threads read ahead, else read here (with `with_info`, every entry
/// looked at).
std::shared_ptr<dir_listing> fresh_listing(const dir_node &node, bool with_info);

/// What a lookup must find: a host name to go on with, or the entry's
/// place in the directory's listing (so its 8.3 name).
enum class need { name, index };

/// Looks one component up in a directory. A cached listing answers without
/// a host call; without one, an exact host name is tried with one stat
/// before the directory is read. `from`, when given, is set to the listing
/// that answered.
bool lookup(const dir_node &dir, std::string_view component, need what, found_entry &found,
            std::shared_ptr<dir_listing> *from = nullptr);

/// The directory that the path's directories name from the start of its
/// drive (host().start), as the top of a chain;
/// null when a component names nothing or names no directory (and
/// plat.out_of_reach set when the host ran out of descriptors on the way).
dir_chain *resolve_directory(const parsed_path &path);

/// Drops every cached listing and path, and so closes every directory the
/// cache holds open.
void forget_directories();

/// Whether the directory is the host's root (which has no "." and "..").
bool is_host_root(const dir_node &node);
