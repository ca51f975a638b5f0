// DOS paths and the directory search on a POSIX host.
//
// Every directory is read once per visit: one readdir pass gives the host
// names and their 8.3 names, and one stat per entry, done only when a
// search needs it, gives type, size and time. The last few listings stay
// cached by host path, and the last few resolved directory paths stay
// cached as stacks of directories, so that the walk's C:\A\B\*.* and the
// content comparison's C:\A\B\FILE.TXT in the same directory cost no new
// directory read and no new stat. The directories of the last two paths
// are also known by the text of the path, so that the comparison's next
// file there costs one lookup in the listing and one open relative to the
// directory, which stays open while its listing is cached.
//
// No host path is ever handed whole to the host: every directory on a
// resolved path is held open, and each name is looked up, read and opened
// relative to the directory it is in. So a tree whose host paths are longer
// than the host's path limit is walked like any other.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "compare.h"
#include "names.h"
#include "platform.h"

platform_state plat = {};

namespace {

constexpr size_t listing_slots = 16;
constexpr size_t chain_slots = 4;

enum : uint8_t { kind_other, kind_file, kind_directory };

// What a search needs from the stat of one entry (links followed).
struct entry_info {
    uint8_t kind;
    bool writable;
    int64_t size;
    int64_t mtime;
    dev_t dev;
    ino_t ino;
};

// A directory held open as the place its names are resolved from, and
// read from. One the running user may pass through but not read is held
// by O_PATH, which needs no right to read it.
struct dir_handle {
    int fd;
    bool can_read;
    bool was_read = false;  // its position is no longer at its start
    dir_handle(int d, bool r) : fd(d), can_read(r) {}
    dir_handle(const dir_handle &) = delete;
    dir_handle &operator=(const dir_handle &) = delete;
    ~dir_handle() { close(fd); }
};

// One directory as read from the host: its names in byte order (the order
// the 8.3 names are given out in) and, once a search needed them, the stat
// results.
struct dir_listing {
    std::string host;
    bool readable = false;
    std::vector<std::string> names;
    std::vector<short_name> dos;
    short_name_index by_dos;
    // Made on the first lookup by name: a search alone never needs them.
    bool have_maps = false;
    std::unordered_map<std::string_view, int> by_name;
    std::unordered_map<std::string, int> by_folded;
    bool have_info = false;
    std::vector<entry_info> info;
    unsigned long used = 0;
    bool cached = false;  // in the cache's slots (a search may hold it longer)
    // Kept open while the listing is cached: the stat of each entry and
    // the opening of a file in it go relative to it.
    std::shared_ptr<dir_handle> handle;

    int fd() const { return handle ? handle->fd : -1; }
    void release() {
        cached = false;
        handle.reset();
    }
};

// One directory passed on the way down a path.
struct dir_node {
    std::string component;  // the path component that named it
    std::string host;       // the host path, as text only: never opened
    dev_t dev;
    ino_t ino;
    int64_t mtime;
    bool loop;  // the same directory as one below it on the stack
    std::shared_ptr<dir_handle> handle;  // shared by the chains that pass it

    int fd() const { return handle->fd; }
};

// The directories of one resolved path, from its start ("/" or the working
// directory) down. A new path reuses the longest run of components it
// shares with a chain; ".." pops, so the stack always holds the
// directories the path really passes.
struct dir_chain {
    std::string start;  // "/" or "."; empty when it cannot be reused
    std::vector<dir_node> nodes;
    unsigned long used = 0;
    unsigned long version = 0;  // counts every change of the nodes
};

// The directory of a recent path, by the text of the path up to its last
// separator. The content comparison opens file after file of the same two
// directories: a path whose text starts like a recent one's goes to the
// same directory, as long as the chain that resolved it and the listing
// it was found in are unchanged, so only the last component needs a
// lookup, and the file opens relative to the directory, not by a path the
// host resolves again from its root.
struct recent_dir {
    std::string prefix;
    dir_chain *chain = nullptr;  // null: the slot is free
    unsigned long version = 0;   // the chain's version when it was resolved
    std::shared_ptr<dir_listing> listing;
    std::string host;
    size_t next = 0;  // the entry after the one last found
    unsigned long used = 0;

    recent_dir() = default;
    recent_dir(const recent_dir &) = delete;
    recent_dir &operator=(const recent_dir &) = delete;
    ~recent_dir() { forget(); }

