// The Windows host: real drives, each with its own current directory (the
// system keeps them: GetFullPathNameW on "C:" names C:'s); directories
// read with FindFirstFileExW, which gives each entry's attributes, size and
// time in the same pass; every path handed to the system in its long form
// ("\\?\C:\..."), so that no length limit and no name (CON, "a.") means
// anything but the file of that name; names in UTF-8 above, UTF-16 below.
//
// A directory remembers the facts its last read gave, and answers the
// search's look at each entry from them: one call per directory, not one
// per entry. An entry that is a link or a junction is followed at once (its
// target's facts, or a system entry when it leads nowhere).
//
// The identity of a file is that of its final path, the path the system
// resolves links and junctions to: a directory reached again through a
// junction is known as the one it is, and the program's own listing is
// left out of the walk by whatever directory path the walk comes to it,
// and by every other name it has (see linked_file).
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform.h"
#include "platform/hosts/host.h"
#include "platform/hosts/win32/win32_util.h"

// After windows.h, which win32_util.h brings.
#include <winioctl.h>

namespace {

using win32::long_path;
using win32::narrow;
using win32::wide;

// A drive's root ("C:\") or a share's ("\\server\share\").
bool is_root_path(const std::string &path) {
    if (path.size() == 3 && path[1] == ':' && path[2] == '\\') return true;
    if (path.size() < 2 || path[0] != '\\' || path[1] != '\\') return false;
    size_t parts = 0;
    for (size_t i = 2; i < path.size(); ++i)
        if (path[i] == '\\' && i + 1 < path.size()) ++parts;
    return parts <= 1;
}

std::string join(const std::string &dir, const std::string &name) {
    return dir.empty() || dir.back() == '\\' ? dir + name : dir + "\\" + name;
}

// The parent of a full path: the root stays the root.
std::string parent_of(const std::string &path) {
    if (is_root_path(path)) return path;
    size_t end = path.size();
    if (end > 0 && path[end - 1] == '\\') --end;
    size_t cut = end > 0 ? path.rfind('\\', end - 1) : std::string::npos;
    if (cut == std::string::npos) return path;
    std::string parent = path.substr(0, cut + 1);
    if (!is_root_path(parent)) parent.pop_back();
    return parent;
}

// The system's full form of a path: separators made "\", "." and ".."
// worked out, a drive's current directory filled in. Empty when it has
// none.
std::string full_path(const std::wstring &path) {
    DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0) return std::string();
    std::vector<wchar_t> buf(n);
    DWORD m = GetFullPathNameW(path.c_str(), n, buf.data(), nullptr);
    if (m == 0 || m >= n) return std::string();
    std::string full = win32::plain_path(std::wstring_view(buf.data(), m));
    if (full.size() > 1 && full.back() == '\\' && !is_root_path(full)) full.pop_back();
    return full;
}

