// The progress line on standard error: shown only when standard error is a
// terminal and the report is not, only in a run that lasts over about a
// second, redrawn in place and erased at the end. The report itself is the
// same byte for byte whether or not the line was shown.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "processes.h"
#include "terminals.h"
#include "tree_fixtures.h"

namespace {

// Three directories of 100 files each. Each file gives a report line of
// 900 bytes, so the report (270 kB) is far more than a pipe holds: a
// reader that starts late holds the run up for as long as it waits.
class progress : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char *sub : {"", "SUB/", "SUB/DEEP/"})
            for (int i = 0; i < 100; ++i)
                test::make_file(dir / ("one/" + std::string(sub) + "F" + std::to_string(i) + ".TXT"), "x");
        test::make_dir(dir / "two");
    }

    const std::vector<std::string> args = {"-head_script=", "-sub_script=", "-foot_script=",
                                           "-script=^:%-900s^f^r", "C:one", "C:two"};
    test::temp_dir dir;
};

TEST_F(progress, ALongRunShowsTheLineAndErasesIt) {
    const test::run_result quiet = test::run_tralvik(args, dir.path());
    ASSERT_EQ(quiet.code, 0) << quiet.err;
    ASSERT_EQ(quiet.out.size(), 300u * 901u);

    // Standard error a terminal, the report a pipe read only after 1.5 s.
    test::run_result r = test::run_on_terminal(TRALVIK_BINARY, 2, args, dir.path(), "", 1500);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, quiet.out);
    // One or more drawings of the line, each from the start of the line and
    // clearing what stood behind it, then the line erased.
    const std::regex drawn("(\r[0-9]+ directories, [0-9]+ files  C:ONE\\\\(SUB\\\\(DEEP\\\\)?)?\x1b\\[K)+\r\x1b\\[K");
    EXPECT_TRUE(std::regex_match(r.err, drawn)) << "standard error: " << r.err;

    // An error in the middle of the walk: the line is gone before the
    // message is written, so the message stands alone on its line (with
    // the line a terminal gets after a limit of the 8.3 view).
    // (Each directory also lists its subdirectory and "." and "..": 103
    // entries fit, DEEP with two more files does not.)
    test::make_file(dir / "one/SUB/DEEP/EXTRA1.TXT", "x");
    test::make_file(dir / "one/SUB/DEEP/EXTRA2.TXT", "x");
    std::vector<std::string> limited = args;
    limited.insert(limited.begin(), "-max_file=103");
    r = test::run_on_terminal(TRALVIK_BINARY, 2, limited, dir.path(), "", 1500);
    EXPECT_EQ(r.code, 5);
    const std::regex erased_then_message(
        "(\r[0-9]+ directories, [0-9]+ files  C:ONE\\\\SUB\\\\(DEEP\\\\)?\x1b\\[K)+\r\x1b\\[K"
        "Too many files in C:ONE\\\\SUB\\\\DEEP\\\\\n"
        "With -lfn=\\+ \\(the host's own names, as in -=long\\) there is no such limit\n");
    EXPECT_TRUE(std::regex_match(r.err, erased_then_message)) << "standard error: " << r.err;
}

TEST_F(progress, NeverOtherwise) {
    // A long run whose standard error is a pipe: nothing on it.
    test::live_run slow(args, dir.path(), test::live_output::hold);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    test::run_result r = slow.finish();
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.size(), 300u * 901u);
    EXPECT_EQ(r.err, "");

    // Standard error a terminal, the report a file, a run under a second:
    // nothing on the terminal, the whole report in the file.
    std::vector<std::string> to_file = args;
    to_file.insert(to_file.begin(), "-out=report.txt");
    r = test::run_on_terminal(TRALVIK_BINARY, 2, to_file, dir.path());
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(test::read_file(dir / "report.txt").size(), 300u * 901u);
}

}  // namespace
