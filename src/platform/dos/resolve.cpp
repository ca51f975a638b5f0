// DOS paths to host files: resolving a whole path (through the directory of
// a recent path when its text starts the same), and opening what it names.
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "platform.h"
#include "platform/dos/dos_layer.h"

platform_state plat = {};

namespace {

host_system *chosen_host = nullptr;

// Where a path leads: the name `name` in the directory `held`, which the
// cache holds open until the next resolution, and the host path as text.
struct resolved_path {
    std::string host;           // when dir is null
    recent_dir *dir = nullptr;  // else the name `leaf` in that directory
    const std::string *leaf = nullptr;
    std::shared_ptr<host_directory> held;  // the directory the name is in
    std::string name;  // when dir is null
    short_name dos{};
    bool have_dos = false;
    int64_t file_size = -1;  // a regular file of that size, when a listing saw one
    std::shared_ptr<dir_listing> from;  // the listing that answered, if one did
    int index = -1;                     // and the entry's place in it

    std::string full() const { return dir ? join(dir->host, *leaf) : host; }
    const char *name_in_dir() const { return dir ? leaf->c_str() : name.c_str(); }
};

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
        r.chain->used = ++c.chain_clock;
        c.listings.touch(listing);
        r.used = ++c.recent_clock;
        out.dir = &r;
        out.leaf = &listing.names[i];
        out.held = listing.dir;
        out.dos = listing.dos[i];
        out.have_dos = true;
        if (listing.have_info && listing.info[i].kind == host_kind::file) out.file_size = listing.info[i].size;
        out.from = r.listing;
        out.index = index;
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
    slot->used = ++c.recent_clock;
}

bool resolve_path(const char *given_path, bool for_create, bool want_dos, resolved_path &out) {
    std::string scratch;
    const char *dos_path = raw_path(given_path, scratch);
    std::string_view prefix, last;
    split_last(dos_path, prefix, last);
    if (recent_lookup(prefix, last, out)) return true;

    parsed_path parsed;
    parse_path(dos_path, parsed);
    dir_chain *chain = resolve_directory(parsed);
    if (!chain) return false;
    const dir_node &dir = chain->nodes.back();
    out.held = dir.dir;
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
            out.held = parent.dir;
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
        if (found.have_info && found.info.kind == host_kind::file) out.file_size = found.info.size;
        if (from) {
            remember(prefix, *chain, from);
            out.index = found.index;
            out.from = std::move(from);
        }
        return !want_dos || found.have_dos;
    }
    if (!for_create) return false;
    out.host = join(dir.host, parsed.last);
    out.name = parsed.last;
    return !want_dos;
}

}  // namespace

platform_cache &cache() {
    if (!plat.cache) plat.cache = new platform_cache;
    return *plat.cache;
}

host_system &host() { return chosen_host ? *chosen_host : native_host(); }

void use_host(host_system *replacement) {
    reset_platform();
    chosen_host = replacement;
}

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

bool resolve_for_reading(const char *dos_path, file_to_read &out) {
    resolved_path resolved;
    if (!resolve_path(dos_path, false, false, resolved) || !resolved.held) return false;
    out.dir = std::move(resolved.held);
    out.name = resolved.name_in_dir();
    out.listing = std::move(resolved.from);
    out.index = resolved.index;
    out.size = resolved.file_size;
    return true;
}

namespace {

bool identity_of(const file_to_read &file, uint64_t &device, uint64_t &inode) {
    if (file.listing && file.index >= 0 && static_cast<size_t>(file.index) < file.listing->info.size() &&
        file.listing->have_info) {
        const host_entry &info = file.listing->info[static_cast<size_t>(file.index)];
        device = info.device;
        inode = info.inode;
        return info.kind == host_kind::file;
    }
    host_entry entry;
    if (!file.dir || !file.dir->stat(file.name.c_str(), entry) || entry.kind != host_kind::file) return false;
    device = entry.device;
    inode = entry.inode;
    return true;
}

}  // namespace

bool same_host_file(const file_to_read &one, const file_to_read &two) {
    uint64_t device_1, inode_1, device_2, inode_2;
    return identity_of(one, device_1, inode_1) && identity_of(two, device_2, inode_2) && device_1 == device_2 &&
           inode_1 == inode_2;
}

namespace {

FILE *open_dos_path(const char *path, const char *mode) {
    bool writing = mode[0] == 'w' || mode[0] == 'a' || std::strchr(mode, '+') != nullptr;
    resolved_path resolved;
    plat.open_error = 0;
    cache().failure = ENOENT;
    if (!resolve_path(path, writing, false, resolved)) {
        plat.open_error = cache().failure ? cache().failure : ENOENT;
        return nullptr;
    }
    errno = 0;
    FILE *f = resolved.held->open_file(resolved.name_in_dir(), mode, resolved.file_size);
    if (!f) plat.open_error = errno ? errno : EIO;
    // A new file changes its directory's names (and may take an 8.3 name a
    // mangled one had) and the directory's own time: every cached listing
    // and path is dropped, which costs little because files are written
    // only at the start and the end of a run.
    if (writing) forget_directories();
    return f;
}

}  // namespace

FILE *dos_open(const char *path, const char *mode) {
    FILE *f = open_dos_path(path, mode);
    // What the threads hold open is theirs to give back before the walk
    // finds a file out of its reach.
    if (!f && (plat.open_error == EMFILE || plat.open_error == ENFILE) && read_ahead_gives_back())
        f = open_dos_path(path, mode);
    // And so are the directories the cache keeps of finished subtrees.
    if (!f && (plat.open_error == EMFILE || plat.open_error == ENFILE)) {
        forget_directories();
        f = open_dos_path(path, mode);
    }
    return f;
}

FILE *open_to_read(const file_to_read &file, const char *path) {
    plat.open_error = 0;
    errno = 0;
    FILE *f = file.dir->open_file(file.name.c_str(), "rb", file.size);
    if (f) return f;
    plat.open_error = errno ? errno : EIO;
    // Out of open files: dos_open knows what can be given back.
    return plat.open_error == EMFILE || plat.open_error == ENFILE ? dos_open(path, "rb") : nullptr;
}

void exclude_from_search(FILE *f) {
    uint64_t device, inode;
    if (!f || !host().identity(f, device, inode)) return;
    exclude_identity(device, inode);
}

void exclude_identity(uint64_t device, uint64_t inode) {
    platform_cache &c = cache();
    for (size_t k = 0; k < c.excluded_count; ++k)
        if (c.excluded[k].device == device && c.excluded[k].inode == inode) return;
    if (c.excluded_count < excluded_slots) c.excluded[c.excluded_count++] = file_identity{device, inode};
}

bool error_is_missing(int error) { return error == ENOENT || error == ENOTDIR; }

const char *host_error_text(int error) {
    if (error == error_not_regular) return "Not a regular file";
    return std::strerror(error);
}

void reset_platform() {
    stop_workers();
    forget_local_offsets();
    forget_outputs();
    delete plat.cache;
    plat = platform_state{};
}
