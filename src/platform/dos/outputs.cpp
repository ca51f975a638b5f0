// The files the program writes: the report and the fresh listing. Each is
// named exactly as given, and is written to a new file beside its name
// that takes the name's place only at the end, so that an interrupted run
// never destroys the earlier file nor leaves half a file under its name,
// and two runs at once never write into each other's files.
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "platform.h"
#include "platform/dos/dos_layer.h"

namespace {

// The directory of an output's name, found as every directory of a path
// is (the fresh listing goes beside the saved one, however that was
// named), and the name itself exactly as written: no 8.3 name and no other
// letter case ever sends a write into another file.
std::shared_ptr<host_directory> open_parent(const char *path, std::string &name) {
    parsed_path parsed;
    parse_path(path, parsed);
    name.assign(parsed.last);
    if (!plain_component(parsed.last) || parsed.last.empty()) {
        errno = EISDIR;
        return nullptr;
    }
    cache().failure = ENOENT;
    dir_chain *chain = resolve_directory(parsed);
    if (!chain) {
        errno = cache().failure ? cache().failure : ENOENT;
        return nullptr;
    }
    return chain->nodes.back().dir;
}

output_file *find_output(FILE *f) {
    if (!plat.cache || !f) return nullptr;
    for (output_file &out : plat.cache->outputs)
        if (out.stream == f) return &out;
    return nullptr;
}

// Where a stream's bytes end up: a file (by identity), or, for an output
// whose name holds nothing yet, that name in its directory.
struct final_place {
    bool known = false;
    bool exists = false;
    uint64_t device = 0, inode = 0;
    std::string name;
};

final_place place_of(FILE *f) {
    final_place place;
    if (const output_file *out = find_output(f)) {
        host_entry entry;
        if (out->dir->stat(out->name.c_str(), entry)) {
            place.exists = true;
        } else if (!out->dir->stat_self(entry)) {
            return place;
        }
        place.known = true;
        place.device = entry.device;
        place.inode = entry.inode;
        if (!place.exists) place.name = out->name;
        return place;
    }
    if (f && host().identity(f, place.device, place.inode)) {
        place.known = true;
        place.exists = true;
    }
    return place;
}

}  // namespace

FILE *open_output(const char *path, const char *mode) {
    plat.open_error = 0;
    output_file out;
    errno = 0;
    out.dir = open_parent(path, out.name);
    if (!out.dir) {
        plat.open_error = errno ? errno : ENOENT;
        return nullptr;
    }
    const char *name = out.name.c_str();
    host_entry entry;
    bool exists = out.dir->stat(name, entry);
    if (exists && entry.kind == host_kind::directory) {
        plat.open_error = EISDIR;
        return nullptr;
    }
    // The earlier file is no file of the tree either while it is there.
    if (exists && entry.kind == host_kind::file) exclude_identity(entry.device, entry.inode);
    out.earlier = exists && entry.kind == host_kind::file;

    FILE *f = nullptr;
    errno = 0;
    if (mode[0] == 'a') {
        out.created = !exists && !out.dir->is_link(name);
        f = out.dir->open_file(name, mode, -1);
    } else if (exists && entry.kind == host_kind::other) {
        // A pipe, a terminal, a device: nothing to empty, nothing to
        // replace.
        f = out.dir->open_file(name, mode, -1);
    } else {
        // A link is written through, and a file of several names in place,
        // so that every name sees the new text; elsewhere a new file takes
        // the name at the end.
        bool in_place = out.dir->is_link(name) || (out.earlier && entry.links > 1);
        if (!in_place) {
            f = out.dir->create_new(name, mode, name, out.made);
            // A directory the user may not write to, with a file in it the
            // user may: written in place, as it always could be.
            if (!f && exists && (errno == EACCES || errno == EPERM || errno == EROFS)) {
                out.made.clear();
                in_place = true;
                errno = 0;
            }
        }
        if (in_place) {
            // Opened now, so that a file the run may not write ends it
            // before anything is done; emptied and filled only when the
            // run has finished its work, which goes to a spool till then.
            out.target = out.dir->open_file(name, "a", -1);
            if (out.target) {
                f = anonymous_file();
                if (!f) {
                    int error = errno;
                    std::fclose(out.target);
                    errno = error;
                }
            }
        }
    }
    if (!f) {
        plat.open_error = errno ? errno : EIO;
        return nullptr;
    }
    out.stream = f;
    exclude_from_search(f);
    if (out.target) exclude_from_search(out.target);
    cache().outputs.push_back(std::move(out));
    // A new file changes its directory's names: what the cache holds of
    // them is dropped.
    forget_directories();
    return f;
}

namespace {

// Empties `target` and writes into it everything `spool` holds.
bool copy_spool(FILE *spool, FILE *target) {
    if (std::fseek(spool, 0, SEEK_SET) != 0 || !host().truncate(target)) return false;
    char block[65536];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, spool)) > 0)
        if (std::fwrite(block, 1, n, target) != n) return false;
    return !std::ferror(spool) && std::fflush(target) == 0 && !std::ferror(target);
}

}  // namespace

bool close_output(FILE *f, bool finished) {
    output_file *found = find_output(f);
    if (!found) return std::fclose(f) == 0;
    output_file out = std::move(*found);
    std::vector<output_file> &outputs = cache().outputs;
    outputs.erase(outputs.begin() + (found - outputs.data()));
    bool ok = std::fflush(f) == 0 && !std::ferror(f);
    // The earlier file gives way only to a run that finished its work;
    // where there was none, what the run wrote stays, as its message says
    // where it stopped.
    const bool take = !out.discarded && (finished || !out.earlier);
    if (out.target) {
        if (ok && take) ok = copy_spool(f, out.target);
        ok = std::fclose(out.target) == 0 && ok;
        ok = std::fclose(f) == 0 && ok;
        return ok || out.discarded;
    }
    ok = std::fclose(f) == 0 && ok;
    if (out.discarded || out.made.empty()) return ok || out.discarded;
    // What could not be written whole must not take the earlier file's
    // place.
    if (ok && take) ok = out.dir->rename_new(out.made, out.name.c_str());
    if (!ok || !take) out.dir->remove_new(out.made);
    forget_directories();
    return ok;
}

void discard_outputs() {
    if (!plat.cache) return;
    for (output_file &out : plat.cache->outputs) {
        if (out.discarded) continue;
        out.discarded = true;
        if (!out.made.empty()) out.dir->remove_new(out.made);
        if (out.created) out.dir->remove(out.name.c_str());
    }
    forget_directories();
}

void forget_outputs() {
    if (!plat.cache) return;
    for (output_file &out : plat.cache->outputs) {
        if (!out.discarded && !out.made.empty()) out.dir->remove_new(out.made);
        if (out.target) std::fclose(out.target);
    }
    plat.cache->outputs.clear();
}

bool same_final_file(FILE *a, FILE *b) {
    final_place one = place_of(a), two = place_of(b);
    if (!one.known || !two.known || one.exists != two.exists) return false;
    return one.device == two.device && one.inode == two.inode && one.name == two.name;
}
