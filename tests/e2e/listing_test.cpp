// A saved "#dir" listing compared with the tree as it is now, through the
// binary: write a listing, change the tree, give the listing back with -in.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "own_program.h"
#include "processes.h"
#include "run.h"
#include "tree_fixtures.h"

namespace fs = std::filesystem;

namespace {

std::string listing_line(const std::string &name, const std::string &when = "2020-01-02  03:04:06", long size = 3) {
    char line[300];
    std::snprintf(line, sizeof line, "  SRC\\%-13s \t%s %8ld\n", name.c_str(), when.c_str(), size);
    return line;
}

std::string tree_line(const std::string &dir, const std::string &name, long size,
                      const std::string &when = "2020-01-02  03:04:06");

const std::string head = "#dir C:SRC\\  <now>\n";
const std::string sep = separator_line;
// Both head lines differ in their time only, and both are reported.
const std::string heads = sep + "- " + head + "+ " + head;

// src holds A.TXT, B.TXT and C.TXT; the saved listing old.lst beside it.
class listing_round_trip : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char *name : {"A.TXT", "B.TXT", "C.TXT"}) test::make_file(src(name), "abc");
        auto r = run({"-out=old.lst", "C:src"});
        ASSERT_EQ(r.err, "");
        ASSERT_EQ(r.code, 0);
        saved = test::read_text_file(work() + "/old.lst");
        ASSERT_EQ(test::mask_now(saved), head + "\nC:SRC\\\n" + listing_line("A.TXT") + listing_line("B.TXT") +
                                             listing_line("C.TXT"));
    }

    std::string work() const { return tralvik.work(); }
    std::string src(const std::string &name) const { return work() + "/src/" + name; }
    test::run_result run(const std::vector<std::string> &args) const { return tralvik.run(args); }

    e2e::own_program tralvik{"#tralvik\n#begin\n"};
    std::string saved;
};

