// Reading ahead of the walk. Almost all of a comparison's time is spent in
// the host, serving one call after another: reading a directory, looking at
// each entry, opening and reading each compared file. The host serves such
// calls from several threads at once, so worker threads do that work ahead
// of the walk, and the walk, on its own thread and in its own order, takes
// the results as it comes to them. Nothing the walk decides moves to the
// workers: which directory comes next, what a script writes and every
// message stay where they were, and a result is only ever taken for the
// directory the walk has open itself (same device and inode), so the report
// is the one a run on one thread gives.
//
// Directories: the workers go through the two trees in the walk's order
// (the subdirectories of a directory in ascending order of the names the
// walk sorts them by, 8.3 names or with long names the host's, each one's
// subtree before its next sibling), always taking the first directory of
// that order that nobody has read yet, each with its namesake in dir_2. A
// directory's listing is what the walk's own read would give: its names
// sorted, their 8.3 names, and what the host says of each entry. How far
// they may run ahead is bounded (listings waiting for the walk, and their
// estimated size), so memory stays small whatever the tree; a directory
// the walk has gone past is dropped. When the walk comes to a directory a
// worker is reading, it waits for it; to one nobody has begun, it reads it
// itself, as it would have without workers.
//
// Contents: for a content comparison a worker that has read a directory
// plans the pairs there that the comparison rules will read (see
// compare_ahead.cpp), and the workers compare them in the walk's order,
// interleaved with the reading, so that the comparing too runs ahead
// across directories. In a directory the walk read itself, it has them
// plan its pairs the same way before it goes through them. Where the walk
// would compare a pair, it takes the planned result, or compares the pair
// itself when nobody has begun it.
//
// The workers touch none of the walk's tables: they work on directories
// they opened themselves (or that the walk keeps open for them). A
// directory read is marked so last of all (with release order): from then
// on the walk takes what its item holds without the lock, and tells the
// workers under it a few at a time what it has taken. What else they
// need, the walk hands them: the rule of the pairs to compare, with its
// own copy of the name lists and the reference time stamp that select
// files. A host that cannot share its directories between threads gets no
// workers.
#include "platform/ahead/read_ahead.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/ahead/ahead_workers.h"

namespace {

size_t estimate(const dir_listing &listing) {
    size_t bytes = sizeof listing + 256;
    for (const std::string &name : listing.names)
        bytes += sizeof(std::string) + name.capacity() + sizeof(short_name) + sizeof(host_entry) + 2 * sizeof(int);
    return bytes;
}

// The subdirectories the walk will go into, in its order, each with the
// directory of the same host name in dir_2 (exact, else equal ignoring
// ASCII case, as the walk pairs them). Hidden ones are never returned.
// Keep in sync with sort_subdirs and mark_common_subdirs (src/compare/
// roots.cpp): a directory read out of the walk's order is read twice.
void subdirs_of(const dir_listing &one, dir_listing *two, std::vector<found_subdir> &out) {
    out.clear();
    if (!one.readable || !one.have_info) return;
    for (size_t i = 0; i < one.names.size(); ++i) {
        const host_entry &info = one.info[i];
        if (hidden_entry(one, i) || info.kind != host_kind::directory) continue;
        out.push_back({static_cast<uint32_t>(i), -1});
    }
    // With long names the walk goes by host names, the listing's own order.
    if (!plat.long_names)
        std::sort(out.begin(), out.end(), [&one](const found_subdir &a, const found_subdir &b) {
            return std::strcmp(one.dos[a.at_1].data(), one.dos[b.at_1].data()) < 0;
        });
    if (!two || !two->readable || !two->have_info) return;
    for (found_subdir &sub : out) {
        const std::string &name = one.names[sub.at_1];
        int k = find_name(*two, name);
        if (k < 0) continue;
        size_t at = static_cast<size_t>(k);
        const std::string &match = two->names[at];
        bool same = match == name || (!plat.long_names && equal_ignoring_case(match, name));
        if (same && two->info[at].kind == host_kind::directory) sub.at_2 = k;
    }
}

// Reads both sides of a directory; no lock held.
void read_side(tree_side &side) {
    if (!side.present || !side.parent) return;
    host_error error;
    side.dir = side.parent->open_directory(side.name.c_str(), error);
    side.parent.reset();
    if (!side.dir) return;
    host_entry self;
    if (!side.dir->stat_self(self)) {
        side.dir.reset();
        return;
    }
    side.device = self.device;
    side.inode = self.inode;
    side.listing = read_directory(*side.dir, side.host, true);
    if (side.listing->have_info) make_dos_stamps(*side.listing);
}

// The root of a walk as its search pattern names it, at the end of the
// chain of directories that leads to it.
const dir_chain *root_chain(const char *pattern) {
    std::string scratch;
    parsed_path parsed;
    parse_path(raw_path(pattern, scratch), parsed);
    dir_chain *chain = resolve_directory(parsed);
    if (!chain || chain->nodes.empty() || chain->nodes.back().loop) return nullptr;
    return chain;
}

}  // namespace

