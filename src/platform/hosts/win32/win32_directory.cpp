// The directories of the Windows host: read with FindFirstFileExW, which
// gives each entry's attributes, size and time in the same pass; every
// path handed to the system in its long form ("\\?\C:\..."), so that no
// length limit and no name (CON, "a.") means anything but the file of that
// name.
//
// A directory remembers the facts its last read gave, and answers the
// search's look at each entry from them: one call per directory, not one
// per entry. An entry that is a link or a junction is followed at once (its
// target's facts, or a system entry when it leads nowhere).
#include "platform/hosts/win32/win32_directory.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/hosts/win32/win32_entries.h"
#include "platform/hosts/win32/win32_files.h"
#include "platform/hosts/win32/win32_util.h"

namespace win32 {

namespace {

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

    FILE *open_file(const char *name, const char *mode, int64_t) override {
        return open_stream(path_, name, mode, links_as_links_);
    }

    std::unique_ptr<host_reader> open_reader(const char *name) override { return win32::open_reader(path_, name); }

    bool is_root() override { return root_; }

    bool is_link(const char *name) override {
        WIN32_FIND_DATAW data;
        HANDLE h = FindFirstFileExW(long_path(join(path_, name)).c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                    nullptr, 0);
        if (h == INVALID_HANDLE_VALUE) return false;
        FindClose(h);
        return is_followed_link(data);
    }

    FILE *create_new(const char *hint, const char *mode, const char *like, std::string &made) override {
        return win32::create_new(path_, hint, mode, like, made);
    }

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

}  // namespace

std::shared_ptr<host_directory> open_directory(const std::string &path, host_error &error, bool links_as_links) {
    return win32_directory::open_path(path, error, links_as_links);
}

}  // namespace win32
