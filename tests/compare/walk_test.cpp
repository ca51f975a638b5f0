#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compare.h"
#include "compare_fixture.h"
#include "run.h"
#include "test_support.h"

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
            settings.flag_word = static_cast<uint16_t>((settings.flag_word | set) & ~clear);
            run.head_script = "H\n";
            run.script = "^1 1 ^f\n^2 2 ^f\n^0 0 ^f\n";
            run.sub_script = "^0[^q1] 0\n^1[^q1] 1\n";
            run.foot_script = "F\n";
            set_roots(dos(one).c_str(), dos(two).c_str());
            walk_tree();
            EXPECT_EQ(cmp.subdir_count, 0);
            EXPECT_EQ(cmp.dir_number, 0);
        },
        32, max_sb);
}

void make_tree(const std::string &root, const std::vector<std::string> &files) {
    for (const auto &f : files) {
        if (f.back() == '/')
            test::make_dir(root + "/" + f);
        else
            test::make_file(root + "/" + f, "x");
    }
}

TEST(WalkTree, PreOrderInNameOrder) {
    test::temp_dir tmp;
    make_tree(tmp / "one", {"b/", "a/y/", "a/x/f", "a/f", "f", "c.d/", "c-d/"});
    make_tree(tmp / "two", {"a/x/"});
    auto r = walk(tmp / "one", tmp / "two", flag_sb);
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

TEST(WalkTree, OnlyDir1SubdirectoriesAreVisited) {
    test::temp_dir tmp;
    make_tree(tmp / "one", {"both/f", "ones/f"});
    make_tree(tmp / "two", {"both/f", "both/g", "twos/f"});
    auto r = walk(tmp / "one", tmp / "two");
    EXPECT_EQ(r.code, -1) << r.err;
    // No sub script where nothing is selected (the root); TWOS never shows.
    EXPECT_EQ(r.out, "H\n[BOTH] 0\n 2 G\n[ONES] 1\n 1 F\nF\n");
}

TEST(WalkTree, ChkSbOffComparesTheRootOnly) {
    test::temp_dir tmp;
    make_tree(tmp / "one", {"a/f", "f"});
    auto r = walk(tmp / "one", tmp / "two", flag_sb, flag_chk_sb);
    EXPECT_EQ(r.code, -1) << r.err;
    EXPECT_EQ(r.out, "H\n[] 1\n 1 F\nF\n");
}

TEST(WalkTree, PendingSubdirectoryLimit) {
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
        test::temp_dir tmp;
        make_tree(tmp / "one", c.tree);
        auto r = walk(tmp / "one", tmp / "two", flag_sb, 0, 3);
        EXPECT_EQ(r.code, c.code) << c.what;
        EXPECT_EQ(r.err, c.code == 5 ? "Too many subdirectories\n" : "") << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
    }
}

TEST(WalkTree, TooLongWalkPath) {
    // Roots of 241 and 248 characters, each with a subdirectory of a
    // 12-character name: the first still fits with "\*.*", the second not.
    test::temp_dir tmp;
    const std::string base = dos(tmp.path()) + "\\";
    struct {
        size_t root_length;
        int code;
    } cases[] = {{241, -1}, {248, 5}};
    for (const auto &c : cases) {
        std::string name(c.root_length - base.size(), 'l');
        make_tree(tmp / name, {"abcdefgh.ijk/"});
        std::string root = base + name;
        auto r = with_tables([&] {
            set_roots(root.c_str(), root.c_str());
            walk_tree();
        });
        EXPECT_EQ(r.code, c.code) << c.root_length;
        EXPECT_EQ(r.err, c.code == 5 ? "Path too long: " + compare_test::upper(root) + "\\ABCDEFGH.IJK\n" : "") << c.root_length;
    }
}

TEST(WalkTree, SecondWalkStartsAfresh) {
    test::temp_dir tmp;
    make_tree(tmp / "one", {"a/f"});
    auto r = with_tables([&] {
        run.head_script = "H\n";
        run.script = "^1 1 ^f\n";
        run.sub_script = "^1[^q1] 1\n";
        run.foot_script = "F\n";
        for (int k = 0; k < 2; ++k) {
            set_roots(dos(tmp / "one").c_str(), dos(tmp / "two").c_str());
            walk_tree();
        }
    });
    EXPECT_EQ(r.code, -1) << r.err;
    EXPECT_EQ(r.out, "H\n[A] 1\n 1 F\nF\nH\n[A] 1\n 1 F\nF\n");
}

}  // namespace