// Seeds the tree from the root's listings, which the walk has read.
void workers::seed(const dir_chain &chain_1, const std::shared_ptr<dir_listing> &listing_1, const dir_node *root_2,
                   const std::shared_ptr<dir_listing> &listing_2, const contents_rule *contents) {
    const dir_node &root_1 = chain_1.nodes.back();
    std::shared_ptr<const lineage> line;
    for (const dir_node &node : chain_1.nodes) line = std::make_shared<lineage>(lineage{node.device, node.inode, line});
    host_error error;
    std::shared_ptr<host_directory> own_1 = root_1.dir->open_directory(".", error);
    std::shared_ptr<host_directory> own_2 = root_2 ? root_2->dir->open_directory(".", error) : nullptr;
    if (!own_1) return;
    std::vector<found_subdir> subdirs;
    subdirs_of(*listing_1, own_2 ? listing_2.get() : nullptr, subdirs);
    std::lock_guard<std::mutex> hold(lock_);
    if (contents) {
        rule_ = *contents;
        plan_ = true;
    }
    add_children(place(), line, own_1, root_1.host, own_2, root_2 ? root_2->host : std::string(), listing_1,
                 own_2 ? listing_2 : nullptr, subdirs, nullptr);
    work_ready_.notify_all();
}

// Reads a directory's both sides and plans its pairs; no lock held
// (the rule is set before any directory is there to read).
void workers::read_item(dir_item &item, std::vector<found_subdir> &found) const {
    read_side(item.one);
    read_side(item.two);
    if (item.one.listing)
        subdirs_of(*item.one.listing, item.two.listing.get(), found);
    else
        found.clear();
    item.bytes = (item.one.listing ? estimate(*item.one.listing) : 0) +
                 (item.two.listing ? estimate(*item.two.listing) : 0);
    if (plan_) {
        item.batch = plan_pairs(rule_, item.one.dir, item.one.listing, item.two.dir, item.two.listing);
        if (item.batch) item.bytes += item.batch->jobs.size() * job_bytes;
    }
}

// What a read cut short by a failed allocation got: nothing the walk
// takes, nothing planned, no subdirectories. Allocates nothing.
void workers::forget_read(dir_item &item, std::vector<found_subdir> &found) {
    for (tree_side *side : {&item.one, &item.two}) {
        side->parent.reset();
        side->dir.reset();
        side->listing.reset();
    }
    item.batch.reset();
    item.bytes = 0;
    found.clear();
}

