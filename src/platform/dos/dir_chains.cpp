// Resolving the directories of a DOS path: each component looked up in the
// directory before it and opened relative to it, the open directories kept
// as chains that later paths share.
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"
#include "platform/dos/dos_layer.h"

std::string join(const std::string &dir, std::string_view name) {
    std::string path = dir;
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    return path;
}

std::string climb(const std::string &host) {
    if (host == "/") return host;
    if (host == ".") return "..";
    return host + "/..";
}

namespace {

const listings_ahead *the_listings_ahead = nullptr;

void take_entry(const dir_listing &listing, int index, found_entry &found) {
    found.name = listing.names[static_cast<size_t>(index)];
    found.dos = listing.dos[static_cast<size_t>(index)];
    found.have_dos = true;
    found.index = index;
    if (listing.have_info) {
        found.info = listing.info[static_cast<size_t>(index)];
        found.have_info = true;
    }
}

// Opens the directory `name` in the directory `at` (null: a starting point
// of paths) as a node with the host path `path`. `known` is what a listing
// saw of it, if anything: without it the open directory itself is asked.
bool open_node(host_directory *at, const char *name, std::string path, const host_entry *known, dir_node &node) {
    host_error error = host_error::none;
    // A directory a thread has open to read it ahead is not opened again.
    std::shared_ptr<host_directory> dir = at ? directory_opened_ahead(*at, name, path) : nullptr;
    if (!dir) dir = at ? at->open_directory(name, error) : host().open_start(name, error);
    if (!dir) {
        cache().failure = errno ? errno : ENOENT;
        // Every directory of a path is held open: a tree deep enough to use
        // up the descriptors the host allows cannot be gone into further.
        if (error == host_error::too_many_open) plat.out_of_reach = true;
        return false;
    }
    node.dir = std::move(dir);
    node.host = std::move(path);
    node.loop = false;
    host_entry self;
    if (known) {
        self = *known;
    } else {
        ++plat.stat_calls;
        if (!node.dir->stat_self(self)) {
            cache().failure = errno ? errno : EIO;
            return false;
        }
    }
    node.device = self.device;
    node.inode = self.inode;
    node.mtime = self.mtime;
    // A tree's root opened again (its chain was reused for another path)
    // holds its links as links as it did.
    for (const file_identity &root : cache().tree_roots)
        if (root.device == node.device && root.inode == node.inode) node.dir->hold_links_as_links();
    return true;
}

}  // namespace

void set_listings_ahead(const listings_ahead *ahead) { the_listings_ahead = ahead; }

std::shared_ptr<dir_listing> listing_read_ahead(const dir_node &node) {
    return the_listings_ahead ? the_listings_ahead->take(node) : nullptr;
}

bool read_ahead_gives_back() { return the_listings_ahead && the_listings_ahead->give_back(); }

std::shared_ptr<host_directory> directory_opened_ahead(host_directory &at, const char *name, const std::string &host) {
    return the_listings_ahead ? the_listings_ahead->opened(at, name, host) : nullptr;
}

void let_go_later(std::shared_ptr<void> thing) {
    if (the_listings_ahead) the_listings_ahead->let_go(std::move(thing));
}

// A name missing from a cached listing is not worth a new read (the walk
// asks for every directory that only dir_1 has): only the exact stat
// catches a file made since.
std::shared_ptr<dir_listing> fresh_listing(const dir_node &node, bool with_info) {
    platform_cache &c = cache();
    std::shared_ptr<dir_listing> listing = listing_read_ahead(node);
    if (!listing) return read_listing(c.listings, node.dir, node.host, with_info);
    adopt_listing(c.listings, listing, node.dir);
    return listing;
}

