// The run sequence through the binary: operands and base modes, the option
// passes, the limits, the directory pairs, the ends of a run.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "own_program.h"
#include "processes.h"
#include "tree_fixtures.h"

namespace {

// A file line of the "#dir" listing (built-in mode #1).
std::string listing_line(const std::string &dir, const std::string &name, const std::string &when, long size) {
    // Names shorter than 13 characters are padded on the right and the size fills 8 columns from
    // the left: A.TXT gets eight spaces, and a size of 3 gets seven before it.
    char line[300];
    std::snprintf(line, sizeof line, "  %s\\%-13s \t%s %8ld\n", dir.c_str(), name.c_str(), when.c_str(), size);
    return line;
}

// Each _time stamps a fixture file and the _shown after it is the same moment as reports print it,
// with two spaces between date and time, so the two must change together.
const char old_time[] = "2020-01-02 03:04:06";
const char old_shown[] = "2020-01-02  03:04:06";
const char new_time[] = "2021-05-06 07:08:10";
const char new_shown[] = "2021-05-06  07:08:10";

// src: A.TXT and SUB\B.TXT; one: A.TXT and B.TXT; two: B.TXT (newer) and C.TXT.
class run_sequence : public ::testing::Test {
protected:
    void SetUp() override {
        test::make_file(work() + "/src/A.TXT", "abc", old_time);
        test::make_file(work() + "/src/SUB/B.TXT", "b", old_time);
        test::make_file(work() + "/one/A.TXT", "abc", old_time);
        test::make_file(work() + "/one/B.TXT", "b", old_time);
        // Same name and byte as in one, so only the time sets the two B.TXT apart in a comparison.
        test::make_file(work() + "/two/B.TXT", "b", new_time);
        test::make_file(work() + "/two/C.TXT", "cc", old_time);
    }

    std::string work() const { return tralvik.work(); }
    test::run_result run(const std::vector<std::string> &args) const { return tralvik.run(args); }

    // The listing of src that one operand gives.
    std::string src_listing() const {
        // Headings carry the drive, while file lines start at the directory name; that is why
        // listing_line gets SRC and not C:SRC. The <now> is what mask_now leaves for the time of
        // the run.
        return "#dir C:SRC\\  <now>\n"
               "\nC:SRC\\\n" +
               listing_line("SRC", "A.TXT", old_shown, 3) + "\nC:SRC\\SUB\\\n" +
               listing_line("SRC\\SUB", "B.TXT", old_shown, 1);
    }