// An open handle on a file or directory for its facts alone: no access
// asked for, so a file another program holds open without sharing still
// gives them; backup semantics open a directory too. Links are followed.
HANDLE open_for_facts(const std::string &path) {
    return CreateFileW(long_path(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

struct scoped_handle {
    HANDLE h;
    explicit scoped_handle(HANDLE handle) : h(handle) {}
    scoped_handle(const scoped_handle &) = delete;
    scoped_handle &operator=(const scoped_handle &) = delete;
    ~scoped_handle() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    bool ok() const { return h != INVALID_HANDLE_VALUE; }
};

// The program's own open files that have more names than one (hard links),
// by the system's identity of them (volume and file index). An entry that
// is one of them takes the identity of the open file, so the search leaves
// it out as it leaves out the file itself. Only while there are such files
// is a listed file asked for its index: one call per file, which a run
// pays only when its own listing or report has a second name. Built on
// first use, so that no constructor runs at program start.
struct linked_file {
    DWORD volume;
    uint64_t index;
    uint64_t identity;
};

std::vector<linked_file> &linked_files() {
    static auto *files = new std::vector<linked_file>;
    return *files;
}

uint64_t file_index(const BY_HANDLE_FILE_INFORMATION &info) {
    return (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

// The identity of a file with this final path and system identity.
uint64_t identity_of(const std::string &final, const BY_HANDLE_FILE_INFORMATION *info) {
    if (info)
        for (const linked_file &f : linked_files())
            if (f.volume == info->dwVolumeSerialNumber && f.index == file_index(*info)) return f.identity;
    return win32::path_identity(final);
}

void fill_kind(DWORD attributes, host_entry &entry) {
    entry.kind = attributes & FILE_ATTRIBUTE_DIRECTORY ? host_kind::directory : host_kind::file;
    entry.writable = !(attributes & FILE_ATTRIBUTE_READONLY);
}

// The facts of what `path` leads to, links followed, with the identity of
// its final path. False when it leads nowhere.
bool facts_at(const std::string &path, host_entry &entry) {
    scoped_handle file(open_for_facts(path));
    if (!file.ok()) {
        errno = win32::errno_of_last_error();
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file.h, &info)) {
        errno = win32::errno_of_last_error();
        return false;
    }
    fill_kind(info.dwFileAttributes, entry);
    entry.hidden = (info.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0;
    entry.size = entry.kind == host_kind::file
                     ? static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow)
                     : 0;
    entry.mtime = win32::unix_seconds(info.ftLastWriteTime);
    std::string final = win32::final_path(file.h);
    entry.device = 0;
    entry.inode = identity_of(final.empty() ? path : final, &info);
    return true;
}

bool is_followed_link(const WIN32_FIND_DATAW &data) {
    return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
           (data.dwReserved0 == IO_REPARSE_TAG_SYMLINK || data.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
}

// An open handle on the link at `path` itself, never what it leads to.
HANDLE open_link_itself(const std::string &path) {
    return CreateFileW(long_path(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// The layout of a symbolic link's or a junction's reparse data, as the
// system's DDK gives it.
struct link_reparse_data {
    ULONG tag;
    USHORT data_length;
    USHORT reserved;
    USHORT substitute_offset;
    USHORT substitute_length;
    USHORT print_offset;
    USHORT print_length;
};

// The target text of the link at `path` (its print name, as the link's
// maker wrote it), in UTF-8; false when it is no link.
bool link_target(const std::string &path, std::string &target) {
    scoped_handle link(open_link_itself(path));
    if (!link.ok()) {
        errno = win32::errno_of_last_error();
        return false;
    }
    std::vector<char> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD got = 0;
    if (!DeviceIoControl(link.h, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(), static_cast<DWORD>(buffer.size()),
                         &got, nullptr) ||
        got < sizeof(link_reparse_data)) {
        errno = EINVAL;
        return false;
    }
    link_reparse_data head;
    std::memcpy(&head, buffer.data(), sizeof head);
    // A symbolic link's names follow a flags word; a junction's follow at once.
    size_t names = sizeof head + (head.tag == IO_REPARSE_TAG_SYMLINK ? sizeof(ULONG) : 0);
    if (head.tag != IO_REPARSE_TAG_SYMLINK && head.tag != IO_REPARSE_TAG_MOUNT_POINT) {
        errno = EINVAL;
        return false;
    }
    size_t at = names + head.print_offset, length = head.print_length;
    if (at + length > got) {
        errno = EINVAL;
        return false;
    }
    std::wstring text(length / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), buffer.data() + at, text.size() * sizeof(wchar_t));
    target = narrow(text);
    return true;
}

// The facts of one entry that a directory search found in the directory
// whose final path is `final_dir`. False for a link that leads nowhere.
bool facts_of_found(const WIN32_FIND_DATAW &data, const std::string &dir, const std::string &final_dir,
                    const std::string &name, host_entry &entry, bool links_as_links = false) {
    // A name that begins with a dot is hidden by that rule where the view
    // hides such names; its hidden attribute, which wine (and tools that
    // come from POSIX) give every dot name, does not count again, so that
    // with long names .bashrc is an entry as on POSIX.
    DWORD own = data.dwFileAttributes & (name[0] == '.' ? FILE_ATTRIBUTE_SYSTEM : FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    if (links_as_links && is_followed_link(data)) {
        // The link itself: its target text is its contents.
        std::string target;
        entry = host_entry{};
        entry.kind = host_kind::link;
        entry.hidden = own != 0;
        entry.size = link_target(join(dir, name), target) ? static_cast<int64_t>(target.size()) : 0;
        entry.mtime = win32::unix_seconds(data.ftLastWriteTime);
        entry.inode = win32::path_identity(join(final_dir, name));
        return true;
    }
    if (is_followed_link(data)) {
        if (!facts_at(join(dir, name), entry)) return false;
        entry.hidden = own != 0;
        return true;
    }
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && data.dwReserved0 == IO_REPARSE_TAG_AF_UNIX) {
        entry = host_entry{};  // a socket: a system entry
        entry.inode = win32::path_identity(join(final_dir, name));
        return true;
    }
    fill_kind(data.dwFileAttributes, entry);
    entry.hidden = own != 0;
    entry.size = entry.kind == host_kind::file
                     ? static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow)
                     : 0;
    entry.mtime = win32::unix_seconds(data.ftLastWriteTime);
    entry.device = 0;
    std::string final = join(final_dir, name);
    BY_HANDLE_FILE_INFORMATION info;
    bool have_info = false;
    if (entry.kind == host_kind::directory) {
        // A directory is asked for its final path: a link the system does
        // not flag as one (wine shows a POSIX symbolic link as a plain
        // directory) still leads where it leads, and a loop is seen at once.
        scoped_handle dir_handle(open_for_facts(join(dir, name)));
        std::string resolved = dir_handle.ok() ? win32::final_path(dir_handle.h) : std::string();
        if (!resolved.empty()) final = resolved;
    } else if (entry.kind == host_kind::file && !linked_files().empty()) {
        scoped_handle file(open_for_facts(join(dir, name)));
        have_info = file.ok() && GetFileInformationByHandle(file.h, &info);
    }
    entry.inode = identity_of(final, have_info ? &info : nullptr);
    return true;
}

// The new files a run writes in place of others (see create_new), by
// their long paths, so that a Ctrl-C or Ctrl-Break (or the console's
// closing) removes them before the program ends: no half file is left
// beside the one it was to replace.
constexpr size_t guard_slots = 4;
struct new_file_guard {
    volatile LONG active;
    wchar_t path[1024];
};
new_file_guard guards[guard_slots];

BOOL WINAPI remove_new_files(DWORD) {
    for (new_file_guard &guard : guards)
        if (guard.active) DeleteFileW(guard.path);
    return FALSE;  // and the system's own handling, which ends the program
}

new_file_guard *take_guard(const std::wstring &path) {
    static bool installed = false;
    if (!installed) installed = SetConsoleCtrlHandler(remove_new_files, TRUE) != 0;
    if (path.size() >= sizeof guards[0].path / sizeof(wchar_t)) return nullptr;
    for (new_file_guard &guard : guards) {
        if (guard.active) continue;
        std::memcpy(guard.path, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
        guard.active = 1;
        return &guard;
    }
    return nullptr;
}

void release_guard(const std::wstring &path) {
    for (new_file_guard &guard : guards)
        if (guard.active && path == guard.path) guard.active = 0;
}

const wchar_t *stream_mode(const char *mode) {
    // Text is read as stored (the text reader drops carriage returns and
    // stops at Ctrl-Z itself) and written with the host's line end, CR LF.
    bool update = std::strchr(mode, '+') != nullptr;
    switch (mode[0]) {
        case 'w': return update ? L"w+t" : L"wt";
        case 'a': return update ? L"a+t" : L"at";
        default: return update ? L"r+b" : L"rb";
    }
}

// A file read in order through its handle, without a stream: the threads
// that compare ahead of the walk read so.
class win32_reader final : public host_reader {
public:
    explicit win32_reader(HANDLE h) : h_(h) {}
    win32_reader(const win32_reader &) = delete;
    win32_reader &operator=(const win32_reader &) = delete;
    ~win32_reader() override { CloseHandle(h_); }

    long read(void *buf, size_t n) override {
        size_t got = 0;
        while (got < n) {
            DWORD piece = n - got > 0x40000000u ? 0x40000000u : static_cast<DWORD>(n - got);
            DWORD r = 0;
            if (!ReadFile(h_, static_cast<char *>(buf) + got, piece, &r, nullptr)) {
                errno = win32::errno_of_last_error();
                return -1;
            }
            if (r == 0) break;
            got += r;
        }
        return static_cast<long>(got);
    }

private:
    HANDLE h_;
};

class win32_directory final : public host_directory {
public:
    // `path` is a full path; `final` the system's final path of it.
    win32_directory(std::string path, std::string final)
        : path_(std::move(path)), final_(std::move(final)), root_(is_root_path(path_)) {}

    bool read_names(std::vector<std::string> &names) override;

    bool stat(const char *name, host_entry &entry) override {
        std::string n(name);
        if (n == ".") return stat_self(entry);
        if (n == "..") return facts_at(parent_of(path_), entry);
        auto known = seen_.find(n);
        if (known != seen_.end()) {
            if (!known->second.exists) {
                errno = ENOENT;
                return false;
            }
            entry = known->second.entry;
            return true;
        }
        return exact_entry(n, entry);
    }

    bool stat_self(host_entry &entry) override { return facts_at(path_, entry); }

    std::shared_ptr<host_directory> open_directory(const char *name, host_error &error) override {
        std::string n(name);
        std::string path = n == "." ? path_ : n == ".." ? parent_of(path_) : join(path_, n);
        return open_path(path, error, links_as_links_ && n != "..");
    }

    void hold_links_as_links() override {
        links_as_links_ = true;
        seen_.clear();  // seen with links followed
    }

    FILE *open_file(const char *name, const char *mode, int64_t listed_size) override;

    // As open_file opens a file to compare: never a directory, a device or
    // a pipe.
    std::unique_ptr<host_reader> open_reader(const char *name) override {
        std::wstring path = long_path(join(path_, name));
        DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            errno = EISDIR;
            return nullptr;
        }
        HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            errno = win32::errno_of_last_error();
            return nullptr;
        }
        if (GetFileType(h) != FILE_TYPE_DISK) {
            CloseHandle(h);
            errno = error_not_regular;
            return nullptr;
        }
        return std::make_unique<win32_reader>(h);
    }

    bool is_root() override { return root_; }

    bool is_link(const char *name) override {
        WIN32_FIND_DATAW data;
        HANDLE h = FindFirstFileExW(long_path(join(path_, name)).c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                    nullptr, 0);
        if (h == INVALID_HANDLE_VALUE) return false;
        FindClose(h);
        return is_followed_link(data);
    }

    FILE *create_new(const char *hint, const char *mode, const char *like, std::string &made) override;

    bool rename_new(const std::string &made, const char *name) override {
        std::wstring from = long_path(join(path_, made));
        bool ok = MoveFileExW(from.c_str(), long_path(join(path_, name)).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
        int error = ok ? 0 : win32::errno_of_last_error();
        release_guard(from);
        if (ok) {
            // Hidden only while it was being written.
            std::wstring to = long_path(join(path_, name));
            DWORD attributes = GetFileAttributesW(to.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES)
                SetFileAttributesW(to.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));
        }
        errno = error;
        return ok;
    }

    void remove_new(const std::string &made) override {
        std::wstring path = long_path(join(path_, made));
        DeleteFileW(path.c_str());
        release_guard(path);
    }

    bool remove(const char *name) override { return DeleteFileW(long_path(join(path_, name)).c_str()) != 0; }

    // A directory by its full path; null with the reason when it is none.
    // Where links are entries, a link in its place (one made since the
    // listing saw a directory) is not gone through: ELOOP.
    static std::shared_ptr<host_directory> open_path(const std::string &path, host_error &error,
                                                     bool links_as_links = false) {
        if (links_as_links) {
            scoped_handle itself(open_link_itself(path));
            BY_HANDLE_FILE_INFORMATION own;
            if (itself.ok() && GetFileInformationByHandle(itself.h, &own) &&
                (own.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
                errno = ELOOP;
                error = host_error::other;
                return nullptr;
            }
        }
        scoped_handle dir(open_for_facts(path));
        if (!dir.ok()) {
            errno = win32::errno_of_last_error();
            error = errno == ENOENT ? host_error::missing : errno == EACCES ? host_error::denied : host_error::other;
            return nullptr;
        }
        BY_HANDLE_FILE_INFORMATION info;
        if (!GetFileInformationByHandle(dir.h, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            errno = ENOTDIR;
            error = host_error::missing;
            return nullptr;
        }
        std::string final = win32::final_path(dir.h);
        error = host_error::none;
        auto opened = std::make_shared<win32_directory>(path, final.empty() ? path : final);
        if (links_as_links) opened->links_as_links_ = true;
        return opened;
    }

private:
    struct seen_entry {
        bool exists;
        host_entry entry;
    };

    // The entry of exactly this name, asked of the system without reading
    // the directory. The system also finds a name by its file system short
    // name and ignoring case: only the name itself counts here (the DOS
    // layer's lookup decides the rest from the listing), so a typed
    // PROGRA~1 never reaches a file through the file system's short names.
    bool exact_entry(const std::string &name, host_entry &entry) {
        errno = ENOENT;
        if (name.empty() || name.find_first_of("*?<>\"|") != std::string::npos) return false;
        WIN32_FIND_DATAW data;
        HANDLE h = FindFirstFileExW(long_path(join(path_, name)).c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                    nullptr, 0);
        if (h == INVALID_HANDLE_VALUE) {
            errno = win32::errno_of_last_error();
            return false;
        }
        FindClose(h);
        if (narrow(data.cFileName) != name) {
            errno = ENOENT;
            return false;
        }
        if (!facts_of_found(data, path_, final_, name, entry, links_as_links_)) {
            errno = ENOENT;
            return false;
        }
        return true;
    }

    std::string path_;
    std::string final_;
    bool root_;
    bool links_as_links_ = false;  // see hold_links_as_links
    std::unordered_map<std::string, seen_entry> seen_;  // what the last read_names saw
};

bool win32_directory::read_names(std::vector<std::string> &names) {
    seen_.clear();
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileExW(long_path(join(path_, "*")).c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (h == INVALID_HANDLE_VALUE) {
        // A root with nothing in it has not even "." and "..".
        if (GetLastError() == ERROR_FILE_NOT_FOUND) return true;
        errno = win32::errno_of_last_error();
        return false;
    }
    do {
        const wchar_t *w = data.cFileName;
        if (w[0] == L'.' && (w[1] == 0 || (w[1] == L'.' && w[2] == 0))) continue;
        std::string name = narrow(w);
        if (name.empty()) continue;
        seen_entry seen{};
        seen.exists = facts_of_found(data, path_, final_, name, seen.entry, links_as_links_);
        seen_.emplace(name, seen);
        names.push_back(std::move(name));
    } while (FindNextFileW(h, &data));
    DWORD end = GetLastError();
    FindClose(h);
    if (end != ERROR_NO_MORE_FILES) {
        seen_.clear();
        errno = EIO;
        return false;
    }
    return true;
}

FILE *win32_directory::create_new(const char *hint, const char *mode, const char *like, std::string &made) {
    // Read-only as the file it replaces is, when it is.
    DWORD like_attributes = like ? GetFileAttributesW(long_path(join(path_, like)).c_str()) : INVALID_FILE_ATTRIBUTES;
    DWORD keep = like_attributes != INVALID_FILE_ATTRIBUTES && !(like_attributes & FILE_ATTRIBUTE_DIRECTORY)
                     ? like_attributes & FILE_ATTRIBUTE_READONLY
                     : 0;
    // Hidden (and named with a dot), so that no search lists it, and short
    // enough for any name limit whatever the final name's length.
    const std::string base = "." + std::string(hint).substr(0, 200);
    static unsigned long counter = 0;
    bool update = std::strchr(mode, '+') != nullptr;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, ".tmp%lu.%08lx", static_cast<unsigned long>(GetCurrentProcessId()),
                      (GetTickCount() << 8) ^ ++counter);
        made = base + suffix;
        std::wstring path = long_path(join(path_, made));
        new_file_guard *guard = take_guard(path);
        if (!guard) {
            errno = EMFILE;
            return nullptr;
        }
        // Opened for deletion too, so that it can be put in place (or
        // removed) however the stream ends.
        HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN | keep, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            DWORD error = GetLastError();
            guard->active = 0;
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
            errno = win32::errno_of_last_error();
            return nullptr;
        }
        int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_TEXT);
        FILE *f = fd >= 0 ? _fdopen(fd, update ? "w+t" : "wt") : nullptr;
        if (f) return f;
        if (fd >= 0)
            _close(fd);
        else
            CloseHandle(h);
        DeleteFileW(path.c_str());
        guard->active = 0;
        errno = EIO;
        return nullptr;
    }
    errno = EEXIST;
    return nullptr;
}

FILE *win32_directory::open_file(const char *name, const char *mode, int64_t) {
    std::string path = join(path_, name);
    DWORD attributes = GetFileAttributesW(long_path(path).c_str());
    if (links_as_links_ && std::strcmp(mode, "rb") == 0 && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        // A link's contents are its target text; what it leads to is
        // never opened.
        std::string target;
        if (!link_target(path, target)) return nullptr;
        FILE *f = std::tmpfile();
        if (!f) return nullptr;
        if (std::fwrite(target.data(), 1, target.size(), f) != target.size() || std::fflush(f) != 0) {
            std::fclose(f);
            errno = EIO;
            return nullptr;
        }
        std::rewind(f);
        return f;
    }
    // A directory is never opened: read as a file it would look like an
    // empty one.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        errno = EISDIR;
        return nullptr;
    }
    FILE *f = _wfopen(long_path(path).c_str(), stream_mode(mode));
    if (!f) {
        if (!errno) errno = EIO;
        return nullptr;
    }
    // Only a file on a disk is compared: never a device or a pipe, which
    // could block or read without end.
    if (std::strcmp(mode, "rb") == 0) {
        HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
        if (GetFileType(h) != FILE_TYPE_DISK) {
            std::fclose(f);
            errno = error_not_regular;
            return nullptr;
        }
        // The comparison reads in blocks as large as a stream buffer or
        // larger: unbuffered, each read goes straight into its block.
        setvbuf(f, nullptr, _IONBF, 0);
    }
    return f;
}

// The system handle behind a C library descriptor, which a test may have
// pointed elsewhere.
HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

bool is_console(HANDLE h) {
    DWORD mode;
    return h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode) != 0;
}

int read_byte(HANDLE h) {
    unsigned char c;
    DWORD n = 0;
    if (h == INVALID_HANDLE_VALUE || !ReadFile(h, &c, 1, &n, nullptr) || n != 1) return -1;
    return c;
}

// One key from the console: the first key pressed that gives a character.
// Keys that give none (Shift, the arrows) are passed over, as DOS's key
// call passes over them for a program that asks for a character.
int read_console_key(HANDLE h) {
    for (;;) {
        INPUT_RECORD record;
        DWORD n = 0;
        if (!ReadConsoleInputW(h, &record, 1, &n) || n != 1) return -1;
        if (record.EventType != KEY_EVENT) continue;
        const KEY_EVENT_RECORD &key = record.Event.KeyEvent;
        if (!key.bKeyDown || key.uChar.UnicodeChar == 0) continue;
        wchar_t ch = key.uChar.UnicodeChar;
        if (ch < 0x80) return ch;
        std::string text = narrow(std::wstring_view(&ch, 1));
        return text.empty() ? -1 : static_cast<unsigned char>(text[0]);
    }
}

class win32_host final : public host_system {
public:
    // In the user's temporary directory, under a name no other process
    // takes at the same time (the C library's own picks names in the
    // drive's root that parallel programs share), deleted on close.
    FILE *anonymous_file() override {
        wchar_t dir[MAX_PATH + 1];
        DWORD length = GetTempPathW(MAX_PATH + 1, dir);
        if (length == 0 || length > MAX_PATH) {
            errno = ENOENT;
            return nullptr;
        }
        static unsigned long counter = 0;
        for (int attempt = 0; attempt < 100; ++attempt) {
            wchar_t name[64];
            _snwprintf(name, 64, L"tralvik-%lu-%lu-%lu.tmp", static_cast<unsigned long>(GetCurrentProcessId()),
                       static_cast<unsigned long>(GetTickCount()), ++counter);
            name[63] = 0;
            std::wstring path = std::wstring(dir) + name;
            HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
            if (h == INVALID_HANDLE_VALUE) {
                DWORD error = GetLastError();
                if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
                errno = win32::errno_of_last_error();
                return nullptr;
            }
            int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
            FILE *f = fd >= 0 ? _fdopen(fd, "w+b") : nullptr;
            if (f) return f;
            if (fd >= 0)
                _close(fd);
            else
                CloseHandle(h);
            errno = EIO;
            return nullptr;
        }
        errno = EEXIST;
        return nullptr;
    }

    std::shared_ptr<host_directory> open_start(const char *path, host_error &error) override {
        std::string p(path);
        // "/" is the current drive's root, "." the working directory.
        std::string full = full_path(p == "/" ? std::wstring(L"\\") : wide(p));
        if (full.empty()) {
            errno = ENOENT;
            error = host_error::missing;
            return nullptr;
        }
        return win32_directory::open_path(full, error);
    }

    std::string start(char drive, bool absolute) override {
        if (!drive) return absolute ? "/" : ".";
        if (absolute) return std::string(1, drive) + ":\\";
        const wchar_t here[] = {static_cast<wchar_t>(drive), L':', 0};
        return full_path(here);
    }

    bool identity(FILE *f, uint64_t &device, uint64_t &inode) override {
        int fd = _fileno(f);
        if (fd < 0) return false;
        HANDLE h = handle_of(fd);
        if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK) return false;
        std::string final = win32::final_path(h);
        if (final.empty()) return false;
        device = 0;
        inode = win32::path_identity(final);
        BY_HANDLE_FILE_INFORMATION info;
        if (GetFileInformationByHandle(h, &info) && info.nNumberOfLinks > 1)
            linked_files().push_back(linked_file{info.dwVolumeSerialNumber, file_index(info), inode});
        return true;
    }

    bool regular_stream(FILE *f) override {
        int fd = _fileno(f);
        if (fd < 0) return false;
        HANDLE h = handle_of(fd);
        return h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_DISK;
    }

    bool pipe_stream(FILE *f) override {
        int fd = _fileno(f);
        if (fd < 0) return false;
        HANDLE h = handle_of(fd);
        return h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_PIPE;
    }

    bool truncate(FILE *f) override {
        if (std::fflush(f) != 0) return false;
        int fd = _fileno(f);
        return fd >= 0 && _chsize_s(fd, 0) == 0 && _lseeki64(fd, 0, SEEK_SET) == 0;
    }

    int64_t now() override { return static_cast<int64_t>(_time64(nullptr)); }

    bool is_terminal(FILE *f) override {
        int fd = f ? _fileno(f) : -1;
        return fd >= 0 && is_console(handle_of(fd));
    }

    int64_t clock_ms() override { return static_cast<int64_t>(GetTickCount64()); }

    // A directory object holds its path alone; the system's calls and the
    // C library's (errno, the time conversions) serve every thread.
    bool concurrent() override { return true; }

    int usable_processors() override {
        DWORD_PTR process = 0, system = 0;
        if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 0;
        int count = 0;
        for (; process; process &= process - 1) ++count;
        return count;
    }

    int error_columns() override {
        CONSOLE_SCREEN_BUFFER_INFO info;
        if (!GetConsoleScreenBufferInfo(handle_of(2), &info)) return 0;
        return info.srWindow.Right - info.srWindow.Left + 1;
    }

    bool local_time(int64_t seconds, host_time &out) override {
        // The C library breaks down no time before 1970 or after 3000: both
        // lie outside DOS's range.
        __time64_t t = static_cast<__time64_t>(seconds);
        struct tm tm {};
        if (_localtime64_s(&tm, &t) != 0) return false;
        out = host_time{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
        return true;
    }

    bool stdout_is_terminal() override { return is_console(handle_of(1)); }

    int read_key() override {
        HANDLE in = handle_of(0);
        if (!is_console(in)) return read_byte(in);
        // Keys pressed while the report scrolled must not answer the prompt.
        FlushConsoleInputBuffer(in);
        return read_console_key(in);
    }

    std::string program_path(const char *argv0) override {
        std::vector<wchar_t> buf(MAX_PATH);
        for (;;) {
            DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
            if (n == 0) break;
            if (n < buf.size()) return win32::plain_path(std::wstring_view(buf.data(), n));
            buf.resize(buf.size() * 2);
        }
        return program_path_from(nullptr, argv0);
    }
};

}  // namespace

host_system &native_host() {
    // Built on first use: no constructor runs at program start.
    static win32_host *the_host = new win32_host;
    return *the_host;
}

std::string program_path_from(const char *, const char *argv0) {
    // Windows names the running program itself; this is the fallback, argv[0]
    // made absolute.
    if (!argv0 || !*argv0) return std::string();
    std::string full = full_path(wide(argv0));
    return full.empty() ? std::string(argv0) : full;
}

void *alloc_pages(size_t size) { return _aligned_malloc(size, 4096); }

void free_pages(void *block) { _aligned_free(block); }
