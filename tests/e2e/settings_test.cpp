// Script files as users write them, run through the built binary.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "processes.h"
#include "tree_fixtures.h"

namespace fs = std::filesystem;

namespace {

// The statements of a small report: one line per file only in dir_1,
// counted in variable 1.
const char report_statements[] =
    "#head_script\nhead\n"
    "#sub_script\nsub\n"
    "#script\n^1^f^v1\n"
    "#foot_script\nfoot ^x1\n";
// B.TXT is the same on both sides and so gets no line; A.TXT and C.TXT each count once in variable
// 1, which the foot then prints as 2.
const char report[] = "head\nsub\nA.TXT\nC.TXT\nfoot 2\n";

// dir_1 "one" holds A, B and C; dir_2 "two" holds the same B.
class script_files : public ::testing::Test {
protected:
    void SetUp() override {
        test::make_file(dir / "one/A.TXT", "a");
        test::make_file(dir / "one/B.TXT", "b");
        test::make_file(dir / "one/C.TXT", "c");
        test::make_file(dir / "two/B.TXT", "b");
    }

    // The run starts in the temporary tree, so relative names such as s.txt and C:one mean the
    // files made there.
    test::run_result run(const std::vector<std::string> &args) { return test::run_tralvik(args, dir.path()); }

    // A copy of the binary in bin/, so that the script file beside it is
    // one of the test's own.
    std::string program() {
        // Returned as a full path into the tree, since the tests start the copy with dir itself,
        // not bin/, as the working directory.
        std::string copy = dir / "bin/tralvik";
        fs::create_directories(dir / "bin");
        fs::copy_file(TRALVIK_BINARY, copy, fs::copy_options::overwrite_existing);
        fs::permissions(copy, fs::perms::owner_all);
        return copy;
    }

    // Google Test builds a new fixture for each test, so a tree and the s.txt in it are not shared
    // between tests.
    test::temp_dir dir;
};

TEST_F(script_files, InFileAppliesTheUnnamedSection) {
    test::make_file(dir / "s.txt", std::string("#tralvik\n#begin\n") + report_statements);
    auto r = run({"-in=s.txt", "C:one", "C:two"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, report);
    EXPECT_EQ(r.code, 0);
}

// The script file lies in bin/ while the run starts one level up, so it is found by the place of
// the program and not by the working directory. Section "other" stands first: taking the first
// section instead of the named one would leave out all the report statements.
TEST_F(script_files, EmptyKeywordReadsTheScriptFileBesideTheProgram) {
    std::string tralvik = program();
    test::make_file(dir / "bin/tralvik.txt",
                    std::string("#tralvik\n#begin other\n#chk_1=-\n#begin mine\n") + report_statements);
    auto r = test::run_program(tralvik, {"-=mine", "C:one", "C:two"}, dir.path());
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, report);
    EXPECT_EQ(r.code, 0);
}

// The unnamed section comes first and would print "wrong" as its foot, so a name that was missed
// or read too late shows in the output.
TEST_F(script_files, ModeNamedAnywhereChoosesTheSection) {
    test::make_file(dir / "s.txt",
                    std::string("#tralvik\n#begin\n#foot_script\nwrong\n#begin mine\n") + report_statements);
    const std::vector<std::string> arg_lists[] = {
        {"-m=mine", "-in=s.txt", "C:one", "C:two"},
        {"-in=s.txt", "-m=mine", "C:one", "C:two"},  // the first pass saw the name
    };
    for (const auto &args : arg_lists) {
        auto r = run(args);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, report);
        EXPECT_EQ(r.code, 0);
    }
}

// Three #chk_1=- statements stand where they must have no effect: before the first #begin, between
// #comment and #endcomment, and in the section after the one applied. The #begin inside the
// comment must not end the section either, or the scripts below it would be lost.
TEST_F(script_files, CommentsAndCapturedScripts) {
    test::make_file(dir / "s.txt",
                    "#tralvik the first line\n"
                    "lines before the first head are never applied\n"
                    "#chk_1=-\n"
                    "#begin\n"
                    "# a comment statement\n"
                    "#comment\n"
                    "#begin inside a comment\n"
                    "#chk_1=-\n"
                    "#endcomment\n"
                    "#head_script this is ignored\n"
                    "head ^# not a statement\n"
                    "#script\n"
                    "^1^f^v1\n"
                    "  #x#y\n"
                    "#sub_script\n"
                    "sub\n"
                    "#foot_script\n"
                    "foot ^x1\n"
                    "#begin next\n"
                    "#chk_1=-\n");
    auto r = run({"-in=s.txt", "C:one", "C:two"});
    EXPECT_EQ(r.err, "");
    // The escaped ^# prints as a plain #, and the indented #x#y is script text because its # does
    // not start the line. The script thus has two lines for each file, while ^v1 still counts each
    // file once.
    EXPECT_EQ(r.out, "head # not a statement\nsub\nA.TXT\n  #x#y\nC.TXT\n  #x#y\nfoot 2\n");
    EXPECT_EQ(r.code, 0);
}

