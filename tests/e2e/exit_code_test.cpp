// The exit code for shell scripts: with exit_none on, a run whose file
// script ran for no file ends with 64, one that reported a file with 0, and
// errors and the listing comparison keep their own codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "processes.h"
#include "tree_fixtures.h"

namespace {

// same and copy hold the same files; other has one file changed and one
// more. The report is one line a file, nothing else.
class exit_none : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char *tree : {"same", "copy", "other"}) {
            test::make_file(dir / (std::string(tree) + "/A.TXT"), "a", "2020-01-02 03:04:06");
            test::make_file(dir / (std::string(tree) + "/SUB/B.TXT"), "b", "2020-01-02 03:04:06");
        }
        test::make_file(dir / "other/SUB/B.TXT", "bb", "2020-01-02 03:04:06");
        test::make_file(dir / "other/C.TXT", "c", "2020-01-02 03:04:06");
        test::make_file(dir / "on.txt", "#tralvik\n#begin\n#exit_none=+\n", "");
    }

    test::run_result run(std::vector<std::string> args) {
        const std::vector<std::string> quiet = {"-head_script=", "-sub_script=", "-foot_script=", "-script=^F^r"};
        args.insert(args.begin(), quiet.begin(), quiet.end());
        return test::run_tralvik(args, dir.path());
    }

    test::temp_dir dir;
};

TEST_F(exit_none, SixtyFourWhenNoFileIsSelected) {
    struct {
        std::vector<std::string> args;
        std::string out;
        int code;
    } cases[] = {
        {{"-exit_none=+", "C:same", "C:copy"}, "", 64},
        {{"-exit_none=+", "C:same", "C:other"}, "C.TXT        \nB.TXT        \n", 0},
        {{"-in=on.txt", "C:same", "C:copy"}, "", 64},         // the statement in a section
        {{"-exit_none=+", "-exit_none=-", "C:same", "C:copy"}, "", 0},  // the last one counts
        {{"C:same", "C:copy"}, "", 0},                        // off unless asked for
        // What counts is what the file script selected, not what differs.
        {{"-exit_none=+", "-flg_same=+", "C:same", "C:copy"}, "A.TXT        \nB.TXT        \n", 0},
        {{"-exit_none=+", "-chk_2=-", "-chk_12=-", "C:same", "C:other"}, "", 64},
        // A run over one tree selects its files.
        {{"-exit_none=+", "C:same"}, "A.TXT        \nB.TXT        \n", 0},
        {{"-exit_none=+", "-def_file=*.none", "C:same"}, "", 64},
    };
    for (const auto &c : cases) {
        std::string shown;
        for (const std::string &a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        test::run_result r = run(c.args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.code, c.code);
    }
}

TEST_F(exit_none, ErrorsAndTheListingComparisonKeepTheirCodes) {
    test::run_result r = run({"-exit_none=x", "C:same", "C:copy"});
    EXPECT_EQ(r.err, "Error in parameter: -exit_none=x\n");
    EXPECT_EQ(r.code, 6);
    r = run({"-exit_none=+", "same", "copy"});
    EXPECT_EQ(r.err, "No drive name\n");
    EXPECT_EQ(r.code, 3);

    // The listing comparison: 64 when nothing changed, 0 when something did,
    // whatever the walk into the fresh listing selected.
    r = test::run_tralvik({"-out=same.lst", "C:same"}, dir.path());
    ASSERT_EQ(r.code, 0) << r.err;
    r = test::run_tralvik({"-exit_none=+", "-in=same.lst", "C:same"}, dir.path());
    EXPECT_EQ(r.code, 64) << r.out << r.err;
    test::make_file(dir / "same/D.TXT", "d", "2020-01-02 03:04:06");
    r = test::run_tralvik({"-exit_none=+", "-in=same.lst", "C:same"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out << r.err;
}

}  // namespace
