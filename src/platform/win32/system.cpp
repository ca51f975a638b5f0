// Time stamps, the clock, the console and the program's own path on a
// Windows host.
#include <io.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "host.h"
#include "platform.h"

namespace {

constexpr uint16_t pack_date(int year, int month, int day) {
    return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

constexpr uint16_t pack_time(int hour, int minute, int second) {
    return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

// The system handle behind a C library descriptor, which a test may have
// pointed elsewhere.
HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

bool is_console(HANDLE h) {
    DWORD mode;
    return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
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
        std::string text = win32::narrow(std::wstring_view(&ch, 1));
        return text.empty() ? -1 : static_cast<unsigned char>(text[0]);
    }
}

std::string absolute(const char *path) {
    std::wstring wpath = win32::wide(path);
    DWORD n = GetFullPathNameW(wpath.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::vector<wchar_t> buf(n);
    DWORD m = GetFullPathNameW(wpath.c_str(), n, buf.data(), nullptr);
    if (m == 0 || m >= n) return path;
    return win32::narrow(std::wstring_view(buf.data(), m));
}

}  // namespace

void dos_time_of(int64_t host_seconds, uint16_t &date, uint16_t &time) {
    __time64_t t = static_cast<__time64_t>(host_seconds);
    struct tm tm {};
    // The C library breaks down no time before 1970 or after 3000: both lie
    // outside DOS's range.
    int year = _localtime64_s(&tm, &t) == 0 ? tm.tm_year + 1900 : (host_seconds < 0 ? 0 : 9999);
    if (year < 1980) {
        date = pack_date(1980, 1, 1);
        time = pack_time(0, 0, 0);
    } else if (year > 2107) {
        date = pack_date(2107, 12, 31);
        time = pack_time(23, 59, 58);
    } else {
        date = pack_date(year, tm.tm_mon + 1, tm.tm_mday);
        time = pack_time(tm.tm_hour, tm.tm_min, tm.tm_sec);
    }
}

void local_clock(dos_clock &now) {
    __time64_t t = _time64(nullptr);
    struct tm tm {};
    _localtime64_s(&tm, &t);
    now = dos_clock{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

bool stdout_is_terminal() { return is_console(handle_of(1)); }

int read_key() {
    HANDLE in = handle_of(0);
    if (!is_console(in)) return read_byte(in);
    // Keys pressed while the report scrolled must not answer the prompt.
    FlushConsoleInputBuffer(in);
    return read_console_key(in);
}

std::string program_path_from(const char *, const char *argv0) {
    if (!argv0 || !*argv0) return std::string();
    return absolute(argv0);
}

std::string program_file_path(const char *argv0) {
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) break;
        if (n < buf.size()) {
            std::wstring_view path(buf.data(), n);
            // A program started by its long path form is shown by its plain form.
            if (path.size() > 6 && path.substr(0, 4) == L"\\\\?\\" && path[5] == L':') path.remove_prefix(4);
            return win32::narrow(path);
        }
        buf.resize(buf.size() * 2);
    }
    return program_path_from(nullptr, argv0);
}