// The report is put together from two files: b.txt gives the head, sub and file scripts, a.txt the
// foot after its #in. Going from a.txt to b.txt is allowed; starting at c.txt makes b.txt the
// third file open and ends the run before anything is printed.
TEST_F(script_files, NestedInAndItsLimit) {
    test::make_file(dir / "a.txt", "#tralvik\n#begin\n#in=b.txt\n#foot_script\nfoot ^x1\n");
    test::make_file(dir / "b.txt", "#tralvik\n#begin\n#head_script\nhead\n#sub_script\nsub\n#script\n^1^f^v1\n");
    test::make_file(dir / "c.txt", "#tralvik\n#begin\n#in=a.txt\n");
    auto r = run({"-in=a.txt", "C:one", "C:two"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, report);
    EXPECT_EQ(r.code, 0);

    r = run({"-in=c.txt", "C:one", "C:two"});
    EXPECT_EQ(r.err, "Too many nesting of #in:\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.code, 5);
}

// The reference file is in bin/ and not in the working directory. Of the files on one side only,
// NEW.TXT alone is later than its stamp of June 2020. A.TXT and C.TXT from SetUp are on one side
// too, so giving them a later stamp would add them to the expected output.
TEST_F(script_files, OrgFileFoundInTheProgramDirectory) {
    std::string tralvik = program();
    test::make_file(dir / "bin/ref.dat", "r", "2020-06-01 00:00:00");
    test::make_file(dir / "one/OLD.TXT", "o", "2019-01-01 00:00:00");
    test::make_file(dir / "one/NEW.TXT", "n", "2021-01-01 00:00:00");
    auto r = test::run_program(tralvik,
                               {"-org_file=ref.dat", "-head_script=", "-sub_script=", "-foot_script=",
                                "-script=^1^f^r", "C:one", "C:two"},
                               dir.path());
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "NEW.TXT\n");
    EXPECT_EQ(r.code, 0);

    // This name is in neither directory; the message repeats it as it was given, without a path.
    r = test::run_program(tralvik, {"-org_file=missing.dat", "C:one", "C:two"}, dir.path());
    EXPECT_EQ(r.err, "Cannot open missing.dat: No such file or directory\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.code, 8);
}

// Every line end becomes CR LF, yet the expected report is unchanged, so no CR may get into the
// script text.
TEST_F(script_files, CarriageReturnsAndCtrlZ) {
    std::string text = "#tralvik\r\n#begin\r\n";
    for (char c : std::string(report_statements)) {
        if (c == '\n') text += '\r';
        text += c;
    }
    // Reading stops at the Ctrl-Z; otherwise the second #foot_script would replace the foot. The
    // hex escape ends at the # because that is no hex digit: a digit or a letter from a to f right
    // after it would become part of the escape.
    text += "\x1A#foot_script\r\nafter the end of the file\r\n";
    test::make_file(dir / "s.txt", text);
    auto r = run({"-in=s.txt", "C:one", "C:two"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, report);
    EXPECT_EQ(r.code, 0);
}

TEST_F(script_files, Errors) {
    struct {
        const char *file;  // contents of s.txt
        std::vector<std::string> args;
        const char *err;
        int code;
    } cases[] = {
        {"#tralvik\n#begin other\n", {"-in=s.txt"}, "Cannot find #begin: \n", 6},
        {"#tralvik\n#begin\n", {"-m=mine", "-in=s.txt"}, "Cannot find #begin: mine\n", 6},
        {"#tralvik2\n#begin\n", {"-in=s.txt"}, "s.txt is not correct input file\n", 4},
        {"", {"-in=s.txt"}, "s.txt is not correct input file\n", 4},
        {"", {"-in=none.txt"}, "Cannot open none.txt: No such file or directory\n", 8},
        {"#tralvik\n#begin\n#chk_1=x\n", {"-in=s.txt"}, "Error in parameter: #chk_1=x\n\n", 6},
        {"#tralvik\n#begin\n#dir2 x\n", {"-in=s.txt"}, "No pair #dir1 for #dir2\n", 6},
        {"", {"-chk_1=x"}, "Error in parameter: -chk_1=x\n", 6},
    };
    // The operands added to each case are good ones, so the failure comes from the settings, and
    // the empty output shows that the run stopped before its report.
    for (const auto &c : cases) {
        test::make_file(dir / "s.txt", c.file);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"C:one", "C:two"});
        auto r = run(args);
        // The trace takes the last word of c.args, because args now ends in C:two for every case.
        EXPECT_EQ(r.err, c.err) << c.args.back();
        EXPECT_EQ(r.out, "") << c.args.back();
        EXPECT_EQ(r.code, c.code) << c.args.back();
    }
}

// The scripts follow both pairs in the file and still serve each of them. b1 is made as an empty
// directory so that the first pair has two sides; Y.TXT is in both a2 and b2 and gets no line.
TEST_F(script_files, PairsWalkedWithDriveOperands) {
    test::make_file(dir / "a1/A.TXT", "a");
    test::make_dir(dir / "b1");
    test::make_file(dir / "a2/X.TXT", "x");
    test::make_file(dir / "a2/Y.TXT", "y");
    test::make_file(dir / "b2/Y.TXT", "y");
    test::make_file(dir / "s.txt", std::string("#tralvik\n#begin\n#dir1 a1\n#dir2 b1\n#dir1 a2\n#dir2 b2\n") +
                                       report_statements);
    auto r = run({"-in=s.txt", test::drive('D'), test::drive('E')});
    EXPECT_EQ(r.err, "");
    // One complete report per pair; the variables go on counting.
    EXPECT_EQ(r.out, "head\nsub\nA.TXT\nfoot 1\nhead\nsub\nX.TXT\nfoot 2\n");
    EXPECT_EQ(r.code, 0);
}

// The report is created inside dir_1 and has no partner in dir_2, so if the walk took it in, it
// would get a line of its own and the foot would say 3.
TEST_F(script_files, OutStatementWritesIntoTheTreeWithoutListingItself) {
    test::make_file(dir / "s.txt", std::string("#tralvik\n#begin\n#out=one/report.txt\n") + report_statements);
    auto r = run({"-in=s.txt", "C:one", "C:two"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(test::read_text_file(dir / "one/report.txt"), report);
}

TEST_F(script_files, ReportAppendedToIsStillTheReferenceFile) {
    // The log of the last run gives the time stamp to compare with, and
    // the report of this one is appended to it.
    test::make_file(dir / "log.txt", std::string("old") + test::line_end, "2020-01-01 00:00:00");
    test::make_file(dir / "s.txt", std::string("#tralvik\n#begin\n") + report_statements);
    auto r = run({"-out=+log.txt", "-org_file=log.txt", "-in=s.txt", "C:one", "C:two"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.code, 0);
    // The stamp has to be taken before the report is written: writing sets the log's time to the
    // present, and A.TXT and C.TXT would then be older than the reference and drop out.
    EXPECT_EQ(test::read_text_file(dir / "log.txt"), std::string("old\n") + report);
}

TEST_F(script_files, SavedListingKeepsItsNameAndIsLeftOutOfTheScan) {
    auto r = run({"-out=old-listing.txt", "C:one"});
    // An assertion that ends the test, because the rename below throws if the listing was not
    // written.
    ASSERT_EQ(r.code, 0) << r.err;
    // Inside the listed tree, both listings must stay out of the new one.
    fs::rename(dir / "old-listing.txt", dir / "one/old-listing.txt");
    std::string saved = test::read_text_file(dir / "one/old-listing.txt");

    r = run({"-in=one/old-listing.txt", "C:one"});
    std::string fresh = test::read_text_file(dir / "one/old-listing.new");
    // The first line with its newline; without any newline, npos + 1 wraps to 0 and the head is
    // empty.
    std::string saved_head = saved.substr(0, saved.find('\n') + 1);
    std::string fresh_head = fresh.substr(0, fresh.find('\n') + 1);
    // The saved listing was made while it lay outside one/, so equal bodies show that neither
    // listing is named in the new one.
    EXPECT_EQ(fresh.substr(fresh_head.size()), saved.substr(saved_head.size()));
    EXPECT_EQ(r.err, "");
    // The first lines are the one difference between the listings, and that is enough for exit
    // code 64.
    EXPECT_EQ(r.out, std::string(53, '_') + "\n- " + saved_head + "+ " + fresh_head);
    EXPECT_EQ(r.code, 64);
}

}  // namespace