    void forget() {
        prefix.clear();
        chain = nullptr;
        listing.reset();
        host.clear();
        next = 0;
    }
};

constexpr size_t recent_slots = 2;

// A stream over a small file for the content comparison. fdopen would
// first question the descriptor with an fcntl: for the many small files
// of a comparison that call costs more than the copy through the stream's
// buffer. The stream also knows the size the listing saw: a read that
// stops short exactly there has met the end (a regular file reads short
// only at its end), so the read that would only confirm it is not made.
// A file that has grown since reads past that size and on to its real
// end. The buffer is as large as the comparison's block; a few streams
// are kept for reuse.
constexpr int64_t small_file_size = 16384;
constexpr size_t spare_small_files = 4;

struct small_file {
    int fd;
    int64_t listed_size;
    int64_t offset;
    bool at_end;
    char buffer[small_file_size];
};

struct search_state {
    bool active = false;
    std::shared_ptr<dir_listing> listing;
    size_t next = 0;
    int dots = 0;  // "." and ".." still to give
    std::string pattern;
    unsigned mask = 0;
    bool exclude = false;  // the pattern lists a directory: leave the excluded files out
    int64_t self_mtime = 0;
    int64_t parent_mtime = 0;
};

}  // namespace

// A file the search never returns: the program's own listings and report.
struct file_identity {
    dev_t dev;
    ino_t ino;
};
constexpr size_t excluded_slots = 8;

struct platform_cache {
    std::vector<std::shared_ptr<dir_listing>> listings;
    dir_chain chains[chain_slots];
    recent_dir recent[recent_slots];
    std::vector<std::unique_ptr<small_file>> spare_files;
    unsigned long clock = 0;
    search_state search;
    bool have_root = false;
    dev_t root_dev = 0;
    ino_t root_ino = 0;
    bool have_ids = false;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
    file_identity excluded[excluded_slots];
    size_t excluded_count = 0;
};

namespace {

platform_cache &cache() {
    if (!plat.cache) plat.cache = new platform_cache;
    return *plat.cache;
}

bool host_stat(int dir_fd, const char *path, struct stat &st) {
    ++plat.stat_calls;
    return fstatat(dir_fd, path, &st, 0) == 0;
}

std::string join(const std::string &dir, std::string_view name) {
    std::string path = dir;
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    return path;
}

// The parent of a chain's start: "/" for the root, else one ".." more.
std::string climb(const std::string &host) {
    if (host == "/") return host;
    if (host == ".") return "..";
    return host + "/..";
}

bool in_group(platform_cache &c, gid_t gid) {
    if (gid == c.gid) return true;
    for (gid_t g : c.groups)
        if (g == gid) return true;
    return false;
}

// Whether the running user may write the file, from its mode alone: one
// more call per entry only to set a bit is not worth it.
bool writable(const struct stat &st) {
    platform_cache &c = cache();
    if (!c.have_ids) {
        c.have_ids = true;
        c.uid = geteuid();
        c.gid = getegid();
        int n = getgroups(0, nullptr);
        if (n > 0) {
            c.groups.resize(static_cast<size_t>(n));
            n = getgroups(n, c.groups.data());
            c.groups.resize(n > 0 ? static_cast<size_t>(n) : 0);
        }
    }
    if (c.uid == 0) return (st.st_mode & 0222) != 0;
    if (st.st_uid == c.uid) return (st.st_mode & S_IWUSR) != 0;
    if (in_group(c, st.st_gid)) return (st.st_mode & S_IWGRP) != 0;
    return (st.st_mode & S_IWOTH) != 0;
}

entry_info info_of(const struct stat &st) {
    entry_info info{};
    info.kind = S_ISREG(st.st_mode) ? kind_file : S_ISDIR(st.st_mode) ? kind_directory : kind_other;
    info.writable = writable(st);
    info.size = static_cast<int64_t>(st.st_size);
    info.mtime = static_cast<int64_t>(st.st_mtime);
    info.dev = st.st_dev;
    info.ino = st.st_ino;
    return info;
}

// A name that does not stat (a dangling link, or gone since) is a system
// entry: never returned.
void fill_info(dir_listing &listing, int dir_fd) {
    listing.info.assign(listing.names.size(), entry_info{});
    for (size_t i = 0; i < listing.names.size(); ++i) {
        struct stat st;
        if (dir_fd >= 0 && host_stat(dir_fd, listing.names[i].c_str(), st)) listing.info[i] = info_of(st);
    }
    listing.have_info = true;
}

void store_listing(const std::shared_ptr<dir_listing> &listing) {
    platform_cache &c = cache();
    listing->used = ++c.clock;
    size_t victim = c.listings.size();
    for (size_t i = 0; i < c.listings.size(); ++i) {
        if (c.listings[i]->host == listing->host) {
            victim = i;
            break;
        }
        if (c.listings.size() >= listing_slots && (victim == c.listings.size() || c.listings[i]->used < c.listings[victim]->used))
            victim = i;
    }
    listing->cached = true;
    if (victim == c.listings.size()) {
        c.listings.push_back(listing);
    } else {
        c.listings[victim]->release();
        c.listings[victim] = listing;
    }
}

std::shared_ptr<dir_listing> cached_listing(const std::string &host) {
    platform_cache &c = cache();
    for (auto &listing : c.listings) {
        if (listing->host == host) {
            listing->used = ++c.clock;
            return listing;
        }
    }
    return nullptr;
}

// The host names of a directory, "." and ".." left out. False on a read
// error: half a directory would give half its names the wrong 8.3 names.
bool read_names(dir_handle &dir, std::vector<std::string> &names) {
    if (!dir.can_read) return false;
    if (dir.was_read && lseek(dir.fd, 0, SEEK_SET) != 0) return false;
    dir.was_read = true;
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 30)
    // The descriptor is read as it is: a DIR stream over it would cost a
    // descriptor of its own or more calls for every directory.
    alignas(8) static char buffer[32768];
    for (;;) {
        ssize_t n = getdents64(dir.fd, buffer, sizeof buffer);
        if (n < 0) return false;
        if (n == 0) return true;
        for (ssize_t at = 0; at < n;) {
            const struct dirent64 *entry = reinterpret_cast<const struct dirent64 *>(buffer + at);
            at += entry->d_reclen;
            const char *name = entry->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
            names.emplace_back(name);
        }
    }
#else
    int fd = openat(dir.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *stream = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!stream) {
        if (fd >= 0) close(fd);
        return false;
    }
    bool ok = true;
    for (;;) {
        errno = 0;
        struct dirent *entry = readdir(stream);
        if (!entry) {
            ok = errno == 0;
            break;
        }
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        names.emplace_back(name);
    }
    closedir(stream);
    return ok;
#endif
}

