// Files of the Windows host: streams of the C library over the long path
// of a file (text written with CR LF, read as stored), readers straight
// through a handle for the threads that compare ahead of the walk, and the
// new files that take another's place, guarded until they are in place.
#include "platform/hosts/win32/win32_files.h"

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform.h"
#include "platform/hosts/win32/win32_entries.h"
#include "platform/hosts/win32/win32_util.h"

namespace win32 {

namespace {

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

}  // namespace

void release_guard(const std::wstring &path) {
    for (new_file_guard &guard : guards)
        if (guard.active && path == guard.path) guard.active = 0;
}

FILE *create_new(const std::string &dir, const char *hint, const char *mode, const char *like, std::string &made) {
    // Read-only as the file it replaces is, when it is.
    DWORD like_attributes = like ? GetFileAttributesW(long_path(join(dir, like)).c_str()) : INVALID_FILE_ATTRIBUTES;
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
        std::wstring path = long_path(join(dir, made));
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

// In the user's temporary directory, under a name no other process
// takes at the same time (the C library's own picks names in the
// drive's root that parallel programs share), deleted on close.
FILE *anonymous_stream() {
    wchar_t dir[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, dir);
    if (length == 0 || length > MAX_PATH) {
        errno = ENOENT;
        return nullptr;
    }
    // Workers make them too (a link's text to compare).
    static std::atomic<unsigned long> counter{0};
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

FILE *open_stream(const std::string &dir, const char *name, const char *mode, bool links_as_links) {
    std::string path = join(dir, name);
    DWORD attributes = GetFileAttributesW(long_path(path).c_str());
    if (links_as_links && std::strcmp(mode, "rb") == 0 && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        // A link's contents are its target text; what it leads to is
        // never opened.
        std::string target;
        if (!link_target(path, target)) return nullptr;
        FILE *f = anonymous_stream();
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

std::unique_ptr<host_reader> open_reader(const std::string &dir, const char *name) {
    std::wstring path = long_path(join(dir, name));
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

}  // namespace win32
