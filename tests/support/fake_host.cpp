/*
 * Holds a directory tree in memory and answers host calls from it, so a test can build files and
 * order faults by path. The add and fault functions go through make, which creates or re-marks
 * nodes; open_start looks a path up and hands out a fake_directory, which then works by names
 * within its node. Directories, readers and streams keep bare pointers or references to nodes and
 * to the host, so the host must outlive them. nodes_ never shrinks, which keeps an entry taken out
 * of the tree usable by whoever still has it open. The lock is recursive because locked calls
 * reach others that lock again.
 */
#include "fake_host.h"

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "platform.h"
#include "posix_shim.h"
#include "processes.h"
#include "tree_fixtures.h"

namespace test {

enum node_kind { kind_file, kind_directory, kind_link, kind_other };

struct fake_host::node {
    int kind = kind_directory;
    std::string name;
    node *parent = nullptr;
    // Not owned here: nodes_ in the host owns the nodes, and dropping a pointer from this list
    // only hides the entry from lookups.
    std::vector<node *> children;  // in the order they were made: the host's order
    std::string data;
    std::string target;
    int64_t mtime = 0;
    // Only reported through entry_of; open_stream does not consult it.
    bool writable = true;
    uint64_t inode = 0;
    // The largest size_t stands for no fault, since no offset gets that far.
    size_t fail_after = static_cast<size_t>(-1);
    bool no_listing = false;
    bool no_access = false;
    int change_on_open = -1;  // the kind it becomes when opened
    int reads = 0;            // of its names

    node *child(const std::string &n) const {
        for (node *c : children)
            if (c->name == n) return c;
        return nullptr;
    }
};

namespace {

// Empty parts are dropped, so doubled and trailing slashes do not matter: "/a//b/" gives "a" and
// "b", and "/" gives nothing. "." and ".." come through as ordinary parts, for find to interpret.
std::vector<std::string> components(const std::string &path) {
    std::vector<std::string> parts;
    size_t begin = 0;
    // Runs one past the last character, so that the end of the string closes the final name as a
    // slash would.
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        if (i > begin) parts.push_back(path.substr(begin, i - begin));
        begin = i + 1;
    }
    return parts;
}

// Callers pass nodes whose links are already followed, so what lands in host_kind::other is an
// entry made by add_other or changed into one. The device is the constant that identity also
// gives, so an entry and an open stream of the same node compare equal.
void entry_of(const fake_host::node &n, host_entry &entry) {
    entry = host_entry{};
    entry.kind = n.kind == kind_file ? host_kind::file : n.kind == kind_directory ? host_kind::directory : host_kind::other;
    entry.writable = n.writable;
    entry.size = n.kind == kind_file ? static_cast<int64_t>(n.data.size()) : 0;
    entry.mtime = n.mtime;
    entry.device = 1;
    entry.inode = n.inode;
}

// Reads the node's bytes directly, with an offset of its own, so several readers of one file do
// not disturb each other.
class fake_reader final : public host_reader {
public:
    fake_reader(fake_host &h, const fake_host::node &file) : host_(h), file_(file) {}
    long read(void *buf, size_t n) override {
        std::lock_guard<std::recursive_mutex> hold(host_.lock);
        // With 10 bytes of data, fail_after 4 and a buffer of 8, the first read gives 4 bytes and
        // the second fails with EIO. A limit equal to the file's size gives all the bytes and then
        // an error in place of the end.
        if (offset_ >= file_.fail_after) {
            errno = EIO;
            return -1;
        }
        const size_t end = std::min(file_.data.size(), file_.fail_after);
        const size_t count = offset_ < end ? std::min(n, end - offset_) : 0;
        std::memcpy(buf, file_.data.data() + offset_, count);
        offset_ += count;
        return static_cast<long>(count);
    }

private:
    fake_host &host_;
    const fake_host::node &file_;
    size_t offset_ = 0;
};

class fake_directory final : public host_directory {
public:
    // The count is raised without locking here because open_node, which makes these objects, is
    // called with the lock held. The destructor can run on whichever thread drops the last
    // pointer, so it locks for itself.
    fake_directory(fake_host &h, fake_host::node *n, int depth) : host_(h), node_(n), depth_(depth) {
        ++host_.live_directories;
    }
    ~fake_directory() override {
        std::lock_guard<std::recursive_mutex> hold(host_.lock);
        --host_.live_directories;
    }
    fake_directory(const fake_directory &) = delete;
    fake_directory &operator=(const fake_directory &) = delete;