std::shared_ptr<dir_listing> read_listing(const dir_node &node, bool with_info) {
    auto listing = std::make_shared<dir_listing>();
    listing->host = node.host;
    ++plat.dir_reads;
    if (read_names(*node.handle, listing->names)) {
        listing->readable = true;
        std::sort(listing->names.begin(), listing->names.end());
        std::vector<std::string_view> sorted(listing->names.begin(), listing->names.end());
        assign_short_names(sorted, listing->dos, listing->by_dos);
        listing->handle = node.handle;
        if (with_info) fill_info(*listing, node.fd());
    } else {
        listing->names.clear();
    }
    store_listing(listing);
    return listing;
}

std::shared_ptr<dir_listing> listing_with_info(const dir_node &node) {
    std::shared_ptr<dir_listing> listing = cached_listing(node.host);
    if (!listing) return read_listing(node, true);
    if (listing->readable && !listing->have_info) fill_info(*listing, node.fd());
    return listing;
}

std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    for (char &ch : lower)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return lower;
}

bool same_name(const short_name &dos, std::string_view name) {
    return name.size() < dos.size() && std::memcmp(dos.data(), name.data(), name.size()) == 0 && dos[name.size()] == 0;
}

// An exact host name first, then an 8.3 name (DOS upper-cases what is
// typed), then a host name equal ignoring ASCII case (the first in byte
// order). -1 when nothing matches.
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

enum class need { name, index };

struct found_entry {
    std::string name;  // the host name
    entry_info info{};
    bool have_info = false;
    short_name dos{};
    bool have_dos = false;
};

void take_entry(const dir_listing &listing, int index, found_entry &found) {
    found.name = listing.names[static_cast<size_t>(index)];
    found.dos = listing.dos[static_cast<size_t>(index)];
    found.have_dos = true;
    if (listing.have_info) {
        found.info = listing.info[static_cast<size_t>(index)];
        found.have_info = true;
    }
}