// Under the lock: the item is read; its subdirectories join the order.
void workers::finish(const std::shared_ptr<dir_item> &item, std::vector<found_subdir> &found) {
    item->state = item_state::done;
    const size_t pending_before = pending_.size();
    const size_t planned_jobs = item->batch && !idle_ && !item->dropped ? item->batch->jobs.size() : 0;
    if (!item->dropped) {
        ++waiting_;
        waiting_bytes_ += item->bytes;
        // Out of memory on a worker, the children not added, and pairs
        // not planned, are the walk's to read and compare itself.
        try {
            if (item->one.dir && !idle_) {
                auto line = std::make_shared<lineage>(lineage{item->one.device, item->one.inode, item->up});
                add_children(item->where, line, item->one.dir, item->one.host, item->two.dir, item->two.host,
                             item->one.listing, item->two.listing, found, &item->children);
            }
            if (item->batch && !idle_) planned_.emplace(item->where, std::move(item->batch));
        } catch (const std::bad_alloc &) {
        }
    }
    // Pairs planned in a directory given up are compared by nobody.
    item->batch.reset();
    // The subdirectories hold what they need; the item holds its
    // directories only for the walk to take over.
    if (!keep_opened_ || item->dropped || idle_) {
        item->one.dir.reset();
        item->two.dir.reset();
    }
    const size_t more = pending_.size() - std::min(pending_.size(), pending_before) +
                        planned_jobs;
    found.clear();
    // The last change a worker makes to the item.
    item->ready.store(true, std::memory_order_release);
    if (awaited_.load() == item.get()) done_.notify_one();
    if (more) wake(more);
}

void workers::add_children(const place &parent, const std::shared_ptr<const lineage> &line,
                           const std::shared_ptr<host_directory> &dir_1, const std::string &host_1,
                           const std::shared_ptr<host_directory> &dir_2, const std::string &host_2,
                           const std::shared_ptr<const dir_listing> &listing_1,
                           const std::shared_ptr<const dir_listing> &listing_2, std::vector<found_subdir> &subdirs,
                           std::vector<std::shared_ptr<dir_item>> *made) {
    if (subdirs.empty()) return;
    auto left = std::make_shared<children_left>();
    left->parent = parent;
    left->line = line;
    left->dir_1 = dir_1;
    left->dir_2 = dir_2;
    left->host_1 = host_1;
    left->host_2 = host_2;
    left->listing_1 = listing_1;
    left->listing_2 = listing_2;
    left->subdirs.swap(subdirs);
    more_children(left, made);
}

// Under the lock: the next subdirectories of a directory become items,
// up to the few allowed at a time. Once the last is an item, the items
// alone hold what they need. Made on the walk's thread (`made` null), the
// walk can look them up at once; made on a worker, they are kept in
// `made` for the walk to look up as it takes their parent.
void workers::more_children(const std::shared_ptr<children_left> &left,
                            std::vector<std::shared_ptr<dir_item>> *made) {
    while (left->live < children_ahead && left->next < left->subdirs.size()) {
        const size_t k = left->next++;
        const found_subdir &sub = left->subdirs[k];
        // A link back up the tree is left to the walk, which does not go
        // round it.
        const host_entry &info = left->listing_1->info[sub.at_1];
        if (left->line->has(info.device, info.inode)) continue;
        auto item = std::make_shared<dir_item>();
        item->where = left->parent;
        item->up = left->line;
        item->where.push_back(static_cast<uint32_t>(k));
        if (have_passed_ && !(passed_ < item->where)) continue;
        item->one.present = true;
        item->one.parent = left->dir_1;
        item->one.name = left->listing_1->names[sub.at_1];
        item->one.host = join(left->host_1, item->one.name);
        if (left->dir_2 && left->listing_2 && sub.at_2 >= 0) {
            item->two.present = true;
            item->two.parent = left->dir_2;
            item->two.name = left->listing_2->names[static_cast<size_t>(sub.at_2)];
            item->two.host = join(left->host_2, item->two.name);
        }
        // One directory on both sides (a tree compared with itself) is
        // read once: the walk's cache has it the second time.
        if (item->two.present && item->two.host == item->one.host) item->two.present = false;
        if (left->next < left->subdirs.size()) item->siblings = left;
        // The item first, then its names, then its place among those to
        // read: an allocation that fails on the way leaves nothing a
        // worker would look for in vain (what is left is dropped as the
        // walk goes past it).
        const place where = item->where;
        if (!items_.emplace(where, item).second) continue;
        ++left->live;
        if (made)
            made->push_back(item);
        else
            index(item);
        pending_.insert(where);
    }
    if (left->next == left->subdirs.size()) {
        left->dir_1.reset();
        left->dir_2.reset();
        left->listing_1.reset();
        left->listing_2.reset();
        std::vector<found_subdir>().swap(left->subdirs);
    }
}