    bool read_names(std::vector<std::string> &names) override {
        std::lock_guard<std::recursive_mutex> hold(host_.lock);
        // Counted before the refusal below, so a failed attempt to list shows in times_read and
        // owner_reads too.
        ++node_->reads;
        if (std::this_thread::get_id() == host_.owner) ++host_.owner_reads;
        if (node_->no_listing || node_->no_access) {
            errno = EACCES;
            return false;
        }
        // Names are appended to what the caller passed in, in the order of creation, and a link
        // appears under its own name.
        for (const fake_host::node *c : node_->children) names.push_back(c->name);
        return true;
    }

    bool stat(const char *name, host_entry &entry) override {
        std::lock_guard<std::recursive_mutex> hold(host_.lock);
        fake_host::node *n = named(name);
        if (!n) {
            // named gives null both for a refused directory and for a missing name or dangling
            // link; the flag tells them apart.
            errno = node_->no_access ? EACCES : ENOENT;
            return false;
        }
        entry_of(*n, entry);
        return true;
    }

    bool stat_self(host_entry &entry) override {
        std::lock_guard<std::recursive_mutex> hold(host_.lock);
        entry_of(*node_, entry);
        return true;
    }

    std::shared_ptr<host_directory> open_directory(const char *name, host_error &error) override {
        std::lock_guard<std::recursive_mutex> hold(host_.lock);
        // Tested before the lookup, because named would return null here and the refusal would be
        // reported as a missing entry. A denied directory can itself be opened from its parent; it
        // is what lies in it that is refused.
        if (node_->no_access) {
            error = host_error::denied;
            errno = EACCES;
            return nullptr;
        }
        fake_host::node *n = named(name);
        if (!n || n->kind != kind_directory) {
            error = host_error::missing;
            errno = n ? ENOTDIR : ENOENT;
            return nullptr;
        }
        // Depth follows the route taken: from depth 2, ".." leads to 1 and a child's name to 3,
        // also when that child is a link to somewhere else in the tree.
        return host_.open_node(n, std::strcmp(name, "..") == 0 ? depth_ - 1 : depth_ + 1, error);
    }

    FILE *open_file(const char *name, const char *mode, int64_t) override {
        std::lock_guard<std::recursive_mutex> hold(host_.lock);
        if (node_->no_access) {
            errno = EACCES;
            return nullptr;
        }
        return host_.open_stream(node_, name, mode);
    }

    bool is_link(const char *name) override {
        std::lock_guard<std::recursive_mutex> hold(host_.lock);
        // Uses child and not named, which would follow the link and so never show one.
        const fake_host::node *n = node_->child(name);
        return n && n->kind == kind_link;
    }

    // No interrupt reaches a fake: the new file is only a name of its own.
    FILE *create_new(const char *hint, const char *mode, const char *, std::string &made) override {
        std::lock_guard<std::recursive_mutex> hold(host_.lock);
        if (node_->no_access) {
            errno = EACCES;
            return nullptr;
        }
        // Takes the first free number: for the hint "out" it tries ".out.tmp1", then ".out.tmp2".
        // child does not follow links, so a dangling link also counts as a name in use. The chosen
        // name goes back in made, which rename_new and remove_new need later.
        for (int k = 1;; ++k) {
            made = "." + std::string(hint) + ".tmp" + std::to_string(k);
            if (!node_->child(made)) break;
        }
        return host_.open_stream(node_, made, mode);
    }