// Looks one component up in a directory. A cached listing answers without
// a host call; without one, an exact host name is tried with one stat
// before the directory is read. A name missing from a cached listing is
// not worth a new read (the walk asks for every directory that only dir_1
// has): only the exact stat catches a file made since.
bool lookup(const dir_node &dir, std::string_view component, need what, found_entry &found,
            std::shared_ptr<dir_listing> *from = nullptr) {
    std::shared_ptr<dir_listing> listing = cached_listing(dir.host);
    if (listing && listing->readable) {
        int index = find_name(*listing, component);
        if (index >= 0) {
            take_entry(*listing, index, found);
            if (from) *from = listing;
            return true;
        }
    }
    if (what != need::index || !listing) {
        struct stat st;
        std::string name(component);
        if (host_stat(dir.fd(), name.c_str(), st)) {
            found.name = component;
            found.info = info_of(st);
            found.have_info = true;
            if (what != need::index) return true;
        }
    }
    if (listing && what != need::index) return false;
    listing = read_listing(dir, false);
    if (!listing->readable) return false;
    int index = find_name(*listing, component);
    if (index < 0) return false;
    take_entry(*listing, index, found);
    if (from) *from = listing;
    return true;
}

// Opens the directory `name` in the directory `at` as a node with the host
// path `host`. `known` is what a listing saw of it, if anything: without
// it the open directory itself is asked.
bool open_node(int at, const char *name, std::string host, const entry_info *known, dir_node &node) {
    bool can_read = true;
    int fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#ifdef O_PATH
    if (fd < 0 && errno == EACCES) {
        can_read = false;
        fd = openat(at, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
#endif
    if (fd < 0) {
        // Every directory of a path is held open: a tree deep enough to use
        // up the descriptors the host allows cannot be gone into further.
        if (errno == EMFILE || errno == ENFILE) plat.out_of_reach = true;
        return false;
    }
    node.handle = std::make_shared<dir_handle>(fd, can_read);
    node.host = std::move(host);
    node.loop = false;
    if (known) {
        node.dev = known->dev;
        node.ino = known->ino;
        node.mtime = known->mtime;
        return true;
    }
    struct stat st;
    ++plat.stat_calls;
    if (fstat(fd, &st) != 0) return false;
    node.dev = st.st_dev;
    node.ino = st.st_ino;
    node.mtime = static_cast<int64_t>(st.st_mtime);
    return true;
}

bool start_node(const std::string &host, dir_node &node) {
    return open_node(AT_FDCWD, host.c_str(), host, nullptr, node);
}

// A DOS path taken apart: drive dropped, both separators, empty components
// skipped except the last (a path ending in a separator names a directory).
struct parsed_path {
    bool absolute = false;
    std::vector<std::string_view> dirs;
    std::string_view last;
};

void parse_path(const char *path, parsed_path &parsed) {
    std::string_view rest(path);
    if (rest.size() >= 2 && has_drive(path)) rest.remove_prefix(2);
    parsed.absolute = !rest.empty() && (rest[0] == '\\' || rest[0] == '/');
    size_t begin = 0;
    for (size_t i = 0; i <= rest.size(); ++i) {
        if (i < rest.size() && rest[i] != '\\' && rest[i] != '/') continue;
        std::string_view part = rest.substr(begin, i - begin);
        if (i == rest.size())
            parsed.last = part;
        else if (!part.empty())
            parsed.dirs.push_back(part);
        begin = i + 1;
    }
}

bool plain_component(std::string_view c) { return c != "." && c != ".."; }

// The directory that `dirs` names from the start, as the top of a chain;
// null when a component names nothing or names no directory.
dir_chain *resolve_directory(bool absolute, const std::vector<std::string_view> &dirs) {
    platform_cache &c = cache();
    const std::string start = absolute ? "/" : ".";
    dir_chain *best = nullptr;
    size_t best_length = 0;
    for (dir_chain &chain : c.chains) {
        if (chain.start != start || chain.nodes.empty()) continue;
        size_t m = 0;
        while (m < dirs.size() && m + 1 < chain.nodes.size() && plain_component(dirs[m]) &&
               chain.nodes[m + 1].component == dirs[m])
            ++m;
        bool whole = m + 1 == chain.nodes.size();
        if (!best || m > best_length || (m == best_length && whole)) {
            best = &chain;
            best_length = m;
        }
    }
    if (!best || best_length + 1 < best->nodes.size()) {
        // The path leaves the best chain: it goes on in the chain used
        // longest ago, so the chain it leaves (the other side of the
        // comparison, or the directory the walk comes back to) survives.
        dir_chain *oldest = &c.chains[0];
        for (dir_chain &chain : c.chains)
            if (chain.used < oldest->used) oldest = &chain;
        if (oldest != best) {
            ++oldest->version;
            oldest->start.clear();
            oldest->nodes.clear();
            if (best) {
                oldest->nodes.assign(best->nodes.begin(), best->nodes.begin() + static_cast<std::ptrdiff_t>(best_length + 1));
            } else {
                dir_node node;
                if (!start_node(start, node)) return nullptr;
                oldest->nodes.push_back(std::move(node));
            }
            oldest->start = start;
        }
        best = oldest;
    }
    dir_chain &chain = *best;
    chain.used = ++c.clock;
    if (chain.nodes.size() != best_length + 1) {
        ++chain.version;
        chain.nodes.resize(best_length + 1);
    }

    for (size_t i = best_length; i < dirs.size(); ++i) {
        std::string_view component = dirs[i];
        if (component == ".") continue;
        ++chain.version;
        if (component == "..") {
            if (chain.nodes.size() > 1) {
                chain.nodes.pop_back();
            } else if (chain.nodes[0].host != "/") {
                // Above the working directory: the chain no longer starts
                // where a new path starts.
                dir_node node;
                if (!open_node(chain.nodes[0].fd(), "..", climb(chain.nodes[0].host), nullptr, node)) return nullptr;
                chain.start.clear();
                chain.nodes[0] = std::move(node);
            }
            continue;
        }
        const dir_node &top = chain.nodes.back();
        found_entry found;
        if (!lookup(top, component, need::name, found)) return nullptr;
        if (found.have_info && found.info.kind != kind_directory) return nullptr;
        dir_node node;
        const entry_info *known = found.have_info ? &found.info : nullptr;
        if (!open_node(top.fd(), found.name.c_str(), join(top.host, found.name), known, node)) return nullptr;
        node.component = component;
        for (const dir_node &below : chain.nodes)
            if (below.dev == node.dev && below.ino == node.ino) node.loop = true;
        chain.nodes.push_back(std::move(node));
    }
    return &chain;
}

bool is_excluded(const platform_cache &c, const entry_info &info) {
    for (size_t k = 0; k < c.excluded_count; ++k)
        if (c.excluded[k].dev == info.dev && c.excluded[k].ino == info.ino) return true;
    return false;
}

bool is_host_root(const dir_node &node) {
    platform_cache &c = cache();
    if (!c.have_root) {
        struct stat st;
        if (!host_stat(AT_FDCWD, "/", st)) return false;
        c.have_root = true;
        c.root_dev = st.st_dev;
        c.root_ino = st.st_ino;
    }
    return node.dev == c.root_dev && node.ino == c.root_ino;
}

// Where a path leads: the name `name` in the directory `at`, which the
// cache holds open until the next resolution, and the host path as text.
struct resolved_path {
    std::string host;           // when dir is null
    recent_dir *dir = nullptr;  // else the name `leaf` in that directory
    const std::string *leaf = nullptr;
    int at = -1;
    std::string name;  // when dir is null
    short_name dos{};
    bool have_dos = false;
    int64_t file_size = -1;  // a regular file of that size, when a listing saw one

    std::string full() const { return dir ? join(dir->host, *leaf) : host; }
    const char *name_in_dir() const { return dir ? leaf->c_str() : name.c_str(); }
};

// A DOS path cut after its last separator (after the drive when it has
// none): every path with the same first part has the same directories.
void split_last(const char *dos_path, std::string_view &prefix, std::string_view &last) {
    std::string_view path(dos_path);
    size_t start = path.size() >= 2 && has_drive(dos_path) ? 2 : 0;
    size_t cut = path.size();
    while (cut > start && path[cut - 1] != '\\' && path[cut - 1] != '/') --cut;
    prefix = path.substr(0, cut);
    last = path.substr(cut);
}

// The name `last` in the directory of a recent path with the same prefix;
// false when there is none or the name is not in its listing (the full
// resolution then decides). The cache's clocks move as that one would
// move them.
bool recent_lookup(std::string_view prefix, std::string_view last, resolved_path &out) {
    if (last.empty() || !plain_component(last)) return false;
    platform_cache &c = cache();
    for (recent_dir &r : c.recent) {
        if (!r.chain || r.version != r.chain->version || !r.listing->cached || r.prefix != prefix) continue;
        dir_listing &listing = *r.listing;
        // The comparison goes through a directory in the order of its
        // names: the entry after the last one found, or one a little
        // further on, is usually the next one asked for. A component equal
        // to an 8.3 name is that entry whatever find_name's other steps
        // would say (see there).
        int index = -1;
        for (size_t j = r.next; j < listing.dos.size() && j < r.next + 4; ++j) {
            if (same_name(listing.dos[j], last)) {
                index = static_cast<int>(j);
                break;
            }
        }
        if (index < 0) index = find_name(listing, last);
        if (index < 0) return false;
        size_t i = static_cast<size_t>(index);
        r.next = i + 1;
        r.chain->used = ++c.clock;
        listing.used = ++c.clock;
        r.used = c.clock;
        out.dir = &r;
        out.leaf = &listing.names[i];
        out.at = listing.fd();
        out.dos = listing.dos[i];
        out.have_dos = true;
        if (listing.have_info && listing.info[i].kind == kind_file) out.file_size = listing.info[i].size;
        return true;
    }
    return false;
}

void remember(std::string_view prefix, dir_chain &chain, const std::shared_ptr<dir_listing> &listing) {
    // A chain that no new path can start from is not worth a slot.
    if (chain.start.empty() || !listing->cached) return;
    platform_cache &c = cache();
    recent_dir *slot = &c.recent[0];
    for (recent_dir &r : c.recent) {
        if (r.chain && r.prefix == prefix) {
            slot = &r;
            break;
        }
        if (!r.chain || (slot->chain && r.used < slot->used)) slot = &r;
    }
    slot->forget();
    slot->host = chain.nodes.back().host;
    slot->prefix.assign(prefix);
    slot->chain = &chain;
    slot->version = chain.version;
    slot->listing = listing;
    slot->used = ++c.clock;
}

void forget_recent() {
    if (!plat.cache) return;
    for (recent_dir &r : plat.cache->recent) r.forget();
}

// Drops every cached listing and path, and so closes every directory the
// cache holds open.
void forget_directories() {
    if (!plat.cache) return;
    platform_cache &c = *plat.cache;
    forget_recent();
    for (auto &listing : c.listings) listing->release();
    c.listings.clear();
    for (dir_chain &chain : c.chains) {
        ++chain.version;
        chain.start.clear();
        chain.nodes.clear();
    }
}

bool resolve_path(const char *dos_path, bool for_create, bool want_dos, resolved_path &out) {
    std::string_view prefix, last;
    split_last(dos_path, prefix, last);
    if (recent_lookup(prefix, last, out)) return true;

    parsed_path parsed;
    parse_path(dos_path, parsed);
    dir_chain *chain = resolve_directory(parsed.absolute, parsed.dirs);
    if (!chain) return false;
    const dir_node &dir = chain->nodes.back();
    out.at = dir.fd();
    if (parsed.last.empty() || parsed.last == ".") {
        out.host = dir.host;
        out.name = ".";
        return !want_dos;
    }
    if (parsed.last == "..") {
        // The directory the path came down from, as for every ".." on the
        // way: not the host's parent of a linked directory.
        if (chain->nodes.size() > 1) {
            const dir_node &parent = chain->nodes[chain->nodes.size() - 2];
            out.host = parent.host;
            out.at = parent.fd();
            out.name = ".";
        } else {
            out.host = climb(dir.host);
            out.name = "..";
        }
        return !want_dos;
    }
    found_entry found;
    std::shared_ptr<dir_listing> from;
    if (lookup(dir, parsed.last, want_dos ? need::index : need::name, found, &from)) {
        out.host = join(dir.host, found.name);
        out.name = found.name;
        out.dos = found.dos;
        out.have_dos = found.have_dos;
        if (found.have_info && found.info.kind == kind_file) out.file_size = found.info.size;
        if (from) remember(prefix, *chain, from);
        return !want_dos || found.have_dos;
    }
    if (!for_create) return false;
    out.host = join(dir.host, parsed.last);
    out.name = parsed.last;
    return !want_dos;
}

void fill_record(find_record &rec, uint8_t attributes, int64_t size, int64_t mtime, const char *name,
                 const char *host_name) {
    rec.host_name = host_name;
    rec.attributes = attributes;
    dos_time_of(mtime, rec.date, rec.time);
    rec.size = size;
    size_t length = strnlen(name, sizeof rec.name - 1);
    memcpy(rec.name, name, length);
    rec.name[length] = 0;
}

}  // namespace

bool host_path(const char *dos_path, std::string &host, bool for_create) {
    resolved_path resolved;
    if (!resolve_path(dos_path, for_create, false, resolved)) return false;
    host = resolved.dir ? resolved.full() : std::move(resolved.host);
    return true;
}

bool dos_name_of(const char *dos_path, char name[13]) {
    resolved_path resolved;
    if (!resolve_path(dos_path, false, true, resolved)) return false;
    memcpy(name, resolved.dos.data(), 13);
    name[12] = 0;
    return true;
}

bool find_first(const char *pattern, unsigned mask, find_record &rec) {
    plat.out_of_reach = false;
    platform_cache &c = cache();
    c.search = search_state();
    parsed_path parsed;
    parse_path(pattern, parsed);
    dir_chain *chain = resolve_directory(parsed.absolute, parsed.dirs);
    if (!chain) {
        // Out of descriptors: what the cache holds is given back, as the
        // end of the run will need some.
        if (plat.out_of_reach) forget_directories();
        return false;
    }
    const dir_node &dir = chain->nodes.back();
    // A link back to a directory further up: listing it would let the
    // walk go round for ever.
    if (dir.loop) return false;
    std::shared_ptr<dir_listing> listing = listing_with_info(dir);
    if (!listing->readable) return false;

    search_state &s = c.search;
    s.active = true;
    s.listing = listing;
    s.pattern = dos_upper(parsed.last);
    // A name without wildcards names one file as a path would (its host
    // name, its 8.3 name or its name in any case), so -org_file=ref-data.json
    // finds the file that the scan lists under a mangled name. Such a name
    // finds the program's own files too: the report of the last run may
    // well be the reference time stamp of this one.
    s.exclude = parsed.last.find_first_of("*?") != std::string_view::npos;
    if (!s.exclude && plain_component(parsed.last)) {
        int index = find_name(*listing, parsed.last);
        if (index >= 0) s.pattern = listing->dos[static_cast<size_t>(index)].data();
    }
    s.mask = mask;
    if ((mask & attr_directory) && !is_host_root(dir)) {
        s.dots = 2;
        s.self_mtime = dir.mtime;
        if (chain->nodes.size() > 1) {
            s.parent_mtime = chain->nodes[chain->nodes.size() - 2].mtime;
        } else {
            struct stat st;
            s.parent_mtime = host_stat(dir.fd(), "..", st) ? static_cast<int64_t>(st.st_mtime) : dir.mtime;
        }
    }
    return find_next(rec);
}

bool find_next(find_record &rec) {
    platform_cache &c = cache();
    search_state &s = c.search;
    if (!s.active) return false;
    while (s.dots > 0) {
        bool self = s.dots == 2;
        --s.dots;
        const char *name = self ? "." : "..";
        if (wild_match(name, s.pattern.c_str()) == 0) {
            fill_record(rec, attr_directory, 0, self ? s.self_mtime : s.parent_mtime, name, name);
            return true;
        }
    }
    const dir_listing &listing = *s.listing;
    while (s.next < listing.names.size()) {
        size_t i = s.next++;
        if (listing.names[i][0] == '.') continue;  // hidden
        const entry_info &info = listing.info[i];
        if (info.kind == kind_other) continue;  // system
        if (info.kind == kind_directory && !(s.mask & attr_directory)) continue;
        if (wild_match(listing.dos[i].data(), s.pattern.c_str()) != 0) continue;
        if (s.exclude && info.kind == kind_file && is_excluded(c, info)) continue;
        uint8_t attributes = info.kind == kind_directory ? attr_directory
                                                         : static_cast<uint8_t>(attr_archive | (info.writable ? 0 : attr_read_only));
        fill_record(rec, attributes, info.kind == kind_directory ? 0 : info.size, info.mtime, listing.dos[i].data(),
                    listing.names[i].c_str());
        return true;
    }
    s = search_state();
    return false;
}

namespace {

#if defined(__GLIBC__)
ssize_t small_file_read(void *cookie, char *buf, size_t size) {
    small_file &file = *static_cast<small_file *>(cookie);
    if (file.at_end) return 0;
    ssize_t n = read(file.fd, buf, size);
    if (n < 0) return n;
    file.offset += n;
    file.at_end = n > 0 && static_cast<size_t>(n) < size && file.offset == file.listed_size;
    return n;
}

int small_file_seek(void *cookie, off64_t *position, int whence) {
    small_file &file = *static_cast<small_file *>(cookie);
    off_t to = lseek(file.fd, static_cast<off_t>(*position), whence);
    if (to < 0) return -1;
    file.offset = to;
    file.at_end = false;
    *position = to;
    return 0;
}

// The stream is done with its buffer once it calls this.
int small_file_close(void *cookie) {
    small_file *file = static_cast<small_file *>(cookie);
    int result = close(file->fd);
    if (plat.cache && plat.cache->spare_files.size() < spare_small_files)
        plat.cache->spare_files.emplace_back(file);
    else
        delete file;
    return result;
}

FILE *small_file_stream(int fd, int64_t listed_size, const char *mode) {
    platform_cache &c = cache();
    std::unique_ptr<small_file> file;
    if (!c.spare_files.empty()) {
        file = std::move(c.spare_files.back());
        c.spare_files.pop_back();
    } else {
        file = std::make_unique<small_file>();
    }
    file->fd = fd;
    file->listed_size = listed_size;
    file->offset = 0;
    file->at_end = false;
    cookie_io_functions_t io{};
    io.read = small_file_read;
    io.seek = small_file_seek;
    io.close = small_file_close;
    FILE *f = fopencookie(file.get(), mode, io);
    if (!f) return nullptr;
    setvbuf(f, file->buffer, _IOFBF, sizeof file->buffer);
    file.release();
    return f;
}
#else
FILE *small_file_stream(int, int64_t, const char *) { return nullptr; }
#endif

// The open(2) flags of a stream mode.
int open_flags(const char *mode) {
    bool update = std::strchr(mode, '+') != nullptr;
    switch (mode[0]) {
        case 'w': return (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC | O_CLOEXEC;
        case 'a': return (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND | O_CLOEXEC;
        default: return (update ? O_RDWR : O_RDONLY) | O_CLOEXEC;
    }
}

// Opens what a path resolved to, relative to its directory. A directory is
// never opened: read as a file it would look like an empty one. What the
// listing just saw as a regular file needs no new look: the comparison
// opens many files, and one more call each would cost it dearly (should
// the file have become a directory since, its read fails, and a file that
// cannot be read compares as different).
FILE *open_resolved(const resolved_path &resolved, const char *mode) {
    int fd = openat(resolved.at, resolved.name_in_dir(), open_flags(mode), 0666);
    if (fd < 0) return nullptr;
    int64_t size = resolved.file_size;
    if (size < 0) {
        struct stat st;
        if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
            close(fd);
            return nullptr;
        }
        if (S_ISREG(st.st_mode)) size = static_cast<int64_t>(st.st_size);
    }
    // The content comparison reads in blocks as large as a stream buffer
    // or larger: without a buffer each read goes straight into the
    // caller's block, and the stream needs neither the buffer nor the
    // fstat that sizes it. A file the listing saw as smaller than the
    // buffer is read in one call either way; one that has grown since is
    // still read to its end, only through more copies.
    bool binary = mode[0] == 'r' && std::strchr(mode, 'b') != nullptr && std::strchr(mode, '+') == nullptr;
    FILE *f = binary && size >= 0 && size < small_file_size ? small_file_stream(fd, size, mode) : nullptr;
    if (!f) {
        f = fdopen(fd, mode);
        if (!f) {
            close(fd);
            return nullptr;
        }
        if (binary) setvbuf(f, nullptr, _IONBF, 0);
    }
    return f;
}

}  // namespace

FILE *dos_open(const char *path, const char *mode) {
    bool writing = mode[0] == 'w' || mode[0] == 'a' || std::strchr(mode, '+') != nullptr;
    resolved_path resolved;
    if (!resolve_path(path, writing, false, resolved)) return nullptr;
    FILE *f = open_resolved(resolved, mode);
    // A new file changes its directory's names (and may take an 8.3 name a
    // mangled one had) and the directory's own time: every cached listing
    // and path is dropped, which costs little because files are written
    // only at the start and the end of a run.
    if (writing) forget_directories();
    return f;
}

void exclude_from_search(FILE *f) {
    if (!f) return;
    int fd = fileno(f);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) return;
    platform_cache &c = cache();
    for (size_t k = 0; k < c.excluded_count; ++k)
        if (c.excluded[k].dev == st.st_dev && c.excluded[k].ino == st.st_ino) return;
    if (c.excluded_count < excluded_slots) c.excluded[c.excluded_count++] = file_identity{st.st_dev, st.st_ino};
}

void reset_platform() {
    delete plat.cache;
    plat = platform_state{};
}
