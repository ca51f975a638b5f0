// Output devices that take nothing: a full device as standard output or as
// the report file is a write error, and a report file that is a directory
// cannot be opened.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "processes.h"
#include "robust_runs.h"
#include "tree_fixtures.h"

namespace {

using namespace robust;
using robust::run;
using test::expect_run;

// The built binary under a time limit in `cwd`, its standard output
// written into `out_path`.
test::run_result run_into(const std::string &out_path, const args &arguments, const std::string &cwd) {
    args timed{"20", TRALVIK_BINARY};
    timed.insert(timed.end(), arguments.begin(), arguments.end());
    return test::run_to_file("/usr/bin/timeout", timed, cwd, out_path);
}

TEST(RobustOutput, FullDeviceIsAWriteError) {
    test::temp_dir tmp;
    test::make_file(tmp / "one/a.txt", "a");
    test::make_file(tmp / "one/sub/b.txt", "b");
    test::make_file(tmp / "two/a.txt", "aa");
    test::make_dir(tmp / "empty");
    ASSERT_EQ(run({"-out=old.lst", "C:one"}, tmp.path()).code, 0);
    const args cases[] = {
        {"C:one", "C:two"},
        {"C:one"},
        {"-m=#2", "C:one", "C:two"},
        {"-m=#3", "C:one", "C:two"},
        {"-=short", "C:one", "C:two"},
        {"-in=old.lst", "C:one"},
        // A report of one short line, still in the buffer at the end.
        {"C:empty", "C:empty"},
    };
    for (const auto &c : cases) {
        const std::string what = c[0];
        auto on_stdout = run_into("/dev/full", c, tmp.path());
        EXPECT_EQ(on_stdout.code, 10) << what;
        EXPECT_EQ(on_stdout.err, "Error in writing a file\n") << what;
        for (const char *out : {"-out=/dev/full", "-out=+/dev/full"}) {
            args with_out{out};
            with_out.insert(with_out.end(), c.begin(), c.end());
            expect_run(run(with_out, tmp.path()), 10, "", "Error in writing a file\n");
        }
    }
    // Nothing to write loses nothing.
    expect_run(run_into("/dev/full", {"-head_script=", "-foot_script=", "C:empty", "C:empty"}, tmp.path()),
               0, "");
    // A report file that is a directory cannot be opened.
    expect_run(run({"-out=empty", "C:one", "C:two"}, tmp.path()), 8, "", "Cannot open empty: Is a directory\n");
}

}  // namespace
