/*
 * Walks pairs of small directory trees and checks what comes out: the report, the exit code or the
 * error text. A test first builds its trees on the fake host, then enters with_tables, where the
 * scripts and flags in the globals settings and run are set, the roots are named and walk_tree is
 * called, in that order. The scripts turn visits into text, so an expected string shows which
 * directories were reported and in what order. The code is -1 where the walk reaches its end and 5
 * where a limit stops it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compare.h"
#include "compare_fixture.h"
#include "fake_host.h"
#include "processes.h"
#include "run.h"

using compare_test::dos;
using compare_test::with_tables;

namespace {

// Walks the two trees with small scripts: "H" and "F" around the report,
// each directory as [relative path] and its side, each file as side and
// name.
test::run_result walk(const std::string &one, const std::string &two, uint16_t set = 0, uint16_t clear = 0,
                      int max_sb = 16) {
    return with_tables(
        [&] {
            // Bits are set before others are cleared, so a flag named in both arguments ends up
            // off.
            settings.flag_word = static_cast<uint16_t>((settings.flag_word | set) & ~clear);
            run.head_script = "H\n";
            run.script = "^1 1 ^f\n^2 2 ^f\n^0 0 ^f\n";
            run.sub_script = "^0[^q1] 0\n^1[^q1] 1\n";
            run.foot_script = "F\n";
            set_roots(dos(one).c_str(), dos(two).c_str());
            walk_tree();
            // A walk that comes back must leave no subdirectory waiting and no directory number
            // behind.
            EXPECT_EQ(cmp.subdir_count, 0);
            EXPECT_EQ(cmp.dir_number, 0);
        },
        32, max_sb);
}

// The walk needs nothing of a real tree: its trees are made on the
// in-memory host.
class WalkTree : public ::testing::Test {
protected:
    // A name ending in "/" becomes a directory without that slash, any other a file holding "x".
    // Names must not be empty, as back() needs a character.
    void make_tree(const std::string &root, const std::vector<std::string> &files) {
        for (const auto &f : files) {
            if (f.back() == '/')
                fake.add_dir(root + "/" + f.substr(0, f.size() - 1));
            else
                fake.add_file(root + "/" + f, "x");
        }
    }
    test::fake_host fake;
    // Declared after fake, which it refers to: members are built in this order and destroyed in
    // reverse.
    test::fake_host::scope in_place{fake};
};

// The trees are given out of order on purpose: C-D must come before C.D, since "-" sorts before
// ".". With flag_sb even a directory without files, such as A\Y, gets its line.
TEST_F(WalkTree, PreOrderInNameOrder) {
    make_tree("/one", {"b/", "a/y/", "a/x/f", "a/f", "f", "c.d/", "c-d/"});
    make_tree("/two", {"a/x/"});
    auto r = walk("/one", "/two", flag_sb);
    EXPECT_EQ(r.code, -1) << r.err;
    EXPECT_EQ(r.out,
              "H\n"
              "[] 0\n 1 F\n"
              "[A] 0\n 1 F\n"
              "[A\\X] 0\n 1 F\n"
              "[A\\Y] 1\n"
              "[B] 1\n"
              "[C-D] 1\n"
              "[C.D] 1\n"
              "F\n");
}

TEST_F(WalkTree, OnlyDir1SubdirectoriesAreVisited) {
    make_tree("/one", {"both/f", "ones/f"});
    make_tree("/two", {"both/f", "both/g", "twos/f"});
    auto r = walk("/one", "/two");
    EXPECT_EQ(r.code, -1) << r.err;
    // No sub script where nothing is selected (the root); TWOS never shows.
    EXPECT_EQ(r.out, "H\n[BOTH] 0\n 2 G\n[ONES] 1\n 1 F\nF\n");
}

TEST_F(WalkTree, ChkSbOffComparesTheRootOnly) {
    make_tree("/one", {"a/f", "f"});
    auto r = walk("/one", "/two", flag_sb, flag_chk_sb);
    EXPECT_EQ(r.code, -1) << r.err;
    EXPECT_EQ(r.out, "H\n[] 1\n 1 F\nF\n");
}

// With a limit of 3, two waiting subdirectories pass and a third stops the walk. The directory
// being visited no longer counts: in A only B and X wait, but with A\X, A\Y and B there are three,
// so the walk ends before [A] is printed.
TEST_F(WalkTree, PendingSubdirectoryLimit) {
    struct {
        const char *what;
        std::vector<std::string> tree;
        int code;
        std::string out;
    } cases[] = {
        {"three subdirectories", {"a/", "b/", "c/"}, 5, "H\n"},
        {"two subdirectories", {"a/", "b/"}, -1, "H\n[] 1\n[A] 1\n[B] 1\nF\n"},
        {"two, each with one", {"a/x/", "b/y/"}, -1, "H\n[] 1\n[A] 1\n[A\\X] 1\n[B] 1\n[B\\Y] 1\nF\n"},
        {"two, the first with two", {"a/x/", "a/y/", "b/"}, 5, "H\n[] 1\n"},
    };
    for (const auto &c : cases) {
        const std::string one = std::string("/") + c.what + "/one";  // a tree of its own
        make_tree(one, c.tree);
        auto r = walk(one, "/two", flag_sb, 0, 3);
        EXPECT_EQ(r.code, c.code) << c.what;
        EXPECT_EQ(r.err, c.code == 5 ? "Too many subdirectories\n" : "") << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
    }
}

TEST_F(WalkTree, TooLongWalkPath) {
    // Roots of 241 and 248 characters, each with a subdirectory of a
    // 12-character name: the first still fits with "\*.*", the second not.
    const std::string base = dos("/tmp") + "\\";
    struct {
        size_t root_length;
        int code;
    } cases[] = {{241, -1}, {248, 5}};
    for (const auto &c : cases) {
        // The name fills what base leaves, so the root has exactly root_length characters. With
        // "\ABCDEFGH.IJK" and "\*.*" added that makes 241 + 13 + 4 = 258 and 248 + 13 + 4 = 265.
        std::string name(c.root_length - base.size(), 'l');
        make_tree("/tmp/" + name, {"abcdefgh.ijk/"});
        std::string root = base + name;
        auto r = with_tables([&] {
            set_roots(root.c_str(), root.c_str());
            walk_tree();
        });
        EXPECT_EQ(r.code, c.code) << c.root_length;
        EXPECT_EQ(r.err, c.code == 5 ? "Path too long: " + compare_test::upper(root) + "\\ABCDEFGH.IJK\n" : "") << c.root_length;
    }
}

TEST_F(WalkTree, SecondWalkStartsAfresh) {
    make_tree("/one", {"a/f"});
    auto r = with_tables([&] {
        run.head_script = "H\n";
        run.script = "^1 1 ^f\n";
        run.sub_script = "^1[^q1] 1\n";
        run.foot_script = "F\n";
        // Both walks share one set of tables, so anything left by the first would show in the
        // second report.
        for (int k = 0; k < 2; ++k) {
            set_roots(dos("/one").c_str(), dos("/two").c_str());
            walk_tree();
        }
    });
    EXPECT_EQ(r.code, -1) << r.err;
    EXPECT_EQ(r.out, "H\n[A] 1\n 1 F\nF\nH\n[A] 1\n 1 F\nF\n");
}

}  // namespace
