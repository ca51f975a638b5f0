// Saved listings that were damaged: cut in the middle of a line, binary
// bytes, zero bytes at the start of a line, lines longer than the reader's
// buffer.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "processes.h"
#include "robust_runs.h"
#include "run.h"
#include "tree_fixtures.h"

namespace {

using namespace robust;
using robust::run;
using test::expect_run;

class RobustListing : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char *name : {"a.txt", "b.txt", "c.txt"}) test::make_file(tmp / (std::string("src/") + name), "abc");
        auto r = run({"-out=old.lst", "C:src"}, tmp.path());
        ASSERT_EQ(r.code, 0);
        saved = test::read_file(tmp / "old.lst");
        ASSERT_EQ(test::mask_now(saved), head + "\nC:SRC\\\n" + line("A.TXT") + line("B.TXT") + line("C.TXT"));
        saved_head = saved.substr(0, saved.find('\n') + 1);
    }
    static std::string line(const std::string &name) { return listing_line("SRC", name, 3); }
    // The comparison of `contents` as the saved listing with the tree.
    test::run_result compare(const std::string &contents) {
        test::make_file(tmp / "bad.lst", contents);
        return run({"-in=bad.lst", "C:src"}, tmp.path());
    }

    test::temp_dir tmp;
    std::string saved, saved_head;
    const std::string head = "#dir C:SRC\\  <now>\n";
    // Both head lines are always reported.
    const std::string heads = std::string(separator_line) + "- " + head + "+ " + head;
};

TEST_F(RobustListing, TruncatedMidLine) {
    // A saved line that lost its line break is reported with one, so the
    // next reported line starts a line of its own.
    const size_t in_b = saved.find("SRC\\B") + 5;
    expect_run(compare(saved.substr(0, in_b)), 0, heads + "-   SRC\\B\n" + "+ " + line("B.TXT") + "+ " + line("C.TXT"));
    // Cut inside the time stamp of the last line: still the same entry.
    const std::string cut = saved.substr(0, saved.rfind("03:04"));
    expect_run(compare(cut), 0, heads + "! " + cut.substr(cut.rfind("  SRC")) + "\n! " + line("C.TXT"));
    // Cut inside the head line: still a listing.
    const std::string head_only = saved_head.substr(0, 10);
    expect_run(compare(head_only), 0,
               std::string(separator_line) + "- " + head_only + "\n+ " + head + "+ C:SRC\\\n" + "+ " +
                   line("A.TXT") + "+ " + line("B.TXT") + "+ " + line("C.TXT"));
    // Cut inside the mark: not a listing any more.
    expect_run(compare("#di"), 4, "", "bad.lst is not correct input file\n");
}

TEST_F(RobustListing, BinaryBytes) {
    // A NUL inside B's line ends what is written of it.
    const std::string damaged = saved_head + "\nC:SRC\\\n" + line("A.TXT") +
                                std::string("  SRC\\B.T") + '\0' + "XT\x1b\xff\x81\n" + line("C.TXT");
    expect_run(compare(damaged), 0, heads + "-   SRC\\B.T\n" + "+ " + line("B.TXT"));

    // Noise after the head line: every fresh line is reported as new.
    std::mt19937 random(7);
    std::string noise(4000, '\0');
    for (auto &c : noise) c = static_cast<char>(random());
    auto r = compare(saved_head + noise);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    const std::string out = test::mask_now(r.out);
    EXPECT_EQ(out.rfind(std::string(separator_line) + "- " + head, 0), 0u);
    for (const std::string &fresh : std::vector<std::string>{"+ " + head, "+ C:SRC\\\n", "+ " + line("A.TXT"), "+ " + line("B.TXT"),
                                     "+ " + line("C.TXT")})
        EXPECT_NE(out.find(fresh), std::string::npos) << fresh;
}

TEST_F(RobustListing, LineThatBeginsWithAZeroByte) {
    // One odd line, shown with a "?" for its zero byte: not the end of the
    // saved listing, whose later lines are compared as ever.
    const std::string odd = std::string(1, '\0') + "  SRC\\X.TXT\n";
    expect_run(compare(saved_head + "\nC:SRC\\\n" + line("A.TXT") + odd + line("B.TXT") + line("C.TXT")), 0,
               heads + "- ?  SRC\\X.TXT\n");
    // At the very start, and a line of nothing but a zero byte.
    expect_run(compare(saved_head + std::string(1, '\0') + "\nC:SRC\\\n" + line("A.TXT") + line("B.TXT") + line("C.TXT")),
               0, heads + "- ?\n");
    // The last line, without its line break.
    expect_run(compare(saved + std::string(1, '\0') + "tail"), 0, heads + "- ?tail\n");
}

TEST_F(RobustListing, LineOf20000Bytes) {
    // Read in pieces, each reported as a line of its own: 8191 bytes by the
    // main loop, the rest by the loop over what is left.
    const std::string long_line = "  SRC\\" + std::string(20000 - 7, 'Q') + "\n";
    expect_run(compare(saved + long_line), 0,
               heads + "- " + long_line.substr(0, 8191) + "\n- " + long_line.substr(8191));
    // 20,000 spaces: both pieces sort before every file line.
    const std::string blank_line = std::string(20000 - 1, ' ') + "\n";
    expect_run(compare(saved_head + "\nC:SRC\\\n" + blank_line + line("A.TXT") + line("B.TXT") + line("C.TXT")), 0,
               heads + "- " + blank_line.substr(0, 8191) + "\n- " + blank_line.substr(8191));
}

}  // namespace