    bool rename_new(const std::string &made, const char *name) override {
        std::lock_guard<std::recursive_mutex> hold(host_.lock);
        fake_host::node *n = node_->child(made);
        if (!n) {
            errno = ENOENT;
            return false;
        }
        // The old entry has to go before the new one takes its name, since unlink matches by name
        // and would otherwise remove both. The renamed node keeps its place in the listing order.
        unlink(name);
        n->name = name;
        return true;
    }

    void remove_new(const std::string &made) override {
        std::lock_guard<std::recursive_mutex> hold(host_.lock);
        unlink(made.c_str());
    }

    // What the program's threads read by: the file's bytes as they are at
    // each read, failing where fail_read_after says.
    std::unique_ptr<host_reader> open_reader(const char *name) override {
        std::lock_guard<std::recursive_mutex> hold(host_.lock);
        fake_host::node *n = named(name);
        if (!n) {
            errno = node_->no_access ? EACCES : ENOENT;
            return nullptr;
        }
        if (n->kind != kind_file) {
            errno = n->kind == kind_directory ? EISDIR : error_not_regular;
            return nullptr;
        }
        ++host_.files_opened;
        return std::make_unique<fake_reader>(host_, *n);
    }

    bool remove(const char *name) override {
        std::lock_guard<std::recursive_mutex> hold(host_.lock);
        if (!node_->child(name)) {
            errno = ENOENT;
            return false;
        }
        unlink(name);
        return true;
    }

private:
    // Takes the name out of this directory and leaves the node alive in nodes_, so a stream or
    // reader open on it goes on working. A link is removed itself, not its target.
    void unlink(const char *name) {
        auto &children = node_->children;
        children.erase(std::remove_if(children.begin(), children.end(),
                                      [&](const fake_host::node *c) { return c->name == name; }),
                       children.end());
    }

    // The entry a name gives, links followed.
    fake_host::node *named(const char *name) const {
        // Refusing here covers stat and open_reader at once, "." and ".." included.
        if (node_->no_access) return nullptr;
        if (std::strcmp(name, ".") == 0) return node_;
        // The root has no parent and is its own "..", as on POSIX.
        if (std::strcmp(name, "..") == 0) return node_->parent ? node_->parent : node_;
        return host_.follow(node_->child(name));
    }

    fake_host &host_;
    fake_host::node *node_;
    int depth_;
};

// The state behind one FILE, handed to the callbacks as their cookie. open_stream allocates it and
// stream_close deletes it.
struct fake_stream {
    fake_host *host;
    fake_host::node *file;
    size_t offset = 0;
    bool append = false;
    // stream_close is given only the cookie, while the streams map is keyed by FILE, so the stream
    // must be remembered here.
    FILE *self = nullptr;
};

#ifndef _WIN32
ssize_t stream_read(void *cookie, char *buf, size_t size) {
    fake_stream &s = *static_cast<fake_stream *>(cookie);
    std::lock_guard<std::recursive_mutex> hold(s.host->lock);
    const std::string &data = s.file->data;
    // The same rule as in fake_reader::read, so a file fails at the same byte whichever way it is
    // read.
    if (s.offset >= s.file->fail_after) {
        errno = EIO;
        return -1;
    }
    size_t end = std::min(data.size(), s.file->fail_after);
    size_t n = s.offset < end ? std::min(size, end - s.offset) : 0;
    std::memcpy(buf, data.data() + s.offset, n);
    s.offset += n;
    return static_cast<ssize_t>(n);
}

ssize_t stream_write(void *cookie, const char *buf, size_t size) {
    fake_stream &s = *static_cast<fake_stream *>(cookie);
    std::lock_guard<std::recursive_mutex> hold(s.host->lock);
    std::string &data = s.file->data;
    // Append mode moves to the end before each write, whatever seek came before.
    if (s.append) s.offset = data.size();
    // A write beyond the end fills the gap with zero bytes: with 3 bytes of data and offset 5,
    // writing 2 bytes makes the size 7, and bytes 3 and 4 are zero. The modification time stays as
    // it was.
    if (data.size() < s.offset + size) data.resize(s.offset + size);
    data.replace(s.offset, size, buf, size);
    s.offset += size;
    return static_cast<ssize_t>(size);
}

// The offset comes in through position and the resulting absolute one goes back the same way, as
// fopencookie requires. With 10 bytes of data, SEEK_END and -4 give 6. A result below zero fails
// and leaves the offset alone; one past the end is accepted.
int stream_seek(void *cookie, off64_t *position, int whence) {
    fake_stream &s = *static_cast<fake_stream *>(cookie);
    std::lock_guard<std::recursive_mutex> hold(s.host->lock);
    int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<int64_t>(s.offset) : static_cast<int64_t>(s.file->data.size());
    int64_t to = base + *position;
    if (to < 0) return -1;
    s.offset = static_cast<size_t>(to);
    *position = to;
    return 0;
}

int stream_close(void *cookie) {
    fake_stream *s = static_cast<fake_stream *>(cookie);
    std::lock_guard<std::recursive_mutex> hold(s->host->lock);
    // Must come before the delete, as the key is read from the cookie.
    s->host->streams.erase(s->self);
    delete s;
    return 0;
}

#endif

}  // namespace