TEST_F(listing_round_trip, UnchangedTreeReportsTheHeadsOnly) {
    auto r = run({"-in=old.lst", "C:src"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(test::mask_now(r.out), heads);
    EXPECT_EQ(r.code, 64);
    // The fresh listing stays beside the saved one.
    EXPECT_EQ(test::mask_now(test::read_text_file(work() + "/old.new")), test::mask_now(saved));
    EXPECT_EQ(test::read_text_file(work() + "/old.lst"), saved);
}

// One change to the tree each, and what the comparison reports for it.
class listing_change : public listing_round_trip {
protected:
    void expect_report(const std::string &report) {
        auto r = run({"-in=old.lst", "C:src"});
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(test::mask_now(r.out), heads + report);
        EXPECT_EQ(r.code, 0);
    }
};

TEST_F(listing_change, ChangedTime) {
    test::set_time(src("B.TXT"), "2021-03-04 05:06:08");
    expect_report("! " + listing_line("B.TXT") + "! " + listing_line("B.TXT", "2021-03-04  05:06:08"));
}

TEST_F(listing_change, ChangedSize) {
    test::make_file(src("B.TXT"), "abcd");
    expect_report("! " + listing_line("B.TXT") + "! " + listing_line("B.TXT", "2020-01-02  03:04:06", 4));
}

TEST_F(listing_change, DeletedFile) {
    fs::remove(src("B.TXT"));
    expect_report("- " + listing_line("B.TXT"));
}

TEST_F(listing_change, DeletedLastFileIsADifference) {
    fs::remove(src("C.TXT"));
    expect_report("- " + listing_line("C.TXT"));
}

TEST_F(listing_change, NewFile) {
    test::make_file(src("D.TXT"), "abc");
    expect_report("+ " + listing_line("D.TXT"));
}

#ifndef _WIN32
// A saved listing that can be read only once (standard input, a pipe,
// /dev/stdin, a FIFO) is read whole: its head line is there as always,
// and no fresh listing is written anywhere, as it has no place beside it.
TEST_F(listing_round_trip, ListingThatCanBeReadOnlyOnce) {
    test::make_file(src("D.TXT"), "abc");
    ASSERT_EQ(mkfifo((work() + "/fifo").c_str(), 0600), 0);
    std::vector<std::string> before;
    for (const auto &entry : fs::directory_iterator(work())) before.push_back(entry.path().filename());
    std::sort(before.begin(), before.end());
    const std::string program = tralvik.program();
    const struct {
        const char *what;
        std::vector<std::string> arguments;
        std::string input;  // standard input, a pipe
    } cases[] = {
        {"-in=- from a pipe", {program, "-in=-", "C:src"}, saved},
        {"-in=/dev/stdin from a pipe", {program, "-in=/dev/stdin", "C:src"}, saved},
        {"-in=- from a file", {"/bin/sh", "-c", "exec \"$@\" < old.lst", "sh", program, "-in=-", "C:src"}, ""},
        {"-in=fifo", {"/bin/sh", "-c", "cat old.lst > fifo & exec \"$@\"", "sh", program, "-in=fifo", "C:src"}, ""},
    };
    for (const auto &c : cases) {
        std::vector<std::string> rest(c.arguments.begin() + 1, c.arguments.end());
        auto r = test::run_program(c.arguments[0], rest, work(), c.input);
        EXPECT_EQ(r.code, 0) << c.what;
        EXPECT_EQ(test::mask_now(r.out), heads + "+ " + listing_line("D.TXT")) << c.what;
        EXPECT_EQ(r.err, "") << c.what;
        std::vector<std::string> after;
        for (const auto &entry : fs::directory_iterator(work())) after.push_back(entry.path().filename());
        std::sort(after.begin(), after.end());
        EXPECT_EQ(after, before) << c.what;
        EXPECT_FALSE(fs::exists("/dev/stdin.new")) << c.what;
    }
}
#endif

TEST_F(listing_round_trip, ComparisonGoesToTheOutFile) {
    auto r = run({"-out=report.txt", "-in=old.lst", "C:src"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.code, 64);
    EXPECT_EQ(test::mask_now(test::read_text_file(work() + "/report.txt")), heads);
}

TEST_F(listing_round_trip, ListingNamedNewGetsADollarFreshListing) {
    fs::rename(work() + "/old.lst", work() + "/x.NEW");
    auto r = run({"-in=x.NEW", "C:src"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(test::mask_now(r.out), heads);
    EXPECT_EQ(r.code, 64);
    EXPECT_EQ(test::mask_now(test::read_text_file(work() + "/x.$$$")), test::mask_now(saved));
}

TEST_F(listing_round_trip, ListingFilesInTheTreeAreNeverListed) {
    // The saved listing inside the tree, and a fresh one left from before.
    fs::rename(work() + "/old.lst", src("old.lst"));
    test::make_file(src("old.new"), "stale");
    auto r = run({"-in=src/old.lst", "C:src"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(test::mask_now(r.out), heads);
    EXPECT_EQ(r.code, 64);
}

TEST_F(listing_round_trip, ListingFilesAreLeftOutByWhateverPathTheyAreNamed) {
    // The saved listing inside the tree and a link to it beside it; the
    // saved listing named as written in other ways than the walk's path.
    fs::rename(work() + "/old.lst", src("old.lst"));
    test::make_symlink("old.lst", src("alias.lst"));  // where the host makes links
    const std::string names[] = {"src/old.lst", "src/../src/./OLD.LST", test::dos_path(work()) + "\\SRC\\old.lst"};
    for (const std::string &name : names) {
        auto r = run({"-in=" + name, "C:src"});
        EXPECT_EQ(r.err, "") << name;
        EXPECT_EQ(test::mask_now(r.out), heads) << name;
        EXPECT_EQ(r.code, 64) << name;
    }
}

TEST_F(listing_round_trip, FilesNamedLikeTheListingsElsewhereAreCompared) {
    // Files that bear the names of both listings in a subdirectory, there
    // when the saved listing is written.
    test::make_file(src("sub/old.lst"), "abc");
    test::make_file(src("sub/old.new"), "abc");
    auto r = run({"-out=old.lst", "C:src"});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string sub = "\nC:SRC\\SUB\\\n" + tree_line("SUB\\", "OLD.LST", 3) + tree_line("SUB\\", "OLD.NEW", 3);
    EXPECT_EQ(test::mask_now(test::read_text_file(work() + "/old.lst")), test::mask_now(saved) + sub);
    test::make_file(src("sub/old.lst"), "abcd");
    r = run({"-in=old.lst", "C:src"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(test::mask_now(r.out), heads + "! " + tree_line("SUB\\", "OLD.LST", 3) + "! " +
                                         tree_line("SUB\\", "OLD.LST", 4));
    EXPECT_EQ(r.code, 0);
}

TEST_F(listing_round_trip, FullReportIsAWriteError) {
    if (!test::have_full_device) GTEST_SKIP() << test::no_full_device;
    auto r = run({"-out=/dev/full", "-in=old.lst", "C:src"});
    EXPECT_EQ(r.err, "Error in writing a file\n");
    EXPECT_EQ(r.code, 10);
}

}  // namespace

namespace {

// A file line of the listing in any directory below the root SRC.
std::string tree_line(const std::string &dir, const std::string &name, long size, const std::string &when) {
    char line[400];
    std::snprintf(line, sizeof line, "  SRC\\%s%-13s \t%s %8ld\n", dir.c_str(), name.c_str(), when.c_str(), size);
    return line;
}

// A tree as it is found on real disks: names the search must mangle (long,
// with blanks, a Shift-JIS second byte that is a backslash, a clash with a
// clean name), double-byte names that stay, UTF-8 names, and a directory
// whose directory part is 252 characters, close to the most a walk takes.
// The listing the walk writes must read back as the same tree, and every
// change in it must come out as exactly its own lines.
class listing_real_tree : public ::testing::Test {
protected:
    static constexpr int depth = 58;

    void SetUp() override {
#ifdef _WIN32
        GTEST_SKIP() << "the tree holds names of Shift-JIS bytes and names that differ only in case";
#endif
        for (int k = 1; k <= depth; ++k) {
            char level[8];
            std::snprintf(level, sizeof level, "d%02d", k);
            host_deep += std::string("/") + level;
            dos_deep += std::string("\\D") + (level + 1);
        }
        make("a.txt", 1);
        make("a-b.txt", 2);
        make("README.TXT", 3);
        make("readme.txt", 4);
        make("my long file.text", 5);
        make("\x95\x5c.txt", 6);
        make(ai + ".TXT", 7);
        make(host_deep + "/f.c", 8);
        make(ya + "/x", 9);
        make("\xC3\xA9/\xE6\x97\xA5\xE6\x9C\xAC/x", 10);
        auto r = run({"-out=old.lst", "C:src"});
        ASSERT_EQ(r.err, "");
        ASSERT_EQ(r.code, 0);
        saved = test::read_text_file(work() + "/old.lst");
    }

    void make(const std::string &name, long size) const { test::make_file(src(name), std::string(size, 'x')); }
    std::string work() const { return tralvik.work(); }
    std::string src(const std::string &name) const { return work() + "/src/" + name; }
    test::run_result run(const std::vector<std::string> &args) const { return tralvik.run(args); }

    // The double-byte names: あい (clean), ャ (second byte "b", clean).
    const std::string ai = "\x82\xA0\x82\xA2", ya = "\x83" "b";
    std::string host_deep = "\x83\x5c\x83\x5c/deep dir name";
    std::string dos_deep = "_~5X4L\\DEE~19PB";  // the 8.3 names the search gives them
    e2e::own_program tralvik{"#tralvik\n#begin\n"};
    std::string saved;
};

TEST_F(listing_real_tree, ListingShowsTheTreeInWalkOrder) {
    ASSERT_EQ(dos_deep.size() + 5, 252u);  // "SRC\" and the final backslash
    EXPECT_EQ(test::mask_now(saved),
              head + "\nC:SRC\\\n" + tree_line("", "A.TXT", 1) + tree_line("", "A-B.TXT", 2) +
                  tree_line("", "MYL~B5PS.TEX", 5) + tree_line("", "README.TXT", 3) +
                  tree_line("", "REA~LBGH.TXT", 4) + tree_line("", "_~WKCY.TXT", 6) + tree_line("", ai + ".TXT", 7) +
                  "\nC:SRC\\" + dos_deep + "\\\n" + tree_line(dos_deep + "\\", "F.C", 8) + "\nC:SRC\\" + ya +
                  "\\\n" + tree_line(ya + "\\", "X", 9) + "\nC:SRC\\\xC3\xA9\\\xE6\x97\xA5\xE6\x9C\xAC\\\n" +
                  tree_line("\xC3\xA9\\\xE6\x97\xA5\xE6\x9C\xAC\\", "X", 10));
}

TEST_F(listing_real_tree, UnchangedTreeReadsBackTheSame) {
    auto r = run({"-in=old.lst", "C:src"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(test::mask_now(r.out), heads);
    EXPECT_EQ(r.code, 64);
    EXPECT_EQ(test::mask_now(test::read_text_file(work() + "/old.new")), test::mask_now(saved));
}

TEST_F(listing_real_tree, ChangesAnywhereAreReportedAsTheirOwnLines) {
    fs::remove(src("a.txt"));  // A-B.TXT after it stays unreported
    fs::remove(src("my long file.text"));
    test::make_file(src(ai + ".TXT"), "xx");
    test::set_time(src(host_deep + "/f.c"), "2021-03-04 05:06:08");
    test::make_file(src(ya + "/y"), "y");
    auto r = run({"-in=old.lst", "C:src"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(test::mask_now(r.out), heads + "- " + tree_line("", "A.TXT", 1) + "- " +
                                         tree_line("", "MYL~B5PS.TEX", 5) + "! " +
                                         tree_line("", ai + ".TXT", 7) + "! " + tree_line("", ai + ".TXT", 2) +
                                         "! " + tree_line(dos_deep + "\\", "F.C", 8) + "! " +
                                         tree_line(dos_deep + "\\", "F.C", 8, "2021-03-04  05:06:08") + "+ " +
                                         tree_line(ya + "\\", "Y", 1));
    EXPECT_EQ(r.code, 0);

    // The fresh listing of that run is the saved listing of the next one.
    auto again = run({"-in=old.new", "C:src"});
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(test::mask_now(again.out), heads);
    EXPECT_EQ(again.code, 64);
}

}  // namespace

namespace {

// A report written by -out into the very tree it lists, as in
// "cd t; tralvik -out=inside.lst C:": it is never in its own listing, nor,
// given back, in the fresh one.
TEST(listing_inside_the_tree, ReportIsNotInItsOwnListing) {
    const std::string line = "  .\\A.TXT         \t2020-01-02  03:04:06        3\n";
    const std::string listing = "#dir C:.\\  <now>\n\nC:.\\\n" + line;
    for (const char *out : {"-out=inside.lst", "-out=+inside.lst"}) {
        e2e::own_program tralvik{"#tralvik\n#begin\n"};
        test::make_file(tralvik.work() + "/a.txt", "abc");
        auto r = tralvik.run({out, "C:"});
        EXPECT_EQ(r.err, "") << out;
        EXPECT_EQ(r.out, "") << out;
        EXPECT_EQ(r.code, 0) << out;
        EXPECT_EQ(test::mask_now(test::read_text_file(tralvik.work() + "/inside.lst")), listing) << out;

        r = tralvik.run({"-in=inside.lst", "C:"});
        const std::string head = "#dir C:.\\  <now>\n";
        EXPECT_EQ(r.err, "") << out;
        EXPECT_EQ(test::mask_now(r.out), sep + "- " + head + "+ " + head) << out;
        EXPECT_EQ(r.code, 64) << out;
        EXPECT_EQ(test::mask_now(test::read_text_file(tralvik.work() + "/inside.new")), listing) << out;
    }
}

}  // namespace

namespace {

// Mode #1 writes its file lines without reading the script: each must be
// the line the interpreter writes for the same text, given as a mode of
// its own.
TEST(listing_lines, AreTheLinesTheScriptWrites) {
    e2e::own_program tralvik{"#tralvik\n#begin same\n#head_script\n^#dir ^d1^s1\\  ^Tc\n#script\n"
                             "  ^s1\\^F \t^T1 ^L1\n#sub_script\n\n^d1^s1\\\n#\n"};
    const std::string src = tralvik.work() + "/src";
    test::make_file(src + "/A", "1");
    test::make_file(src + "/ABCDEFGH.TXT", "12", "1980-01-01 00:00:00");
    test::make_file(src + "/long name.text", "123", "2107-12-31 23:59:58");
    test::make_file(src + "/BIG.BIN", "");
    fs::resize_file(src + "/BIG.BIN", 12345678901);
    test::set_time(src + "/BIG.BIN", "2020-01-02 03:04:06");
    test::make_file(src + "/sub/deeper/X.C", "");
    test::make_file(src + "/sub/Y", "1234567890");
    auto built = tralvik.run({"-m=#1", "C:src"});
    auto own = tralvik.run({"-=same", "C:src"});
    EXPECT_EQ(own.err, "");
    EXPECT_EQ(own.code, 0);
    EXPECT_NE(own.out.find("  SRC\\BIG.BIN       \t2020-01-02  03:04:06 12345678901\n"), std::string::npos);
    EXPECT_NE(own.out.find("  SRC\\SUB\\DEEPER\\X.C           \t2020-01-02  03:04:06        0\n"),
              std::string::npos);
    test::expect_run(built, 0, test::mask_now(own.out));
}

}  // namespace

#ifndef _WIN32
namespace {

// Standard output on a regular file is written in large blocks: what ends
// up in the file is what a pipe gets, past the first block and to the end.
TEST(listing_lines, ToAFileAsThroughAPipe) {
    e2e::own_program tralvik{"#tralvik\n#begin\n"};
    const std::string src = tralvik.work() + "/src";
    for (int d = 0; d < 4; ++d)
        for (int f = 0; f < 500; ++f)
            test::make_file(src + "/D" + std::to_string(d) + "/F" + std::to_string(f) + ".TXT", "x");
    auto piped = tralvik.run({"-m=#1", "C:src"});
    ASSERT_EQ(piped.err, "");
    ASSERT_GT(piped.out.size(), size_t{1} << 16);
    const std::string path = tralvik.dir().path() + "/listing.txt";
    auto filed = test::run_to_file(tralvik.program(), {"-m=#1", "C:src"}, tralvik.work(), path);
    test::expect_run(filed, 0, "");
    EXPECT_EQ(test::mask_now(test::read_file(path)), test::mask_now(piped.out));
}

}  // namespace
#endif