bool lookup(const dir_node &dir, std::string_view component, need what, found_entry &found,
            std::shared_ptr<dir_listing> *from) {
    platform_cache &c = cache();
    std::shared_ptr<dir_listing> listing = c.listings.find(dir.host);
    if (listing && listing->readable) {
        int index = find_name(*listing, component);
        if (index >= 0) {
            take_entry(*listing, index, found);
            if (from) *from = listing;
            return true;
        }
    }
    c.failure = ENOENT;
    if (what != need::index || !listing) {
        host_entry entry;
        std::string name(component);
        if (stat_entry(*dir.dir, name.c_str(), entry)) {
            found.name = component;
            found.info = entry;
            found.have_info = true;
            if (what != need::index) return true;
        } else if (errno) {
            c.failure = errno;
        }
    }
    if (listing && what != need::index) return false;
    listing = fresh_listing(dir, false);
    if (!listing->readable) {
        // A name that is not there is what the stat said; a directory
        // that cannot be read hides whether it is.
        if (c.failure != ENOENT || listing->read_error != EACCES) c.failure = listing->read_error;
        return false;
    }
    int index = find_name(*listing, component);
    if (index < 0) {
        c.failure = ENOENT;
        return false;
    }
    take_entry(*listing, index, found);
    if (from) *from = listing;
    return true;
}

dir_chain *resolve_directory(const parsed_path &path) {
    platform_cache &c = cache();
    const std::vector<std::string_view> &dirs = path.dirs;
    const std::string start = host().start(path.drive, path.absolute);
    if (start.empty()) {
        c.failure = ENOENT;  // a drive the host does not have
        return nullptr;
    }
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
                if (!open_node(nullptr, start.c_str(), start, nullptr, node)) return nullptr;
                oldest->nodes.push_back(std::move(node));
            }
            oldest->start = start;
        }
        best = oldest;
    }
    dir_chain &chain = *best;
    chain.used = ++c.chain_clock;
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
            } else if (!is_host_root(chain.nodes[0])) {
                // Above the working directory: the chain no longer starts
                // where a new path starts.
                dir_node node;
                if (!open_node(chain.nodes[0].dir.get(), "..", climb(chain.nodes[0].host), nullptr, node)) return nullptr;
                chain.start.clear();
                chain.nodes[0] = std::move(node);
            }
            continue;
        }
        const dir_node &top = chain.nodes.back();
        found_entry found;
        if (!lookup(top, component, need::name, found)) return nullptr;
        if (found.have_info && found.info.kind != host_kind::directory) {
            // A link where the walk saw a directory was put there since:
            // it is not gone into, and that is said.
            c.failure = found.info.kind == host_kind::file   ? ENOTDIR
                        : found.info.kind == host_kind::link ? ELOOP
                                                             : ENOENT;
            return nullptr;
        }
        dir_node node;
        const host_entry *known = found.have_info ? &found.info : nullptr;
        if (!open_node(top.dir.get(), found.name.c_str(), join(top.host, found.name), known, node)) return nullptr;
        node.component = component;
        for (const dir_node &below : chain.nodes)
            if (below.device == node.device && below.inode == node.inode) node.loop = true;
        chain.nodes.push_back(std::move(node));
    }
    return &chain;
}

void hold_trees(const char *pattern_1, const char *pattern_2) {
    platform_cache &c = cache();
    // What was read before, with links followed, is read again.
    forget_directories();
    c.tree_roots.clear();
    for (const char *pattern : {pattern_1, pattern_2}) {
        if (!pattern) continue;
        parsed_path parsed;
        parse_path(pattern, parsed);
        // The root itself is reached as given, through links too.
        dir_chain *chain = resolve_directory(parsed);
        if (!chain || chain->nodes.empty()) continue;
        dir_node &root = chain->nodes.back();
        c.tree_roots.push_back(file_identity{root.device, root.inode});
        root.dir->hold_links_as_links();
    }
}

void forget_directories() {
    if (!plat.cache) return;
    platform_cache &c = *plat.cache;
    for (recent_dir &r : c.recent) r.forget();
    c.listings.clear();
    for (dir_chain &chain : c.chains) {
        ++chain.version;
        chain.start.clear();
        chain.nodes.clear();
    }
}

bool is_host_root(const dir_node &node) {
    if (node.dir && node.dir->is_root()) return true;
    platform_cache &c = cache();
    if (!c.have_root) {
        host_error error;
        std::shared_ptr<host_directory> root = host().open_start("/", error);
        host_entry entry;
        ++plat.stat_calls;
        if (!root || !root->stat_self(entry)) return false;
        c.have_root = true;
        c.root = file_identity{entry.device, entry.inode};
    }
    return node.device == c.root.device && node.inode == c.root.inode;
}