fake_host::fake_host() {
    nodes_.push_back(std::make_unique<node>());
    root_ = nodes_.back().get();
    // Matches the numbering elsewhere, where a node's inode is the size of nodes_ just after it
    // was added: the root is 1 and the next node 2. As nodes_ never shrinks, no number is given
    // twice.
    root_->inode = 1;
}

fake_host::~fake_host() {
#ifdef _WIN32
    for (const auto &scratch : scratch_) std::remove(scratch.second.c_str());
#endif
}

// Walks from the root, creating what is missing. Links are not followed and "." and ".." have no
// special meaning, so paths must be written plainly. A path without any name, such as "/", throws.
fake_host::node *fake_host::make(const std::string &path, int kind) {
    std::lock_guard<std::recursive_mutex> hold(lock);
    std::vector<std::string> parts = components(path);
    if (parts.empty()) throw std::invalid_argument("fake_host: no name in " + path);
    node *at = root_;
    for (size_t i = 0; i < parts.size(); ++i) {
        node *next = at->child(parts[i]);
        bool last = i + 1 == parts.size();
        if (!next) {
            nodes_.push_back(std::make_unique<node>());
            next = nodes_.back().get();
            next->name = parts[i];
            next->parent = at;
            next->inode = nodes_.size();
            next->kind = last ? kind : kind_directory;
            at->children.push_back(next);
        } else if (last) {
            // An existing entry changes only its kind and keeps its data, marks and place. That
            // lets a fault be set on a file before or after add_file gives it contents.
            next->kind = kind;
        }
        at = next;
    }
    return at;
}

void fake_host::add_dir(const std::string &path, int64_t mtime) {
    std::lock_guard<std::recursive_mutex> hold(lock);
    make(path, kind_directory)->mtime = mtime;
}

void fake_host::add_file(const std::string &path, const std::string &contents, int64_t mtime, bool writable) {
    std::lock_guard<std::recursive_mutex> hold(lock);
    node *n = make(path, kind_file);
    n->data = contents;
    n->mtime = mtime;
    n->writable = writable;
}

void fake_host::add_link(const std::string &path, const std::string &target) { make(path, kind_link)->target = target; }

void fake_host::add_other(const std::string &path) { make(path, kind_other); }

void fake_host::remove(const std::string &path) {
    std::lock_guard<std::recursive_mutex> hold(lock);
    // The last link is not followed, so removing a link leaves its target. The root has no parent
    // and is left in place.
    node *n = find(path, false);
    if (!n || !n->parent) return;
    auto &siblings = n->parent->children;
    siblings.erase(std::find(siblings.begin(), siblings.end(), n));
}

int fake_host::times_read(const std::string &path) const {
    std::lock_guard<std::recursive_mutex> hold(lock);
    const node *n = find(path);
    return n ? n->reads : 0;
}

