// The Windows host: real drives, each with its own current directory (the
// system keeps them: GetFullPathNameW on "C:" names C:'s), names in UTF-8
// above and UTF-16 below; the console (keys, the window's width), the
// clock and the local time, the processors the program may use, and the
// program's own path. Its directories, entries and files have files of
// their own beside this one.
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "platform.h"
#include "platform/hosts/host.h"
#include "platform/hosts/win32/win32_directory.h"
#include "platform/hosts/win32/win32_entries.h"
#include "platform/hosts/win32/win32_files.h"
#include "platform/hosts/win32/win32_util.h"

namespace {

using win32::file_index;
using win32::full_path;
using win32::linked_file;
using win32::linked_files;
using win32::narrow;
using win32::wide;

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
    FILE *anonymous_file() override { return win32::anonymous_stream(); }

    std::shared_ptr<host_directory> open_start(const char *path, host_error &error) override {
        std::string p(path);
        // "/" is the current drive's root, "." the working directory.
        std::string full = full_path(p == "/" ? std::wstring(L"\\") : wide(p));
        if (full.empty()) {
            errno = ENOENT;
            error = host_error::missing;
            return nullptr;
        }
        return win32::open_directory(full, error);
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
