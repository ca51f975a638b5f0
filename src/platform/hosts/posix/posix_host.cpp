// The POSIX host: the clock, the time zone and the terminal as POSIX gives
// them, the limits on open files and memory, the processors the program may
// use, and the program's own path. Its directories (descriptors, names,
// entries) are in posix_directory.cpp, its files in posix_stream.cpp and
// posix_new_files.cpp.
#include <fcntl.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "platform.h"
#include "platform/hosts/host.h"
#include "platform/hosts/posix/posix_directory.h"
#include "platform/hosts/posix/posix_new_files.h"

namespace {

int read_byte() {
    unsigned char c;
    for (;;) {
        ssize_t n = read(0, &c, 1);
        if (n == 1) return c;
        if (n < 0 && errno == EINTR) continue;
        return -1;
    }
}

class posix_host final : public host_system {
public:
    std::shared_ptr<host_directory> open_start(const char *path, host_error &error) override {
        // Every path starts here: see user_ids (posix_directory.cpp).
        posix_new_path();
        return posix_open_directory(AT_FDCWD, path, error);
    }

    bool identity(FILE *f, uint64_t &device, uint64_t &inode) override {
        int fd = fileno(f);
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0) return false;
        device = static_cast<uint64_t>(st.st_dev);
        inode = static_cast<uint64_t>(st.st_ino);
        return true;
    }

    bool regular_stream(FILE *f) override {
        int fd = fileno(f);
        struct stat st;
        return fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    }

    bool pipe_stream(FILE *f) override {
        int fd = fileno(f);
        struct stat st;
        return fd >= 0 && fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
    }

    bool truncate(FILE *f) override {
        int fd = fileno(f);
        return std::fflush(f) == 0 && fd >= 0 && ftruncate(fd, 0) == 0;
    }

    int64_t now() override { return static_cast<int64_t>(std::time(nullptr)); }

    bool local_time(int64_t seconds, host_time &out) override {
        time_t t = static_cast<time_t>(seconds);
        if (static_cast<int64_t>(t) != seconds) return false;
        struct tm tm {};
        if (!localtime_r(&t, &tm)) return false;
        out = host_time{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
        return true;
    }

    bool stdout_is_terminal() override { return isatty(1) != 0; }

    bool is_terminal(FILE *f) override {
        int fd = f ? fileno(f) : -1;
        return fd >= 0 && isatty(fd) != 0;
    }

    int64_t clock_ms() override {
        struct timespec t {};
        clock_gettime(CLOCK_MONOTONIC, &t);
        return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
    }

    int error_columns() override {
        struct winsize size {};
        return ioctl(2, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
    }

    int read_key() override {
        if (!isatty(0)) return read_byte();
        // Keys pressed while the report scrolled must not answer the prompt.
        tcflush(0, TCIFLUSH);
        struct termios saved;
        if (tcgetattr(0, &saved) != 0) return read_byte();
        struct termios raw = saved;
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        posix_terminal_changed(saved);
        tcsetattr(0, TCSANOW, &raw);
        int key = read_byte();
        tcsetattr(0, TCSANOW, &saved);
        posix_terminal_restored();
        return key;
    }

    std::string program_path(const char *argv0) override { return program_path_from("/proc/self/exe", argv0); }

    bool concurrent() override { return true; }

    bool own_open_files() override { return posix_own_open_files(); }

    void keep_signals_away() override { posix_keep_signals_away(); }

    long open_files_limit() override {
        struct rlimit limit {};
        if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
        return limit.rlim_cur > static_cast<rlim_t>(1L << 30) ? 1L << 30 : static_cast<long>(limit.rlim_cur);
    }

    void room_for_files(long files) override {
        // The kernel grows the table of descriptors as they are needed.
        // Grown while threads share it, each growth first waits for every
        // processor to pass a grace period (milliseconds), and so does
        // every thread that opens a file meanwhile: a descriptor as high as
        // the threads may need, made and closed now, grows it at once.
        const long limit = open_files_limit();
        long highest = files - 1;
        if (limit >= 0 && highest > limit - 1) highest = limit - 1;
        if (highest < 3 || highest > INT_MAX) return;
        for (int fd : {2, 1, 0}) {
            const int high = fcntl(fd, F_DUPFD_CLOEXEC, static_cast<int>(highest));
            if (high >= 0) {
                close(high);
                return;
            }
        }
    }

    int64_t memory_limit() override {
        // Address space and data both: a thread's stack and its heap count
        // against either.
        int64_t least = -1;
        for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
            struct rlimit limit {};
            if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) continue;
            int64_t bytes = limit.rlim_cur > static_cast<rlim_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(limit.rlim_cur);
            if (least < 0 || bytes < least) least = bytes;
        }
        return least;
    }

    int usable_processors() override {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
        return CPU_COUNT(&set);
    }
};

}  // namespace

host_system &native_host() {
    // Built on first use: no constructor runs at program start.
    static posix_host *the_host = new posix_host;
    return *the_host;
}

std::string program_path_from(const char *self_link, const char *argv0) {
    std::vector<char> buf(256);
    for (;;) {
        ssize_t n = readlink(self_link, buf.data(), buf.size());
        if (n < 0) break;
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

void *alloc_pages(size_t size) {
    long page = sysconf(_SC_PAGESIZE);
    size_t alignment = page > 0 ? static_cast<size_t>(page) : 4096;
    void *block = nullptr;
    if (posix_memalign(&block, alignment, size) != 0) return nullptr;
    return block;
}

void free_pages(void *block) { free(block); }