std::string fake_host::contents(const std::string &path) const {
    std::lock_guard<std::recursive_mutex> hold(lock);
    node *n = find(path);
#ifdef _WIN32
    auto scratch = scratch_.find(n);
    // A file once opened for writing has its bytes in the scratch file, so that is preferred over
    // the node's data.
    if (scratch != scratch_.end()) return read_file(scratch->second);
#endif
    return n && n->kind == kind_file ? n->data : "<none>";
}

void fake_host::fail_read_after(const std::string &path, size_t bytes) { make(path, kind_file)->fail_after = bytes; }

void fake_host::deny_listing(const std::string &path) { make(path, kind_directory)->no_listing = true; }

// make does not look at no_access, so entries can still be added beneath the directory afterwards.
void fake_host::deny_all(const std::string &path) { make(path, kind_directory)->no_access = true; }

void fake_host::change_type_on_open(const std::string &path, bool to_other) {
    std::lock_guard<std::recursive_mutex> hold(lock);
    make(path, kind_file)->change_on_open = to_other ? kind_other : kind_directory;
}

// Takes no lock, so callers must hold it. Null covers a missing name, a dangling link, a step
// through something that is not a directory and a step into a denied one.
fake_host::node *fake_host::find(const std::string &path, bool follow_last) const {
    node *at = root_;
    if (path.empty() || path[0] != '/') {
        // working_directory has to be an absolute path, or this call would repeat itself without
        // end.
        at = find(working_directory);
        if (!at) return nullptr;
    }
    std::vector<std::string> parts = components(path);
    for (size_t i = 0; i < parts.size(); ++i) {
        if (at->kind != kind_directory || at->no_access) return nullptr;
        if (parts[i] == ".") continue;
        // Earlier links are already resolved here, so ".." means the parent of the target: with
        // "/l" linking to "/a/b", "/l/.." is "/a".
        if (parts[i] == "..") {
            if (at->parent) at = at->parent;
            continue;
        }
        at = at->child(parts[i]);
        if (!at) return nullptr;
        if (i + 1 < parts.size() || follow_last) at = follow(at);
        if (!at) return nullptr;
    }
    return at;
}

fake_host::node *fake_host::follow(node *n) const {
    for (int hops = 0; n && n->kind == kind_link; ++hops) {
        // A chain of 40 links still resolves and one of 41 gives null, which also ends two links
        // that point at each other.
        if (hops == 40) return nullptr;
        // The last part is left unfollowed so that this loop counts each link of a chain.
        n = find(n->target, false);
    }
    return n;
}

std::shared_ptr<host_directory> fake_host::open_node(node *n, int depth, host_error &error) {
    // Both limits are the first value refused: descriptors_end_at(3) lets depth 2 open and refuses
    // 3, and descriptors_end_after(2) refuses a third directory while two are open. Refused
    // attempts do not reach the counters below.
    if (depth >= descriptor_depth_ || live_directories >= descriptor_count_) {
        error = host_error::too_many_open;
        errno = EMFILE;
        return nullptr;
    }
    ++directories_opened;
    if (std::this_thread::get_id() == owner) ++owner_opens;
    error = host_error::none;
    return std::make_shared<fake_directory>(*this, n, depth);
}

std::shared_ptr<host_directory> fake_host::open_start(const char *path, host_error &error) {
    std::lock_guard<std::recursive_mutex> hold(lock);
    node *n = find(path);
    if (!n || n->kind != kind_directory) {
        error = host_error::missing;
        errno = n ? ENOTDIR : ENOENT;
        return nullptr;
    }
    int depth = 0;
    // Counted from the node's real place after links are followed: "/a/b" starts at 2 and the root
    // at 0.
    for (node *up = n; up->parent; up = up->parent) ++depth;
    return open_node(n, depth, error);
}

