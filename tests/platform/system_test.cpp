// Time stamps, the clock, the key of the page pause, the program's path
// and the DOS split of a path.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <climits>
#include <filesystem>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "fake_host.h"
#include "platform.h"
#include "posix_shim.h"
#include "tree_fixtures.h"

#ifndef _WIN32
#include <sched.h>
#endif

#include <thread>

namespace {

// Each test starts in UTC, whatever zone the test before it left behind, because there is no
// TearDown to put the zone back. SetUp does not call forget_local_offsets, so a test that goes
// through cached_local_time has to do that itself after it changes TZ.
class HostSystem : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

// The year counts from 1980 in the top seven bits, then four bits of month and five of day.
// 2020-01-02 gives 40 << 9 | 1 << 5 | 2 = 0x5022, and seven bits end at 2107.
uint16_t date_word(int y, int m, int d) { return static_cast<uint16_t>(((y - 1980) << 9) | (m << 5) | d); }
// Seconds are kept in units of two, so an odd second falls to the even one below: 03:04:05 and
// 03:04:04 both give 0x1882.
uint16_t time_word(int h, int m, int s) { return static_cast<uint16_t>((h << 11) | (m << 5) | (s / 2)); }

// Moments before 1980 must give the first representable stamp and moments after 2107 the last,
// down to LLONG_MIN and up to LLONG_MAX, where the host's own conversion may fail.
TEST_F(HostSystem, DosTimeIsClampedBothWays) {
    struct time_case {
        long long seconds;
        uint16_t date, time;
    } const cases[] = {
        {test::utc("2020-01-02 03:04:05"), date_word(2020, 1, 2), time_word(3, 4, 4)},  // odd second
        {test::utc("1980-01-01 00:00:00"), date_word(1980, 1, 1), 0},
        {test::utc("1979-12-31 23:59:59"), date_word(1980, 1, 1), 0},
        {test::utc("1979-06-15 12:00:00"), date_word(1980, 1, 1), 0},
        {0, date_word(1980, 1, 1), 0},
        {-1, date_word(1980, 1, 1), 0},
        {LLONG_MIN, date_word(1980, 1, 1), 0},
        {test::utc("2107-06-15 12:34:56"), date_word(2107, 6, 15), time_word(12, 34, 56)},  // inside the last year
        {test::utc("2107-12-31 23:59:58"), date_word(2107, 12, 31), time_word(23, 59, 58)},
        {test::utc("2107-12-31 23:59:59"), date_word(2107, 12, 31), time_word(23, 59, 58)},
        {test::utc("2108-01-01 00:00:00"), date_word(2107, 12, 31), time_word(23, 59, 58)},
        {test::utc("2200-07-01 10:00:00"), date_word(2107, 12, 31), time_word(23, 59, 58)},
        {LLONG_MAX, date_word(2107, 12, 31), time_word(23, 59, 58)},
    };
    for (const time_case &c : cases) {
        // No case expects a 1 in either word, so a call that leaves an output unwritten fails the
        // comparison.
        uint16_t date = 1, time = 1;
        dos_time_of(c.seconds, date, time);
        EXPECT_EQ(date, c.date) << c.seconds;
        EXPECT_EQ(time, c.time) << c.seconds;
    }
}

TEST_F(HostSystem, DosTimeIsLocalTime) {
    // In a POSIX zone string the sign counts westward, so JST-9 is nine hours ahead of UTC. 20:00
    // on 31 December becomes 05:00 on 1 January, which carries the shift through day, month and
    // year.
    setenv("TZ", "JST-9", 1);
    tzset();
    uint16_t date, time;
    dos_time_of(test::utc("2020-12-31 20:00:00"), date, time);
    EXPECT_EQ(date, date_word(2021, 1, 1));
    EXPECT_EQ(time, time_word(5, 0, 0));
}

// The local time of a moment, with the offset of its day kept, is the
// host's own, on the days the clocks change too (by an hour, by half an
// hour, at odd minutes), before and after them.
TEST_F(HostSystem, CachedLocalTimeIsTheHosts) {
    // The change rules are written out in the strings, so the test needs no zone database. M3.5.0
    // is the last Sunday of March, and /0:01 puts the change at one minute past midnight.
    const char *zones[] = {"UTC", "JST-9", "CET-1CEST,M3.5.0,M10.5.0/3", "LHST-10:30LHDT-11,M10.1.0,M4.1.0",
                           "<-0330>3:30<-0230>,M3.2.0/0:01,M11.1.0/0:01"};
    // Both spans together hold each change of these zones in 2020: 8 and 29 March and 5 April,
    // then 4 and 25 October and 1 November.
    const char *spans[][2] = {{"2020-03-05 00:00:00", "2020-04-10 00:00:00"},
                              {"2020-09-30 00:00:00", "2020-11-05 00:00:00"}};
    for (const char *zone : zones) {
        setenv("TZ", zone, 1);
        tzset();
        // The same moments are asked again in each zone, so offsets kept from the previous zone
        // would give wrong answers here.
        forget_local_offsets();
        for (const auto &span : spans) {
            // A step of 433 seconds does not divide a day, so the samples fall at other times of
            // day on each date, and several land in the hour around a change.
            for (long long t = test::utc(span[0]); t < test::utc(span[1]); t += 7 * 60 + 13) {
                host_time want{}, got{};
                ASSERT_TRUE(native_host().local_time(t, want));
                ASSERT_TRUE(cached_local_time(t, got));
                ASSERT_EQ(std::vector<int>({got.year, got.month, got.day, got.hour, got.minute, got.second}),
                          std::vector<int>({want.year, want.month, want.day, want.hour, want.minute, want.second}))
                    << zone << " at " << t;
            }
        }
    }
    // The offsets are dropped along with the zone, since SetUp in the next test resets only TZ.
    setenv("TZ", "UTC", 1);
    tzset();
    forget_local_offsets();
}

TEST_F(HostSystem, LocalClock) {
    // The clock is read between two calls of time, so a second that ticks over during the test
    // still lies within the bounds. The zone is UTC, which lets test::utc turn the local fields
    // back into a moment.
    time_t before = std::time(nullptr);
    dos_clock now;
    local_clock(now);
    time_t after = std::time(nullptr);
    struct tm tm {};
    gmtime_r(&before, &tm);
    time_t seen = static_cast<time_t>(test::utc(std::to_string(now.year) + "-" + std::to_string(now.month) + "-" +
                                                std::to_string(now.day) + " " + std::to_string(now.hour) + ":" +
                                                std::to_string(now.minute) + ":" + std::to_string(now.second)));
    EXPECT_GE(seen, before);
    EXPECT_LE(seen, after);
}

// Standard input from a pipe that holds `bytes` and is then closed.
class stdin_from {
public:
    // The bytes are written before anyone reads, so they have to fit in the pipe's buffer or the
    // write would block. Closing fds[1] at the end is what lets a reader see the end of the input
    // instead of waiting.
    explicit stdin_from(const std::string &bytes) {
        int fds[2];
        if (pipe(fds) != 0) return;
        saved_ = dup(0);
        dup2(fds[0], 0);
        close(fds[0]);
        if (write(fds[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) ADD_FAILURE();
        close(fds[1]);
    }
    // Putting the saved descriptor back on 0 also closes the pipe's read end there. If pipe
    // failed, saved_ is still -1, and both calls fail without touching descriptor 0.
    ~stdin_from() {
        dup2(saved_, 0);
        close(saved_);
    }

private:
    int saved_ = -1;
};

// The byte 0xff has to come back as 255, not sign-extended to -1, which would look like the end of
// the input.
TEST_F(HostSystem, ReadKeyFromAPipe) {
    stdin_from input("x\x1b\xff");
    EXPECT_EQ(read_key(), 'x');
    EXPECT_EQ(read_key(), 0x1b);
    EXPECT_EQ(read_key(), 0xff);
    EXPECT_EQ(read_key(), -1);  // the end of the input
    EXPECT_EQ(read_key(), -1);
}

TEST_F(HostSystem, StdoutIsTerminal) {
    // Text still buffered for the real output has to leave before descriptor 1 is switched, or it
    // could end up in the pipe.
    std::fflush(stdout);
    int saved = dup(1);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    dup2(fds[1], 1);
    // The answer is kept and checked only after descriptor 1 is restored, so a failure message
    // reaches the real output.
    bool terminal = stdout_is_terminal();
    dup2(saved, 1);
    close(saved);
    close(fds[0]);
    close(fds[1]);
    EXPECT_FALSE(terminal);
}

#ifdef _WIN32
TEST_F(HostSystem, ProgramFilePath) {
    // The system's own name of the running program, whatever argv[0] says.
    wchar_t self[32768];
    DWORD n = GetModuleFileNameW(nullptr, self, 32768);
    ASSERT_GT(n, 0u);
    std::string path = program_file_path("whatever");
    EXPECT_GT(path.size(), 3u);
    EXPECT_EQ(path[1], ':');
    EXPECT_EQ(path.substr(path.size() - 4), ".exe");
    // With no output buffer the call returns the number of UTF-8 bytes needed. Passing n rather
    // than -1 leaves the terminator out of that count, so it equals path.size().
    EXPECT_EQ(path.size(), static_cast<size_t>(WideCharToMultiByte(CP_UTF8, 0, self, static_cast<int>(n), nullptr, 0, nullptr, nullptr)));

    // Without the system's name: argv[0] made absolute.
    std::string here = std::filesystem::current_path().string();
    if (here.back() != '\\') here += '\\';
    EXPECT_EQ(program_path_from(nullptr, "bin\\tralvik.exe"), here + "bin\\tralvik.exe");
    EXPECT_EQ(program_path_from(nullptr, "D:\\bin\\tralvik.exe"), "D:\\bin\\tralvik.exe");
    EXPECT_EQ(program_path_from(nullptr, ""), "");
}
#else
TEST_F(HostSystem, ProgramFilePath) {
    char self[4096];
    // readlink writes no terminator, so one byte is held back for the zero stored below.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    EXPECT_EQ(program_file_path("whatever"), self);

    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    std::string here = cwd;
    if (here.back() != '/') here += '/';
    // A link that cannot be read forces the fall back to argv[0]: a relative path is joined to the
    // current directory, an absolute one stays, and an empty one stays empty.
    EXPECT_EQ(program_path_from("/nonexistent/exe", "bin/tralvik"), here + "bin/tralvik");
    EXPECT_EQ(program_path_from("/nonexistent/exe", "/usr/bin/tralvik"), "/usr/bin/tralvik");
    EXPECT_EQ(program_path_from("/nonexistent/exe", ""), "");
}
#endif

// Two threads for each processor the program may run on (one alone gets
// one), up to where more stop paying; a host that does not say falls back
// on the machine's count.
TEST_F(HostSystem, DefaultThreadsFollowTheUsableProcessors) {
    const struct {
        int processors, threads;
    } cases[] = {{1, 1}, {2, 4}, {3, 6}, {4, 8}, {5, 8}, {15, 8}, {256, 8}};
    test::fake_host fake;
    test::fake_host::scope in_place(fake);
    for (const auto &c : cases) {
        fake.processors = c.processors;
        EXPECT_EQ(default_read_threads(), c.threads) << c.processors;
    }
    fake.processors = 0;
    // hardware_concurrency may itself return 0 when the count is unknown, which is why anything up
    // to 1 is expected to give one thread.
    const int machine = static_cast<int>(std::thread::hardware_concurrency());
    EXPECT_EQ(default_read_threads(), machine <= 1 ? 1 : std::min(2 * machine, 8));
}

#ifndef _WIN32
// The real host counts the processors of the affinity, not the machine's.
TEST_F(HostSystem, UsableProcessorsFollowTheAffinity) {
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    // Processor 0 may lie outside the allowed set, so the first allowed one is looked up.
    int first = 0;
    while (!CPU_ISSET(first, &saved)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const int narrowed = native_host().usable_processors();
    const int threads = default_read_threads();
    // The affinity is restored before any expectation, so a failed check cannot leave the later
    // tests on one processor.
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
    EXPECT_EQ(narrowed, 1);
    EXPECT_EQ(threads, 1);
    EXPECT_EQ(native_host().usable_processors(), CPU_COUNT(&saved));
}
#endif

// The last separator of either kind ends the directory, and the last dot after it starts the
// extension, so "C:.." splits into the name "." and the extension ".". One part that is too long
// fails the whole split and leaves all four parts empty.
TEST_F(HostSystem, SplitPath) {
    struct split_case {
        std::string path;
        bool ok;
        const char *drive, *dir, *name, *ext;
    } const cases[] = {
        {"C:\\A\\B\\FILE.TXT", true, "C:", "\\A\\B\\", "FILE", ".TXT"},
        {"c:name.ext", true, "c:", "", "name", ".ext"},
        {"/usr/bin/tralvik", true, "", "/usr/bin/", "tralvik", ""},
        {"a/b.c\\d", true, "", "a/b.c\\", "d", ""},  // both separators; a dot in the directory
        {"x.tar.gz", true, "", "", "x.tar", ".gz"},
        {"C:\\DIR\\", true, "C:", "\\DIR\\", "", ""},
        {"C:..", true, "C:", "", ".", "."},
        {"1:X", true, "", "", "1:X", ""},  // not a drive letter
        {"C:\\\x83\\X.T", true, "C:", "\\\x83\\", "X", ".T"},  // byte by byte, not Shift-JIS aware
        {"", true, "", "", "", ""},
        {"C:\\" + std::string(257, 'D') + "\\N.E", true, "C:", nullptr, "N", ".E"},  // 259-byte dir fits
        {"C:\\" + std::string(258, 'D') + "\\N.E", false, "", "", "", ""},
        {std::string(260, 'N'), false, "", "", "", ""},
        {"N." + std::string(259, 'E'), false, "", "", "", ""},
    };
    for (const split_case &c : cases) {
        path_parts parts;
        // Filling the struct with 'x' shows that each part is written and terminated, also when
        // the split fails.
        std::memset(&parts, 'x', sizeof parts);
        EXPECT_EQ(split_path(c.path.c_str(), parts), c.ok) << c.path;
        EXPECT_STREQ(parts.drive, c.drive) << c.path;
        if (c.dir) {
            EXPECT_STREQ(parts.dir, c.dir) << c.path;
        } else {
            // A null dir marks the longest directory that fits: a backslash, 257 letters and a
            // backslash make 259 bytes.
            EXPECT_EQ(std::strlen(parts.dir), 259u) << c.path;
        }
        EXPECT_STREQ(parts.name, c.name) << c.path;
        EXPECT_STREQ(parts.ext, c.ext) << c.path;
    }
}

}  // namespace
