// find first / find next: the entries of one directory as DOS returns them,
// with the attribute rules. Hidden entries (host names that begin with a
// dot, and what the host itself marks hidden or system) and system entries
// (anything that is neither a regular file nor a directory, links
// followed) are never returned; "." and ".." come first in every directory
// but a root.
#include <cerrno>
#include <cstring>
#include <string>

#include "dos_match.h"
#include "platform.h"
#include "platform/dos/dos_layer.h"

namespace {

bool is_excluded(const platform_cache &c, const host_entry &info) {
    for (size_t k = 0; k < c.excluded_count; ++k)
        if (c.excluded[k].device == info.device && c.excluded[k].inode == info.inode) return true;
    return false;
}

// `stamp`: the DOS date and time made already (0: converted here).
void fill_record(find_record &rec, uint8_t attributes, int64_t size, int64_t mtime, const char *name,
                 const char *host_name, uint32_t stamp = 0) {
    rec.host_name = host_name;
    rec.attributes = attributes;
    rec.mtime = mtime;
    if (stamp) {
        rec.date = static_cast<uint16_t>(stamp >> 16);
        rec.time = static_cast<uint16_t>(stamp);
    } else {
        dos_time_of(mtime, rec.date, rec.time);
    }
    rec.size = size;
    size_t length = strnlen(name, sizeof rec.name - 1);
    memcpy(rec.name, name, length);
    rec.name[length] = 0;
}

std::shared_ptr<dir_listing> listing_with_info(const dir_node &node) {
    platform_cache &c = cache();
    std::shared_ptr<dir_listing> listing = c.listings.find(node.host);
    if (!listing) return fresh_listing(node, true);
    if (listing->readable && !listing->have_info) fill_info(*listing, *node.dir);
    return listing;
}

}  // namespace

bool find_first(const char *pattern, unsigned mask, find_record &rec) {
    plat.out_of_reach = false;
    plat.search_error = 0;
    platform_cache &c = cache();
    c.search = search_state();
    std::string scratch;
    parsed_path parsed;
    parse_path(raw_path(pattern, scratch), parsed);
    c.failure = ENOENT;
    dir_chain *chain = resolve_directory(parsed);
    // The directories the workers hold open are theirs to give back before
    // the walk finds a directory out of its reach.
    if (!chain && plat.out_of_reach && read_ahead_gives_back()) {
        plat.out_of_reach = false;
        chain = resolve_directory(parsed);
    }
    // Then the directories the cache keeps of subtrees the walk has
    // finished (the chains it left, the listings it read): what the walk
    // needs grows with the depth of the tree, not with its width.
    if (!chain && plat.out_of_reach) {
        plat.out_of_reach = false;
        forget_directories();
        c.failure = ENOENT;
        chain = resolve_directory(parsed);
    }
    if (!chain) {
        plat.search_error = c.failure ? c.failure : ENOENT;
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
    if (!listing->readable) {
        plat.search_error = listing->read_error ? listing->read_error : EIO;
        return false;
    }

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
        // With long names the name found is that host name alone: the
        // pattern match would also take another name equal ignoring case.
        if (index >= 0) {
            s.exact = plat.long_names;
            s.pattern = s.exact ? listing->names[static_cast<size_t>(index)]
                                : std::string(listing->dos[static_cast<size_t>(index)].data());
        }
    }
    s.mask = mask;
    if ((mask & attr_directory) && !is_host_root(dir)) {
        s.dots = 2;
        s.self_mtime = dir.mtime;
        if (chain->nodes.size() > 1) {
            s.parent_mtime = chain->nodes[chain->nodes.size() - 2].mtime;
        } else {
            host_entry parent;
            s.parent_mtime = stat_entry(*dir.dir, "..", parent) ? parent.mtime : dir.mtime;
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
        const host_entry &info = listing.info[i];
        // Dot names are hidden in the 8.3 view; with long names they are
        // ordinary entries. What the host marks hidden or system is hidden
        // in both.
        if (hidden_entry(listing, i)) continue;
        if (info.kind == host_kind::other) continue;  // system
        if (info.kind == host_kind::directory && !(s.mask & attr_directory)) continue;
        if (s.exact ? listing.names[i] != s.pattern
            : plat.long_names ? long_wild_match(listing.names[i].c_str(), s.pattern.c_str()) != 0
                              : wild_match(listing.dos[i].data(), s.pattern.c_str()) != 0)
            continue;
        if (s.exclude && info.kind == host_kind::file && is_excluded(c, info)) continue;
        uint8_t attributes = info.kind == host_kind::directory
                                 ? attr_directory
                                 : static_cast<uint8_t>(attr_archive | (info.writable ? 0 : attr_read_only) |
                                                        (info.kind == host_kind::link ? attr_link : 0));
        fill_record(rec, attributes, info.kind == host_kind::directory ? 0 : info.size, info.mtime, listing.dos[i].data(),
                    listing.names[i].c_str(), listing.dos_stamps.empty() ? 0 : listing.dos_stamps[i]);
        return true;
    }
    s = search_state();
    return false;
}
