// A saved "#dir" listing compared with the tree as it is now, through the
// binary: write a listing, change the tree, give the listing back with -in.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "own_program.h"
#include "run.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

std::string listing_line(const std::string &name, const std::string &when = "2020-01-02  03:04:06", long size = 3) {
    char line[300];
    std::snprintf(line, sizeof line, "  SRC\\%-13s \t%s %8ld\n", name.c_str(), when.c_str(), size);
    return line;
}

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
        saved = test::read_file(work() + "/old.lst");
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
    EXPECT_EQ(test::mask_now(test::read_file(work() + "/old.new")), test::mask_now(saved));
    EXPECT_EQ(test::read_file(work() + "/old.lst"), saved);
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

TEST_F(listing_round_trip, ComparisonGoesToTheOutFile) {
    auto r = run({"-out=report.txt", "-in=old.lst", "C:src"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.code, 64);
    EXPECT_EQ(test::mask_now(test::read_file(work() + "/report.txt")), heads);
}

TEST_F(listing_round_trip, ListingNamedNewGetsADollarFreshListing) {
    fs::rename(work() + "/old.lst", work() + "/x.NEW");
    auto r = run({"-in=x.NEW", "C:src"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(test::mask_now(r.out), heads);
    EXPECT_EQ(r.code, 64);
    EXPECT_EQ(test::mask_now(test::read_file(work() + "/x.$$$")), test::mask_now(saved));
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

TEST_F(listing_round_trip, FullReportIsAWriteError) {
    auto r = run({"-out=/dev/full", "-in=old.lst", "C:src"});
    EXPECT_EQ(r.err, "Error in writing a file\n");
    EXPECT_EQ(r.code, 10);
}

}  // namespace