FILE *fake_host::open_stream(node *dir, const std::string &name, const char *mode) {
    std::lock_guard<std::recursive_mutex> hold(lock);
    bool writing = mode[0] == 'w' || mode[0] == 'a';
    node *n = follow(dir->child(name));
    // The second lookup separates the two cases: a free name may be created when writing, but a
    // dangling link fails and its target is not created.
    if (!n && (dir->child(name) || !writing)) {  // missing, or a dangling link
        errno = ENOENT;
        return nullptr;
    }
    if (!n) {
        nodes_.push_back(std::make_unique<node>());
        n = nodes_.back().get();
        n->kind = kind_file;
        n->name = name;
        n->parent = dir;
        n->inode = nodes_.size();
        n->mtime = clock;
        dir->children.push_back(n);
    }
    // Applied before the kind is checked, so this very open fails with the error of the new kind.
    // Resetting the mark makes the change happen once.
    if (n->change_on_open >= 0) {
        n->kind = n->change_on_open;
        n->data.clear();
        n->change_on_open = -1;
    }
    // A directory is never opened as a file; nor anything else that is
    // not a regular file (reading a FIFO could wait for ever).
    if (n->kind != kind_file) {
        errno = n->kind == kind_directory ? EISDIR : error_not_regular;
        return nullptr;
    }
    // Comes after the kind check, so a refused open leaves the data as it was.
    if (mode[0] == 'w') n->data.clear();
#ifdef _WIN32
    // A scratch file holds the bytes; what is written there is the file's
    // contents from then on (see contents).
    auto written = scratch_.find(n);
    const std::string data = mode[0] == 'w' ? "" : written != scratch_.end() ? read_file(written->second) : n->data;
    std::string path;
    FILE *f = scratch_stream(path);
    if (!f) return nullptr;
    std::fwrite(data.data(), 1, data.size(), f);
    // The bytes were just written, so the position is at the end, which is where appending has to
    // start.
    if (mode[0] != 'a') std::rewind(f);
    if (writing) {
        if (written != scratch_.end()) std::remove(written->second.c_str());
        scratch_[n] = path;
    }
    ++files_opened;
    streams.emplace(f, n);
    return f;
#else
    auto *cookie = new fake_stream{this, n, 0, mode[0] == 'a'};
    cookie_io_functions_t io{};
    io.read = stream_read;
    io.write = stream_write;
    io.seek = stream_seek;
    io.close = stream_close;
    FILE *f = fopencookie(cookie, mode, io);
    if (!f) {
        // No stream exists to call stream_close, so the cookie is freed here.
        delete cookie;
        return nullptr;
    }
    cookie->self = f;
    ++files_opened;
    streams.emplace(f, n);
    return f;
#endif
}

bool fake_host::truncate(FILE *f) {
    std::lock_guard<std::recursive_mutex> hold(lock);
    auto it = streams.find(f);
    // Flushing first sends buffered bytes to the node, where they are cleared with the rest; later
    // they would reappear in the emptied file. The flush calls stream_write, which takes the lock
    // this thread already holds. The stream's position is not moved.
    if (it == streams.end() || std::fflush(f) != 0) return false;
    it->second->data.clear();
    return true;
}

bool fake_host::identity(FILE *f, uint64_t &device, uint64_t &inode) {
    std::lock_guard<std::recursive_mutex> hold(lock);
    auto it = streams.find(f);
    // A stream the fake did not open, such as standard output, has no identity.
    if (it == streams.end()) return false;
    device = 1;
    inode = it->second->inode;
    return true;
}

bool fake_host::local_time(int64_t seconds, host_time &out) {
    // Shifting the seconds first lets the UTC conversion give local fields: with zone_offset 3600,
    // second 0 becomes 01:00:00 on 1 January 1970.
    time_t t = static_cast<time_t>(seconds + zone_offset);
    struct tm tm {};
    if (!gmtime_r(&t, &tm)) return false;
    out = host_time{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
    return true;
}

int fake_host::read_key() {
    if (keys.empty()) return -1;
    // Going through unsigned char keeps a byte of 0xFF at 255, distinct from the -1 that means no
    // keys are left.
    unsigned char c = static_cast<unsigned char>(keys[0]);
    keys.erase(0, 1);
    return c;
}

fake_host::scope::scope(fake_host &h) { use_host(&h); }
// Passes null and not the host that was set before, so scopes must not be nested: the end of an
// inner one would also take the outer fake away.
fake_host::scope::~scope() { use_host(nullptr); }

}  // namespace test