// The walk's thread: an item it may take from now on, by the host paths
// of its sides.
void workers::index(const std::shared_ptr<dir_item> &item) {
    by_host_.emplace(item->one.host, item);
    if (item->two.present) by_host_.emplace(item->two.host, item);
}

// The walk's thread, once the item is read (a worker changes it no more):
// the items its subdirectories became.
void workers::index_children(dir_item &item) {
    for (const std::shared_ptr<dir_item> &child : item.children)
        if (!child->dropped) index(child);
    std::vector<std::shared_ptr<dir_item>>().swap(item.children);
}

void workers::forget_host(const std::string &host, const std::shared_ptr<dir_item> &item) {
    auto range = by_host_.equal_range(host);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second == item) {
            by_host_.erase(it);
            return;
        }
    }
}

void workers::drop(const std::shared_ptr<dir_item> &item) {
    item->dropped = true;
    // Closed with the rest the walk lets go of; a directory a worker is
    // still reading is the worker's to close.
    if (item->state == item_state::done)
        for (tree_side *side : {&item->one, &item->two})
            if (side->dir) bin_.push_back(std::move(side->dir));
    if (std::shared_ptr<children_left> left = std::move(item->siblings)) {
        --left->live;
        if (!idle_) more_children(left, nullptr);
    }
    if (item->state == item_state::done && waiting_ > 0) {
        --waiting_;
        waiting_bytes_ -= std::min(waiting_bytes_, item->bytes);
    }
    pending_.erase(item->where);
    if (item->one.present && !item->one.taken) forget_host(item->one.host, item);
    if (item->two.present && !item->two.taken) forget_host(item->two.host, item);
    // Read and never taken: what its subdirectories became is looked up
    // all the same (the walk may still come to them).
    if (item->state == item_state::done) index_children(*item);
    items_.erase(item->where);
}

void workers::passed(const place &where) {
    if (!have_passed_ || passed_ < where) {
        passed_ = where;
        have_passed_ = true;
    }
    while (!items_.empty() && items_.begin()->first < passed_) {
        std::shared_ptr<dir_item> old = items_.begin()->second;
        drop(old);
    }
    while (!planned_.empty() && planned_.begin()->first < passed_) give_up(planned_.begin());
}

void read_ahead_tree(const char *pattern_1, const char *pattern_2, const contents_rule *contents) {
    if (!workers_now()) return;
    platform_cache &c = cache();
    const dir_chain *chain_1 = root_chain(pattern_1);
    if (!chain_1) return;
    // Copies: resolving the second root may change the chains.
    dir_chain one = *chain_1;
    std::shared_ptr<dir_listing> listing_1 = c.listings.find(one.nodes.back().host);
    if (!listing_1 || !listing_1->readable || !listing_1->have_info) return;
    std::shared_ptr<dir_listing> listing_2;
    dir_node two;
    bool have_two = false;
    if (pattern_2) {
        const dir_chain *chain_2 = root_chain(pattern_2);
        if (chain_2) {
            two = chain_2->nodes.back();
            listing_2 = c.listings.find(two.host);
            have_two = listing_2 && listing_2->readable && listing_2->have_info;
        }
    }
    workers_now()->seed(one, listing_1, have_two ? &two : nullptr, have_two ? listing_2 : nullptr,
                        have_two ? contents : nullptr);
}
