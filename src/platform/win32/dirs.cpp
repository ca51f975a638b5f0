// DOS paths and the directory search on a Windows host.
//
// Drives are the system's drives, and a path with a drive but no separator
// after it ("C:OLD") starts from that drive's current directory, as the
// system keeps one for each drive. A directory is read once per visit with
// FindFirstFileExW, which gives each entry's name, attributes, size and
// time in the same pass, so a search costs no call per entry; only an
// entry that is a link is asked for its target. The last few listings stay
// cached by host path, and every directory a path led to stays known by the
// text of the path (and so do the subdirectories of every directory
// listed), so the walk's C:\A\B\*.* and the comparison's C:\A\B\FILE.TXT
// cost no new read of C:\A or C:\A\B.
//
// Every path handed to the system is a full path in its long form
// ("\\?\C:\..."): no length limit, and no name (CON, "a.", "b ") means
// anything but the file of that name. The 8.3 names are the program's own,
// the same on every host, never the file system's short names: those are
// neither unique across hosts nor stable, and a listing made on Linux must
// compare here.
#include <algorithm>
#include <cstring>
#include <io.h>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "../names.h"
#include "compare.h"
#include "host.h"
#include "platform.h"

platform_state plat = {};

namespace {

constexpr size_t listing_slots = 16;
// Known directories are forgotten all at once beyond this many; only a
// huge tree gets there, and it costs a few lookups again, nothing more.
constexpr size_t known_dir_limit = 65536;

enum : uint8_t { kind_other, kind_file, kind_directory };

// What a search needs of one entry (links followed).
struct entry_info {
    uint8_t kind = kind_other;
    bool hidden = false;  // hidden or system: never returned
    bool writable = true;
    bool link = false;    // its facts are its target's
    int64_t size = 0;
    int64_t mtime = 0;
};

// One directory as read from the host: its names in byte order (the order
// the 8.3 names are given out in) and their facts.
struct dir_listing {
    std::string host;
    bool readable = false;
    std::vector<std::string> names;
    std::vector<entry_info> info;
    std::vector<short_name> dos;
    short_name_index by_dos;
    // Made on the first lookup by name: a search alone never needs them.
    bool have_maps = false;
    std::unordered_map<std::string_view, int> by_name;
    std::unordered_map<std::string, int> by_folded;
    bool have_id = false;
    win32::identity id;
    unsigned long used = 0;
};

// A directory a path led to, with the one it was entered from.
struct dir_node {
    std::string host;
    int64_t mtime = 0;
    bool linked = false;  // a link lies on the way from the path's start
    bool loop = false;    // the same directory as one it was entered from
    std::shared_ptr<const dir_node> parent;
};
using node_ptr = std::shared_ptr<const dir_node>;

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

// A file the search never returns: the program's own listings and report.
// A file with one name is known by its directory and name, so the search
// needs no call per entry; one with more names (hard links) is asked for
// its identity wherever a file of its volume is listed.
struct excluded_file {
    win32::identity id;
    bool by_name = false;
    win32::identity dir_id;
    std::wstring name;
};

}  // namespace

struct platform_cache {
    std::vector<std::shared_ptr<dir_listing>> listings;
    std::unordered_map<std::string, node_ptr> known_dirs;
    std::unordered_map<std::string, win32::identity> identities;
    unsigned long clock = 0;
    search_state search;
    std::vector<excluded_file> excluded;
};

