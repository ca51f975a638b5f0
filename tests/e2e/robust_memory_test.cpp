// Runs under a limit of memory: the memory message and its exit code, never
// an abort, the earlier report kept, and the same outcome on any number of
// threads.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "processes.h"
#include "robust_runs.h"
#include "tree_fixtures.h"

namespace {

using namespace robust;
using robust::run;
using test::expect_run;

namespace fs = std::filesystem;

// Under a limit of memory (setrlimit RLIMIT_AS, through the shell's
// ulimit -v, in KiB) a run either ends normally or with the memory message
// and exit code 7, never an abort; the earlier report is kept and no new
// file is left; and the threads change nothing: each limit gives on 8
// threads and on the default ones what it gives on one.
TEST(RobustMemory, OutOfMemoryIsExitSevenWhateverTheThreads) {
    if (test::sanitized) GTEST_SKIP() << "a sanitizer cannot run under a memory limit";
    test::temp_dir tmp;
    for (int d = 0; d < 30; ++d)
        for (int f = 0; f < 60; ++f)
            test::make_file(tmp / ("t/d" + std::to_string(d) + "/f" + std::to_string(f) + ".txt"),
                            std::string(static_cast<size_t>(f) * 37, 'x'));
    fs::copy(tmp / "t", tmp / "u", fs::copy_options::recursive);
    test::make_file(tmp / "u/d7/f9.txt", std::string(9 * 37, 'y'));
    // One flat directory of long names, whose lists grow as they fill.
    for (int f = 0; f < 20000; ++f) {
        int fd = open((tmp / "flat/a_long_file_name_number_" + std::to_string(f) + ".txt").c_str(),
                      O_WRONLY | O_CREAT, 0644);
        if (fd < 0) fs::create_directories(tmp / "flat");
        if (fd < 0) fd = open((tmp / "flat/a_long_file_name_number_" + std::to_string(f) + ".txt").c_str(),
                              O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    test::make_file(tmp / "report.txt", "the last report\n", "");
    const std::vector<std::string> names = {"flat", "report.txt", "t", "u"};
    const args runs[] = {{"-cmp_dif=+", "C:t", "C:u"}, {"-lfn=+", "C:flat"}};
    // Below some limit the program's libraries do not even load: the
    // limits tried start where they do.
    auto limited = [&](int kib, const args &arguments) {
        return test::run_limited("ulimit -v " + std::to_string(kib), arguments, tmp.path());
    };
    int floor = 4000;
    while (floor < 200000 && limited(floor, {"-threads=1", "C:t", "C:u"}).code == 127) floor += 500;
    for (const args &what : runs) {
        const auto whole = run(what, tmp.path());
        ASSERT_EQ(whole.code, 0) << whole.err;
        int ends[2] = {0, 0};  // limits that ran out, that ran through
        for (int above : {0, 1000, 2000, 3000, 4000, 6000, 8000, 10000, 14000, 20000, 60000, 150000, 1500000}) {
            const std::string limit = std::to_string(floor + above);
            std::string first;
            for (const char *threads : {"-threads=1", "-threads=8", "-threads=2"}) {
                args arguments{threads, "-out=report.txt"};
                arguments.insert(arguments.end(), what.begin(), what.end());
                const std::string at = what[0] + " " + limit + " " + threads;
                auto r = limited(floor + above, arguments);
                const std::string report = test::read_file(tmp / "report.txt");
                if (r.code == 7) {
                    ++ends[0];
                    EXPECT_EQ(r.err, "Insufficient memory for 2000 files\n") << at;
                    EXPECT_EQ(report, "the last report\n") << at;
                } else {
                    ++ends[1];
                    EXPECT_EQ(r.code, 0) << at << r.err;
                    EXPECT_EQ(r.err, "") << at;
                    // All but the head line, which holds the time of the run.
                    EXPECT_EQ(report.substr(report.find('\n')), whole.out.substr(whole.out.find('\n'))) << at;
                }
                EXPECT_EQ(r.out, "") << at;
                const std::string outcome = std::to_string(r.code) + r.err;
                if (first.empty()) first = outcome;
                EXPECT_EQ(outcome, first) << at;
                std::vector<std::string> left;
                for (const auto &entry : fs::directory_iterator(tmp.path())) left.push_back(entry.path().filename());
                std::sort(left.begin(), left.end());
                EXPECT_EQ(left, names) << at;
                test::make_file(tmp / "report.txt", "the last report\n", "");
            }
        }
        EXPECT_GT(ends[0], 0) << what[0];
        EXPECT_GT(ends[1], 0) << what[0];
    }
}

}  // namespace
