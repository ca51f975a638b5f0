// Time stamps, the clock, the console and the program's own path.
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform.h"

namespace {

// Packs the year since 1980 into the bits from 9 up, the month into bits 5 to 8 and the day into
// the low five. 15 March 2024 gives 44 << 9 | 3 << 5 | 15 = 0x586F. The caller keeps the year
// within 1980 to 2107.
constexpr uint16_t pack_date(int year, int month, int day) {
    return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

// Seconds are halved to fit five bits, so an odd second is rounded down: 13:45:31 packs as 0x6DAF
// and reads back as 13:45:30.
constexpr uint16_t pack_time(int hour, int minute, int second) {
    return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

// Returns 0 to 255, or -1 at end of input or on an error; a read interrupted by a signal is tried
// again.
int read_byte() {
    unsigned char c;
    for (;;) {
        ssize_t n = read(0, &c, 1);
        if (n == 1) return c;
        if (n < 0 && errno == EINTR) continue;
        return -1;
    }
}

}  // namespace

// Null on failure. The block must go back through free_pages, which also accepts null.
void *alloc_pages(size_t size) {
    long page = sysconf(_SC_PAGESIZE);
    size_t alignment = page > 0 ? static_cast<size_t>(page) : 4096;
    void *block = nullptr;
    if (posix_memalign(&block, alignment, size) != 0) return nullptr;
    return block;
}

void free_pages(void *block) { free(block); }

void dos_time_of(int64_t host_seconds, uint16_t &date, uint16_t &time) {
    time_t t = static_cast<time_t>(host_seconds);
    struct tm tm {};
    // A time the C library cannot break down lies far outside DOS's range.
    int year = localtime_r(&t, &tm) ? tm.tm_year + 1900 : (host_seconds < 0 ? 0 : 9999);
    // Seven bits hold the year, 1980 + 127 = 2107 at most, so times outside are clamped to the
    // nearest end instead of wrapping round.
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
    time_t t = std::time(nullptr);
    struct tm tm {};
    localtime_r(&t, &tm);
    now = dos_clock{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

bool stdout_is_terminal() { return isatty(1) != 0; }

int read_key() {
    if (!isatty(0)) return read_byte();
    // Keys pressed while the report scrolled must not answer the prompt.
    tcflush(0, TCIFLUSH);
    struct termios saved;
    if (tcgetattr(0, &saved) != 0) return read_byte();
    // Without ICANON one key is delivered without waiting for Enter, and without ECHO it is not
    // shown. The saved settings go back even when the read fails.
    struct termios raw = saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(0, TCSANOW, &raw);
    int key = read_byte();
    tcsetattr(0, TCSANOW, &saved);
    return key;
}

std::string program_path_from(const char *self_link, const char *argv0) {
    std::vector<char> buf(256);
    for (;;) {
        ssize_t n = readlink(self_link, buf.data(), buf.size());
        if (n < 0) break;
        // readlink cuts a long target short without an error and adds no terminator, so a
        // completely filled buffer may be incomplete and is doubled for another try.
        if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
        buf.resize(buf.size() * 2);
    }
    if (!argv0 || !*argv0) return std::string();
    if (argv0[0] == '/') return argv0;
    std::vector<char> cwd(256);
    while (!getcwd(cwd.data(), cwd.size())) {
        if (errno != ERANGE) return argv0;
        cwd.resize(cwd.size() * 2);
    }
    std::string path = cwd.data();
    if (path.empty() || path.back() != '/') path += '/';
    return path + argv0;
}

std::string program_file_path(const char *argv0) { return program_path_from("/proc/self/exe", argv0); }

// Splits "C:\OLD\A.B.TXT" into "C:", "\OLD\", "A.B" and ".TXT": the separators stay with the
// directory and the last dot with the extension.
bool split_path(const char *path, path_parts &parts) {
    parts = path_parts{};
    size_t length = std::strlen(path);
    size_t start = 0;
    if (length >= 2 && has_drive(path)) start = 2;
    size_t file = start;
    for (size_t i = start; i < length; ++i)
        if (path[i] == '\\' || path[i] == '/') file = i + 1;
    // Only dots after the last separator count; with none, the extension is empty.
    size_t dot = length;
    for (size_t i = file; i < length; ++i)
        if (path[i] == '.') dot = i;

    struct part {
        char *to;
        size_t room;
        size_t from, end;
    } const split[] = {
        {parts.drive, sizeof parts.drive, 0, start},
        {parts.dir, sizeof parts.dir, start, file},
        {parts.name, sizeof parts.name, file, dot},
        {parts.ext, sizeof parts.ext, dot, length},
    };
    for (const part &p : split) {
        size_t n = p.end - p.from;
        // The terminator needs a byte too. One part that does not fit clears them all, so no
        // caller sees a partial split.
        if (n >= p.room) {
            parts = path_parts{};
            return false;
        }
        std::memcpy(p.to, path + p.from, n);
        p.to[n] = 0;
    }
    return true;
}