    // Nothing follows #begin, so these tests run without directory pairs or script sections of
    // their own; pairs.txt in the last test opens with the same two lines and adds them.
    e2e::own_program tralvik{"#tralvik\n#begin\n"};
};

TEST_F(run_sequence, OneOperandWritesTheListingOfIt) {
    auto r = run({"C:src"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(test::mask_now(r.out), src_listing());
    EXPECT_EQ(r.code, 0);
}

TEST_F(run_sequence, ModeOneByOptionLeavesTheSecondOperandUnused) {
    // SetUp makes no directory called nowhere, so a run that tried to read the second operand
    // could not give the plain listing with an empty error stream.
    auto r = run({"-m=#1", "C:src", "C:nowhere"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(test::mask_now(r.out), src_listing());
    EXPECT_EQ(r.code, 0);
}

TEST_F(run_sequence, ListingWithoutFilesOnlyInDir1DropsTheEmptyLines) {
    auto r = run({"-chk_1=-", "C:src"});
    EXPECT_EQ(r.err, "");
    // Compared with src_listing, the file lines are gone and so is the empty line before each
    // directory.
    EXPECT_EQ(test::mask_now(r.out), "#dir C:SRC\\  <now>\nC:SRC\\\nC:SRC\\SUB\\\n");
    EXPECT_EQ(r.code, 0);
}

TEST_F(run_sequence, TwoOperandsCompareThem) {
    auto r = run({"C:one", "C:two"});
    EXPECT_EQ(r.err, "");
    // A.TXT is only in one and C.TXT only in two, so each gets a single line. B.TXT is in both
    // with different times and comes after them as a pair, the second line leaving the name blank.
    // Each foot count is therefore 1.
    EXPECT_EQ(test::mask_now(r.out), std::string("# C:ONE\\ <-> C:TWO\\  <now>\n") + "\nONE\\\n" +
                                         " 1: A.TXT         " + old_shown + "        3\n" +
                                         " 2: C.TXT         " + old_shown + "        2\n" +
                                         " 1: B.TXT         " + old_shown + "        1\n" +
                                         " 2:               " + new_shown + "        1\n" +
                                         "\ndir_1 and dir_2: 1\tdir_1: 1\tdir_2: 1\n");
    EXPECT_EQ(r.code, 0);
}

TEST_F(run_sequence, DriveAloneIsItsCurrentDirectory) {
    auto r = tralvik.run({"-chk_1=-", "C:"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(test::mask_now(r.out),
              "#dir C:.\\  <now>\nC:.\\\nC:.\\ONE\\\nC:.\\SRC\\\nC:.\\SRC\\SUB\\\nC:.\\TWO\\\n");
    EXPECT_EQ(r.code, 0);
}

TEST_F(run_sequence, NamesOfTheListsAreUpperCasedBeforeTheWalk) {
    auto r = run({"-skp_file=a.txt", "C:src"});
    EXPECT_EQ(r.err, "");
    // With A.TXT skipped, SRC itself has no file left to show, and its heading goes as well.
    EXPECT_EQ(test::mask_now(r.out),
              "#dir C:SRC\\  <now>\n\nC:SRC\\SUB\\\n" + listing_line("SRC\\SUB", "B.TXT", old_shown, 1));
    EXPECT_EQ(r.code, 0);
}

TEST_F(run_sequence, SecondBytesOfDoubleByteNamesAreNotUpperCased) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows names are Unicode: no file is named by Shift-JIS bytes";
#endif
    // The katakana 0x83 0x62 has "b" as its second byte, 0x83 0x42 has "B";
    // the search reports both as they are.
    const std::string ya = "\x83" "b", i = "\x83" "B";
    // The two names differ only in their second byte, 0x62 against 0x42. Upper-casing byte by byte
    // would turn the first into the second, and the run would then pick the wrong file. The
    // literals are split because b and B are hex digits and would be read as part of the escape.
    test::make_file(work() + "/kana/" + ya + ".TXT", "1", old_time);
    test::make_file(work() + "/kana/" + i + ".TXT", "2", old_time);
    test::make_file(work() + "/" + ya + "/F", "1", old_time);
    test::make_file(work() + "/" + i + "/G", "1", old_time);
    // The first row skips one name and so lists the other, the second selects by name, and the
    // third gives the name as the operand, where F rather than G shows which directory was opened.
    // The lower-case .txt must still match .TXT.
    struct {
        std::vector<std::string> args;
        std::string root, dir, listed;
    } cases[] = {
        {{"-skp_file=" + ya + ".txt", "C:kana"}, "C:KANA", "KANA", i + ".TXT"},
        {{"-def_file=" + ya + ".*", "C:kana"}, "C:KANA", "KANA", ya + ".TXT"},
        {{"C:" + ya}, "C:" + ya, ya, "F"},
    };
    for (const auto &c : cases) {
        auto r = run(c.args);
        EXPECT_EQ(r.err, "") << c.args[0];
        EXPECT_EQ(test::mask_now(r.out), "#dir " + c.root + "\\  <now>\n\n" + c.root + "\\\n" +
                                             listing_line(c.dir, c.listed, old_shown, 1))
            << c.args[0];
        EXPECT_EQ(r.code, 0) << c.args[0];
    }
}

// err is the whole expected error text, so a message without a final newline is listed without
// one.
struct error_case {
    std::vector<std::string> args;
    std::string err;
    int code;
};

TEST_F(run_sequence, ErrorsOfTheRunSequence) {
    const error_case cases[] = {
        // Not an option, but before the last option.
        {{"C:\\A", "-h", "C:\\B"}, "Wrong parameter C:\\A\n", 2},
        {{"C:one", "-chk_1=+", "C:two"}, "Wrong parameter C:one\n", 2},
        // Limits given as options re-size the tables in the second pass.
        {{"-max_file=3000", "C:one", "C:two"}, "Bad maxfile number", 5},
        {{"-max_file=-1", "C:one", "C:two"}, "Bad maxfile number", 5},
        {{"-max_sb=978", "C:one", "C:two"}, "Bad maxsubdir number", 5},
        {{"-max_skp=5041", "C:one", "C:two"}, "Bad maxskip number", 5},
        {{"-chk_1=x", "C:one"}, "Error in parameter: -chk_1=x\n", 6},
        {{"/tmp", "/tmp"}, "No drive name\n", 3},
        {{"-out=no/such/dir/report.txt", "C:one"}, "Cannot open no/such/dir/report.txt: No such file or directory\n", 8},
    };
    for (const auto &c : cases) {
        auto r = run(c.args);
        EXPECT_EQ(r.err, c.err) << c.args[0];
        // All these runs end before any report text is written, unlike a limit met during the
        // scan, which leaves the head line in the output.
        EXPECT_EQ(r.out, "") << c.args[0];
        EXPECT_EQ(r.code, c.code) << c.args[0];
    }
}

TEST_F(run_sequence, FileLimitGivenAsOptionIsUsedByTheScan) {
    // Files only (no "." and ".."): one holds two.
    const std::string head = "#dir C:ONE\\  <now>\n";
    auto fits = run({"-max_file=2", "-chk_sb=-", "C:one"});
    EXPECT_EQ(fits.err, "");
    EXPECT_EQ(test::mask_now(fits.out), head + "\nC:ONE\\\n" + listing_line("ONE", "A.TXT", old_shown, 3) +
                                            listing_line("ONE", "B.TXT", old_shown, 1));
    EXPECT_EQ(fits.code, 0);

    // One less than the two files in ONE: the scan stops with code 5, after the head has already
    // gone out.
    auto full = run({"-max_file=1", "-chk_sb=-", "C:one"});
    EXPECT_EQ(full.err, "Too many files in C:ONE\\\n");
    EXPECT_EQ(test::mask_now(full.out), head);
    EXPECT_EQ(full.code, 5);
}

TEST_F(run_sequence, FullOutputIsAWriteError) {
    if (!test::have_full_device) GTEST_SKIP() << test::no_full_device;
    auto file = run({"-out=/dev/full", "C:one", "C:two"});
    EXPECT_EQ(file.err, "Error in writing a file\n");
    EXPECT_EQ(file.code, 10);

    // The argument after the -c text becomes $0, here the program's path. exec replaces the shell,
    // so the exit code and error text are the program's own.
    auto out = test::run_program("/bin/sh", {"-c", "exec \"$0\" C:one C:two >/dev/full", tralvik.program()},
                                 work());
    EXPECT_EQ(out.err, "Error in writing a file\n");
    EXPECT_EQ(out.code, 10);
}

TEST_F(run_sequence, OutFileTakesTheReport) {
    auto r = run({"-out=report.txt", "C:src"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(test::mask_now(test::read_text_file(work() + "/report.txt")), src_listing());
}

TEST_F(run_sequence, EveryPairOfTheSectionIsWalkedOnTheOperandDrives) {
    // A report small enough to show each walk: head, files only in one
    // side, foot.
    test::make_file(work() + "/pairs.txt",
                    "#tralvik\n#begin\n"
                    "#dir1 one\n#dir2 two\n"
                    "#dir1 src\n"  // no dir2: compared with itself
                    "#head_script\nhead ^d1^s1 ^d2^s2\n"
                    "#sub_script\n#script\n^1^f\n^2^f\n"
                    "#foot_script\nfoot\n");
    const std::string d = test::drive('D'), e = test::drive('E');
    // The first operand gives the drive for #dir1 and the second for #dir2. The src pair has no
    // #dir2, so D: stands on both sides and its walk shows only head and foot. B.TXT is in both
    // one and two, so neither one-sided line of the script names it.
    auto r = run({"-in=pairs.txt", d, e});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "head " + d + "ONE " + e + "TWO\nA.TXT\nC.TXT\nfoot\nhead " + d + "SRC " + d + "SRC\nfoot\n");
    EXPECT_EQ(r.code, 0);

    // The pairs name directories without a drive, so with no operands there is none to walk them
    // on.
    auto no_drive = run({"-in=pairs.txt"});
    EXPECT_EQ(no_drive.err, "No drive name\n");
    EXPECT_EQ(no_drive.code, 3);
}

}  // namespace