namespace {

platform_cache &cache() {
    if (!plat.cache) plat.cache = new platform_cache;
    return *plat.cache;
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

std::string join(const std::string &dir, std::string_view name) {
    std::string path = dir;
    if (path.empty() || path.back() != '\\') path += '\\';
    path += name;
    return path;
}

// A drive's root ("C:\") or a share's ("\\server\share\").
bool is_host_root(const std::string &host) {
    if (host.size() == 3 && host[1] == ':' && host[2] == '\\') return true;
    if (host.size() < 2 || host[0] != '\\' || host[1] != '\\') return false;
    size_t parts = 0;
    for (size_t i = 2; i < host.size(); ++i)
        if (host[i] == '\\' && i + 1 < host.size()) ++parts;
    return parts <= 1;
}

// The parent of a full path: the root stays the root.
std::string parent_of(const std::string &host) {
    if (is_host_root(host)) return host;
    size_t end = host.size();
    if (end > 0 && host[end - 1] == '\\') --end;
    size_t cut = host.rfind('\\', end - 1);
    if (cut == std::string::npos) return host;
    std::string parent = host.substr(0, cut + 1);
    if (!is_host_root(parent)) parent.pop_back();
    return parent;
}

std::string full_path_of(const wchar_t *path) {
    DWORD n = GetFullPathNameW(path, 0, nullptr, nullptr);
    if (n == 0) return std::string();
    std::vector<wchar_t> buf(n);
    DWORD m = GetFullPathNameW(path, n, buf.data(), nullptr);
    if (m == 0 || m >= n) return std::string();
    std::string full = win32::narrow(std::wstring_view(buf.data(), m));
    if (full.size() > 1 && full.back() == '\\' && !is_host_root(full)) full.pop_back();
    return full;
}

// The time of a directory named by a full path; false when it is none.
bool directory_time(const std::string &host, int64_t &mtime) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(win32::long_path(host).c_str(), GetFileExInfoStandard, &data)) return false;
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        win32::file_facts facts;
        if (!win32::facts_at(host, facts) || !(facts.attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
        mtime = facts.mtime;
        return true;
    }
    mtime = win32::unix_seconds(data.ftLastWriteTime);
    return true;
}

bool follows(const WIN32_FIND_DATAW &data) {
    return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
           (data.dwReserved0 == IO_REPARSE_TAG_SYMLINK || data.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
}

// The facts of one found entry of the directory `dir`. A link is taken as
// its target; one that leads nowhere is a system entry, never returned.
entry_info info_of(const WIN32_FIND_DATAW &data, const std::string &dir, const std::string &name) {
    entry_info info;
    DWORD attributes = data.dwFileAttributes;
    info.hidden = (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0 || name[0] == '.';
    info.size = static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    info.mtime = win32::unix_seconds(data.ftLastWriteTime);
    if (follows(data)) {
        info.link = true;
        win32::file_facts facts;
        if (!win32::facts_at(join(dir, name), facts)) return info;  // kind_other
        attributes = (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) | facts.attributes;
        info.size = facts.size;
        info.mtime = facts.mtime;
    } else if (attributes & FILE_ATTRIBUTE_REPARSE_POINT && data.dwReserved0 == IO_REPARSE_TAG_AF_UNIX) {
        return info;  // a socket
    }
    info.kind = attributes & FILE_ATTRIBUTE_DIRECTORY ? kind_directory : kind_file;
    info.writable = !(attributes & FILE_ATTRIBUTE_READONLY);
    if (info.kind == kind_directory) info.size = 0;
    return info;
}

// The entries of a directory, "." and ".." left out, with their facts.
// False on a read error: half a directory would give half its names the
// wrong 8.3 names.
bool read_entries(const std::string &host, std::vector<std::string> &names, std::vector<entry_info> &info) {
    WIN32_FIND_DATAW data;
    std::wstring pattern = win32::long_path(join(host, "*"));
    HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                FIND_FIRST_EX_LARGE_FETCH);
    if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;  // an empty root
    std::vector<std::pair<std::string, entry_info>> found;
    bool ok = true;
    do {
        const wchar_t *w = data.cFileName;
        if (w[0] == L'.' && (w[1] == 0 || (w[1] == L'.' && w[2] == 0))) continue;
        std::string name = win32::narrow(w);
        if (name.empty()) continue;
        entry_info entry = info_of(data, host, name);
        found.emplace_back(std::move(name), entry);
    } while (FindNextFileW(h, &data));
    if (GetLastError() != ERROR_NO_MORE_FILES) ok = false;
    FindClose(h);
    if (!ok) return false;
    std::sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    names.reserve(found.size());
    info.reserve(found.size());
    for (auto &entry : found) {
        names.push_back(std::move(entry.first));
        info.push_back(entry.second);
    }
    return true;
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

void store_listing(const std::shared_ptr<dir_listing> &listing) {
    platform_cache &c = cache();
    listing->used = ++c.clock;
    if (c.listings.size() < listing_slots) {
        c.listings.push_back(listing);
        return;
    }
    size_t victim = 0;
    for (size_t i = 1; i < c.listings.size(); ++i)
        if (c.listings[i]->used < c.listings[victim]->used) victim = i;
    c.listings[victim] = listing;
}

std::shared_ptr<dir_listing> read_listing(const std::string &host) {
    auto listing = std::make_shared<dir_listing>();
    listing->host = host;
    ++plat.dir_reads;
    if (read_entries(host, listing->names, listing->info)) {
        listing->readable = true;
        std::vector<std::string_view> sorted(listing->names.begin(), listing->names.end());
        assign_short_names(sorted, listing->dos, listing->by_dos);
    } else {
        listing->names.clear();
        listing->info.clear();
    }
    store_listing(listing);
    return listing;
}

std::shared_ptr<dir_listing> listing_of(const std::string &host) {
    std::shared_ptr<dir_listing> listing = cached_listing(host);
    return listing ? listing : read_listing(host);
}

std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    for (char &ch : lower)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return lower;
}

// An exact host name first, then an 8.3 name (DOS upper-cases what is
// typed), then a host name equal ignoring ASCII case (the first in byte
// order). -1 when nothing matches. A component that is one of the 8.3
// names is that entry: a host name spelt exactly so would be clean and
// have taken that 8.3 name itself.
int find_name(dir_listing &listing, std::string_view component) {
    bool fits = component.size() < sizeof(short_name);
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
    entry_info info;
    short_name dos{};
    bool have_dos = false;
};

void take_entry(const dir_listing &listing, int index, found_entry &found) {
    size_t i = static_cast<size_t>(index);
    found.name = listing.names[i];
    found.info = listing.info[i];
    found.dos = listing.dos[i];
    found.have_dos = true;
}

// The entry of exactly this host name, asked of the system without reading
// the directory. The system also finds a name by its file system short
// name and ignoring case: only the name itself counts here, the rest is
// for the listing to decide.
bool exact_entry(const std::string &dir, std::string_view component, found_entry &found) {
    if (component.find_first_of("*?<>\"") != std::string_view::npos) return false;
    std::string name(component);
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileExW(win32::long_path(join(dir, name)).c_str(), FindExInfoBasic, &data,
                                FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) return false;
    FindClose(h);
    if (win32::narrow(data.cFileName) != name) return false;
    found.name = std::move(name);
    found.info = info_of(data, dir, found.name);
    return true;
}

// Looks one component up in a directory. A cached listing answers without
// a host call; without one, the exact host name is tried before the
// directory is read. A name missing from a cached listing is not worth a
// new read (the walk asks for every directory that only dir_1 has): only
// the exact look catches a file made since.
bool lookup(const std::string &dir, std::string_view component, need what, found_entry &found,
            std::shared_ptr<dir_listing> *from = nullptr) {
    std::shared_ptr<dir_listing> listing = cached_listing(dir);
    if (listing && listing->readable) {
        int index = find_name(*listing, component);
        if (index >= 0) {
            take_entry(*listing, index, found);
            if (from) *from = listing;
            return true;
        }
    }
    if (what != need::index && exact_entry(dir, component, found)) return true;
    if (listing) return false;
    listing = read_listing(dir);
    if (!listing->readable) return false;
    int index = find_name(*listing, component);
    if (index < 0) return false;
    take_entry(*listing, index, found);
    if (from) *from = listing;
    return true;
}

// A DOS path taken apart: empty components skipped except the last (a
// path ending in a separator names a directory).
struct parsed_path {
    char drive = 0;  // upper case, 0 for none
    bool absolute = false;
    std::vector<std::string_view> dirs;
    std::string_view last;
};

void parse_path(const char *path, parsed_path &parsed) {
    std::string_view rest(path);
    if (rest.size() >= 2 && has_drive(path)) {
        parsed.drive = static_cast<char>(path[0] >= 'a' ? path[0] - 'a' + 'A' : path[0]);
        rest.remove_prefix(2);
    }
    parsed.absolute = !rest.empty() && is_separator(rest[0]);
    size_t begin = 0;
    for (size_t i = 0; i <= rest.size(); ++i) {
        if (i < rest.size() && !is_separator(rest[i])) continue;
        std::string_view part = rest.substr(begin, i - begin);
        if (i == rest.size())
            parsed.last = part;
        else if (!part.empty())
            parsed.dirs.push_back(part);
        begin = i + 1;
    }
}

// Where a path starts: a drive's root, a drive's current directory, the
// current drive's root, or the working directory.
std::string start_of(char drive, bool absolute) {
    if (drive && absolute) return std::string(1, drive) + ":\\";
    if (drive) {
        const wchar_t here[] = {static_cast<wchar_t>(drive), L':', 0};
        return full_path_of(here);
    }
    return full_path_of(absolute ? L"\\" : L".");
}

std::string key_of(const parsed_path &parsed, size_t count) {
    std::string key;
    key += parsed.drive ? parsed.drive : '-';
    key += parsed.absolute ? '\\' : ':';
    for (size_t i = 0; i < count; ++i) {
        key += parsed.dirs[i];
        key += '\\';
    }
    return key;
}

void know(const std::string &key, const node_ptr &node) {
    platform_cache &c = cache();
    if (c.known_dirs.size() >= known_dir_limit) c.known_dirs.clear();
    c.known_dirs[key] = node;
}

bool identity_of(const std::string &host, win32::identity &id) {
    platform_cache &c = cache();
    auto known = c.identities.find(host);
    if (known != c.identities.end()) {
        id = known->second;
        return true;
    }
    win32::file_facts facts;
    if (!win32::facts_at(host, facts)) return false;
    c.identities.emplace(host, facts.id);
    id = facts.id;
    return true;
}

// Whether a directory reached through a link is one of those it was
// entered from: listing it would let the walk go round for ever. Without a
// link on the way no directory can be its own ancestor, so only such paths
// pay for the identities.
bool is_loop(const dir_node &node) {
    if (!node.linked) return false;
    win32::identity id;
    if (!identity_of(node.host, id)) return false;
    for (const dir_node *up = node.parent.get(); up; up = up->parent.get()) {
        win32::identity above;
        if (identity_of(up->host, above) && above == id) return true;
    }
    return false;
}

node_ptr child_node(const node_ptr &parent, const std::string &host, const entry_info &info) {
    auto node = std::make_shared<dir_node>();
    node->host = host;
    node->mtime = info.mtime;
    node->linked = parent->linked || info.link;
    node->parent = parent;
    node->loop = parent->loop || is_loop(*node);
    return node;
}

// The directory that the path's directory part names, null when a
// component names nothing or no directory.
node_ptr resolve_directory(const parsed_path &parsed) {
    platform_cache &c = cache();
    size_t done = parsed.dirs.size();
    node_ptr node;
    for (;; --done) {
        auto known = c.known_dirs.find(key_of(parsed, done));
        if (known != c.known_dirs.end()) {
            node = known->second;
            break;
        }
        if (done == 0) break;
    }
    if (!node) {
        auto start = std::make_shared<dir_node>();
        start->host = start_of(parsed.drive, parsed.absolute);
        if (start->host.empty() || !directory_time(start->host, start->mtime)) return nullptr;
        node = start;
        know(key_of(parsed, 0), node);
    }
    for (size_t i = done; i < parsed.dirs.size(); ++i) {
        std::string_view component = parsed.dirs[i];
        if (component == "..") {
            if (node->parent) {
                node = node->parent;
            } else if (!is_host_root(node->host)) {
                // Above where the path started: a start of its own.
                auto up = std::make_shared<dir_node>();
                up->host = parent_of(node->host);
                if (!directory_time(up->host, up->mtime)) return nullptr;
                node = up;
            }
        } else if (component != ".") {
            found_entry found;
            if (!lookup(node->host, component, need::name, found) || found.info.kind != kind_directory) return nullptr;
            node = child_node(node, join(node->host, found.name), found.info);
        }
        know(key_of(parsed, i + 1), node);
    }
    return node;
}

// Every subdirectory of a listed directory is known by its 8.3 name at
// once: the walk goes into them by those names, and their parent's listing
// may have left the cache by the time it does.
void know_subdirectories(const parsed_path &parsed, const node_ptr &dir, const dir_listing &listing) {
    std::string key = key_of(parsed, parsed.dirs.size());
    for (size_t i = 0; i < listing.names.size(); ++i) {
        const entry_info &info = listing.info[i];
        if (info.kind != kind_directory || info.hidden) continue;
        know(key + listing.dos[i].data() + "\\", child_node(dir, join(dir->host, listing.names[i]), info));
    }
}

// Where a path leads: a full host path, and what a listing saw there.
struct resolved_path {
    std::string host;
    short_name dos{};
    bool have_dos = false;
    uint8_t kind = kind_other;
    bool known = false;  // kind holds what the listing saw
};

bool resolve_path(const char *dos_path, bool for_create, bool want_dos, resolved_path &out) {
    parsed_path parsed;
    parse_path(dos_path, parsed);
    node_ptr dir = resolve_directory(parsed);
    if (!dir) return false;
    if (parsed.last.empty() || parsed.last == ".") {
        out.host = dir->host;
        return !want_dos;
    }
    if (parsed.last == "..") {
        // The directory the path came down from, as for every ".." on the
        // way: not the system's parent of a linked directory.
        out.host = dir->parent ? dir->parent->host : parent_of(dir->host);
        return !want_dos;
    }
    found_entry found;
    if (lookup(dir->host, parsed.last, want_dos ? need::index : need::name, found)) {
        out.host = join(dir->host, found.name);
        out.dos = found.dos;
        out.have_dos = found.have_dos;
        out.kind = found.info.kind;
        out.known = true;
        return !want_dos || found.have_dos;
    }
    if (!for_create) return false;
    out.host = join(dir->host, parsed.last);
    return !want_dos;
}

void fill_record(find_record &rec, uint8_t attributes, int64_t size, int64_t mtime, const char *name) {
    rec.attributes = attributes;
    dos_time_of(mtime, rec.date, rec.time);
    rec.size = size;
    size_t length = strnlen(name, sizeof rec.name - 1);
    memcpy(rec.name, name, length);
    rec.name[length] = 0;
}

bool same_wide_name(const std::wstring &a, const std::wstring &b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

bool is_excluded(platform_cache &c, dir_listing &listing, size_t i) {
    for (const excluded_file &e : c.excluded) {
        if (e.by_name) {
            if (!listing.have_id) listing.have_id = identity_of(listing.host, listing.id);
            if (listing.have_id && listing.id == e.dir_id && same_wide_name(win32::wide(listing.names[i]), e.name))
                return true;
        } else {
            win32::file_facts facts;
            if (win32::facts_at(join(listing.host, listing.names[i]), facts) && facts.id == e.id) return true;
        }
    }
    return false;
}

// Drops every cached listing and known directory: a new file changes its
// directory's names (and may take an 8.3 name a mangled one had) and the
// directory's time. Files are written only at the start and the end of a
// run, so this costs little.
void forget_directories() {
    if (!plat.cache) return;
    platform_cache &c = *plat.cache;
    c.listings.clear();
    c.known_dirs.clear();
}

// The stream mode of a program's mode: text is read as stored (the text
// reader drops carriage returns and stops at Ctrl-Z itself) and written
// with the host's line end, CR LF.
const wchar_t *stream_mode(const char *mode) {
    bool update = std::strchr(mode, '+') != nullptr;
    switch (mode[0]) {
        case 'w': return update ? L"w+t" : L"wt";
        case 'a': return update ? L"a+t" : L"at";
        default: return update ? L"r+b" : L"rb";
    }
}

}  // namespace

bool host_path(const char *dos_path, std::string &host, bool for_create) {
    resolved_path resolved;
    if (!resolve_path(dos_path, for_create, false, resolved)) return false;
    host = std::move(resolved.host);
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
    node_ptr dir = resolve_directory(parsed);
    // A link back to a directory further up: listing it would let the
    // walk go round for ever.
    if (!dir || dir->loop) return false;
    std::shared_ptr<dir_listing> listing = listing_of(dir->host);
    if (!listing->readable) return false;
    if (mask & attr_directory) know_subdirectories(parsed, dir, *listing);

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
    if (!s.exclude && parsed.last != "." && parsed.last != "..") {
        int index = find_name(*listing, parsed.last);
        if (index >= 0) s.pattern = listing->dos[static_cast<size_t>(index)].data();
    }
    s.mask = mask;
    if ((mask & attr_directory) && !is_host_root(dir->host)) {
        s.dots = 2;
        s.self_mtime = dir->mtime;
        if (dir->parent) {
            s.parent_mtime = dir->parent->mtime;
        } else if (!directory_time(parent_of(dir->host), s.parent_mtime)) {
            s.parent_mtime = dir->mtime;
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
            fill_record(rec, attr_directory, 0, self ? s.self_mtime : s.parent_mtime, name);
            return true;
        }
    }
    dir_listing &listing = *s.listing;
    while (s.next < listing.names.size()) {
        size_t i = s.next++;
        const entry_info &info = listing.info[i];
        if (info.hidden || info.kind == kind_other) continue;
        if (info.kind == kind_directory && !(s.mask & attr_directory)) continue;
        if (wild_match(listing.dos[i].data(), s.pattern.c_str()) != 0) continue;
        if (s.exclude && info.kind == kind_file && !c.excluded.empty() && is_excluded(c, listing, i)) continue;
        uint8_t attributes = info.kind == kind_directory ? attr_directory
                                                         : static_cast<uint8_t>(attr_archive | (info.writable ? 0 : attr_read_only));
        fill_record(rec, attributes, info.size, info.mtime, listing.dos[i].data());
        return true;
    }
    s = search_state();
    return false;
}

FILE *dos_open(const char *path, const char *mode) {
    bool writing = mode[0] == 'w' || mode[0] == 'a' || std::strchr(mode, '+') != nullptr;
    resolved_path resolved;
    if (!resolve_path(path, writing, false, resolved)) return nullptr;
    // A directory is never opened: read as a file it would look like an
    // empty one.
    if (resolved.known && resolved.kind != kind_file) return nullptr;
    FILE *f = _wfopen(win32::long_path(resolved.host).c_str(), stream_mode(mode));
    if (writing) forget_directories();
    if (!f) return nullptr;
    // Only a file on a disk is read: never a device or a pipe, which could
    // block or read without end.
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
    win32::file_facts facts;
    if (GetFileType(h) != FILE_TYPE_DISK || !win32::facts_of(h, facts) || (facts.attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        std::fclose(f);
        return nullptr;
    }
    // The content comparison reads in blocks as large as a stream buffer
    // or larger: unbuffered, each read goes straight into its block.
    if (!writing && std::strchr(mode, 'b')) setvbuf(f, nullptr, _IONBF, 0);
    return f;
}

void exclude_from_search(FILE *f) {
    if (!f) return;
    int fd = _fileno(f);
    if (fd < 0) return;
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    win32::file_facts facts;
    if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK || !win32::facts_of(h, facts)) return;
    platform_cache &c = cache();
    for (const excluded_file &e : c.excluded)
        if (e.id == facts.id) return;
    excluded_file e;
    e.id = facts.id;
    if (facts.links <= 1) {
        // Its one name and its directory, from the system's own full path
        // of the open file.
        std::vector<wchar_t> buf(MAX_PATH);
        for (;;) {
            DWORD n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
            if (n == 0) break;
            if (n < buf.size()) {
                std::wstring full(buf.data(), n);
                size_t cut = full.rfind(L'\\');
                if (cut == std::wstring::npos) break;
                e.name = full.substr(cut + 1);
                win32::file_facts dir;
                std::wstring parent = full.substr(0, cut);
                if (!parent.empty() && parent.back() == L':') parent += L'\\';  // a drive's root
                if (win32::facts_at(win32::narrow(parent), dir)) {
                    e.dir_id = dir.id;
                    e.by_name = true;
                }
                break;
            }
            buf.resize(n + 1);
        }
    }
    c.excluded.push_back(std::move(e));
}

void reset_platform() {
    delete plat.cache;
    plat = platform_state{};
}
