/*
 * Checks how the names of two directories are paired, how one pair is judged, and what a whole
 * level then prints. The pairing takes plain lists of names; the other two functions read the
 * shared tables cmp, settings and run, so their calls sit inside with_tables. Its result holds the
 * output, the errors and a code, which is -1 when the body came back without ending the run. The
 * level tests compare the printed text as a whole, so order counts as much as content.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compare.h"
#include "compare_fixture.h"
#include "processes.h"
#include "run.h"
#include "tree_fixtures.h"

using compare_test::dos;
using compare_test::entry;
using compare_test::with_tables;

namespace {

// --- pair_host_names -----------------------------------------------------------

TEST(PairHostNames, ExactThenIgnoringCase) {
    using names = std::vector<const char *>;
    struct {
        const char *what;
        names one, two;
        bool fold;
        // partner_1[i] is the position in `two` of the partner of one[i], or -1 for none;
        // partner_2 runs the other way. In "exact", a has no partner, b is at 0 of the second list
        // and c at 1, hence {-1, 0, 1}.
        std::vector<int> partner_1, partner_2;
    } cases[] = {
        {"nothing", {}, {"A"}, true, {}, {-1}},
        {"exact", {"a", "b", "c"}, {"b", "c", "d"}, true, {-1, 0, 1}, {1, 2, -1}},
        {"not sorted", {"z", "a"}, {"a", "z"}, true, {1, 0}, {1, 0}},
        {"case", {"Notes.txt"}, {"NOTES.TXT"}, true, {0}, {0}},
        {"case only under fold", {"Notes.txt"}, {"NOTES.TXT"}, false, {-1}, {-1}},
        // Exact pairs are made first, whatever their place in the order.
        {"exact before case", {"readme", "README"}, {"README"}, true, {-1, 0}, {1}},
        // Of two that fold alike, the first in byte order pairs.
        {"first in byte order", {"Readme", "README"}, {"readme"}, true, {-1, 0}, {1}},
        {"each once", {"x", "X"}, {"x", "X"}, true, {0, 1}, {0, 1}},
        // A byte from 0x80 up is no letter: no folding of UTF-8.
        {"not UTF-8", {"\xc3\xa9"}, {"\xc3\x89"}, true, {-1}, {-1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Both start empty, so pair_host_names has to size them, one slot per name: a wrong length
        // fails the comparison as a wrong partner does.
        std::vector<int> partner_1, partner_2;
        pair_host_names(c.one, c.two, c.fold, partner_1, partner_2);
        EXPECT_EQ(partner_1, c.partner_1);
        EXPECT_EQ(partner_2, c.partner_2);
    }
}

// --- compare_entries ------------------------------------------------------------

struct stamp {
    uint16_t date, time;
    int64_t size;
};

// Date, time, size and contents are tried in that order, and the first to differ gives 4, 3, 2 or
// 1. The sign is negative where dir_1 has the later or larger value; differing contents have no
// direction and give plain 1. With {100, 9, 1} against {100, 5, 2} the dates tie and 9 beats 5:
// -3, whatever the sizes. A field whose flag is off is passed over.
TEST(CompareEntries, FirstDifferenceDecides) {
    const unsigned time = flag_cmp_time, size = flag_cmp_size, dif = flag_cmp_dif;
    const unsigned all = time | size | dif;
    struct {
        stamp one, two;
        uint8_t cache;  // the content answer, as if already compared
        unsigned flags;
        int expected;
    } cases[] = {
        {{100, 5, 1}, {99, 9, 2}, 0, all, -4},          // dir_1's date is later
        {{99, 9, 1}, {100, 5, 1}, 0, all, 4},
        {{0x8000, 0, 0}, {0x7FFF, 0, 0}, 0, all, -4},   // unsigned words
        {{100, 9, 1}, {100, 5, 2}, 0, all, -3},
        {{100, 5, 1}, {100, 0xF000, 1}, 0, all, 3},
        {{100, 5, 9}, {100, 5, 2}, 0, all, -2},
        {{100, 5, 2}, {100, 5, 9}, attr_different_contents, all, 2},
        {{1, 1, 0x100000001LL}, {1, 1, 1}, 0, all, -2},        // sizes beyond 32 bits
        {{1, 1, 0xC0000000LL}, {1, 1, 0x40000000LL}, 0, all, -2},  // 3 GiB is larger than 1 GiB
        {{1, 1, 5}, {1, 1, 5}, attr_different_contents, all, 1},
        {{1, 1, 5}, {1, 1, 5}, attr_same_contents, all, 0},
        {{1, 1, 5}, {1, 1, 5}, attr_different_contents, time | size, 0},
        {{100, 5, 1}, {99, 5, 2}, 0, size, 2},          // time not compared
        {{100, 5, 1}, {99, 5, 2}, 0, 0, 0},
        {{100, 5, 1}, {100, 5, 2}, 0, time, 0},
        {{100, 5, 1}, {99, 5, 1}, attr_different_contents, dif, 1},
    };
    for (const auto &c : cases) {
        // Outside the expected range of -4 to 4, so an untouched result cannot pass for an answer.
        int result = 99;
        auto r = with_tables([&] {
            // compare_entries takes positions in the two indexes, not record numbers. Position 0
            // leads to record 3 and position 1 to record 5, so skipping the index or swapping the
            // sides would reach other records.
            cmp.list_1.entries[3] = entry("F", c.cache, c.one.size, c.one.date, c.one.time);
            cmp.list_2.entries[5] = entry("F", 0, c.two.size, c.two.date, c.two.time);
            cmp.list_1.index[0] = 3;
            cmp.list_2.index[1] = 5;
            result = compare_entries(0, 1, c.flags);
        });
        ASSERT_EQ(r.code, -1) << r.err;
        EXPECT_EQ(result, c.expected) << c.one.date << "/" << c.one.time << "/" << c.one.size << " against "
                                      << c.two.date << "/" << c.two.time << "/" << c.two.size << " flags "
                                      << c.flags;
    }
}

// --- compare_level --------------------------------------------------------------

const char file_script[] = "^1 1 ^f\n^2 2 ^f\n^0 0 ^f\n";
// The digits show which script line was picked. Before a file name, 1 means dir_1 only, 2 dir_2
// only and 0 a pair; after the heading's brackets, 1 means that nothing was found for dir_2.
const char sub_script[] = "^0[^q1] 0\n^1[^q1] 1\n";

// Compares one directory of the two trees as the walk's root, with the
// flags `set` turned on and `clear` turned off; "#" as `two` is a listing.
test::run_result level(const std::string &one, const std::string &two, uint16_t set, uint16_t clear,
                       const std::function<void()> &prepare = {}) {
    return with_tables([&] {
        settings.flag_word = static_cast<uint16_t>((settings.flag_word | set) & ~clear);
        run.script = file_script;
        run.sub_script = sub_script;
        // Runs after the flags and scripts are set, so it can override them, and before the roots
        // and the scan, which see its changes.
        if (prepare) prepare();
        set_roots(dos(one).c_str(), two == "#" ? "#" : dos(two).c_str());
        cmp.dir_number = 1;
        compare_level();
    });
}

// dir_1: A, B, D, SAME, TIME; dir_2: B (other size), C, E, SAME, TIME (other
// time, same size), and a subdirectory on each side.
struct trees {
    test::temp_dir tmp;
    std::string one = tmp / "one", two = tmp / "two";
    trees() {
        test::make_file(one + "/a", "1");
        test::make_file(one + "/b", "1");
        test::make_file(one + "/d", "1");
        test::make_file(one + "/same", "1");
        test::make_file(one + "/time", "1", "2020-01-02 03:04:06");
        test::make_file(two + "/b", "22");
        test::make_file(two + "/c", "1");
        test::make_file(two + "/e", "1");
        test::make_file(two + "/same", "2");  // same stamp and size, other contents
        test::make_file(two + "/time", "1", "2020-01-02 03:04:08");
        test::make_dir(one + "/sub");
        test::make_dir(two + "/sub");
    }
};

// The heading is printed once something is selected, or regardless under flag_sb. B is picked for
// its size and TIME for its stamp, so turning off either flag drops one of them; SAME differs in
// contents alone and needs cmp_dif. With flg_same and cmp_dif together no pair is equal, so even
// the heading is missing.
TEST(CompareLevel, Passes) {
    trees t;
    struct {
        const char *what;
        uint16_t set, clear;
        std::string out;
    } cases[] = {
        {"defaults: only in dir_1, only in dir_2, then pairs", 0, 0,
         "[] 0\n 1 A\n 1 D\n 2 C\n 2 E\n 0 B\n 0 TIME\n"},
        {"chk_1 off", 0, flag_chk_1, "[] 0\n 2 C\n 2 E\n 0 B\n 0 TIME\n"},
        {"chk_2 off", 0, flag_chk_2, "[] 0\n 1 A\n 1 D\n 0 B\n 0 TIME\n"},
        {"chk_12 off", 0, flag_chk_12, "[] 0\n 1 A\n 1 D\n 2 C\n 2 E\n"},
        {"cmp_dif on", flag_cmp_dif, 0, "[] 0\n 1 A\n 1 D\n 2 C\n 2 E\n 0 B\n 0 SAME\n 0 TIME\n"},
        {"cmp_time off", 0, flag_cmp_time, "[] 0\n 1 A\n 1 D\n 2 C\n 2 E\n 0 B\n"},
        {"cmp_size off", 0, flag_cmp_size, "[] 0\n 1 A\n 1 D\n 2 C\n 2 E\n 0 TIME\n"},
        {"nothing compared", 0, flag_cmp_time | flag_cmp_size, "[] 0\n 1 A\n 1 D\n 2 C\n 2 E\n"},
        // flg_same: equal pairs only, never a file of one side.
        {"flg_same", flag_same, 0, "[] 0\n 0 SAME\n"},
        {"flg_same, cmp_dif", flag_same | flag_cmp_dif, 0, ""},
        {"flg_same, nothing compared", flag_same, flag_cmp_time | flag_cmp_size,
         "[] 0\n 0 B\n 0 SAME\n 0 TIME\n"},
        {"flg_same, chk_12 off", flag_same, flag_chk_12, ""},
        {"flg_sb: the sub script even with nothing selected", flag_sb, flag_chk_1 | flag_chk_2 | flag_chk_12,
         "[] 0\n"},
    };
    for (const auto &c : cases) {
        auto r = level(t.one, t.two, c.set, c.clear);
        EXPECT_EQ(r.code, -1) << c.what << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << c.what;
    }
}

// An empty dir_2 still yields "." and ".." while directories are asked for, and the heading ends
// in 0. With chk_sb off they are not asked for, and the directory looks just like a missing one.
TEST(CompareLevel, RootSide) {
    test::temp_dir tmp;
    test::make_file(tmp / "one/a", "");
    test::make_dir(tmp / "empty");
    struct {
        const char *what;
        std::string two;
        uint16_t clear;
        std::string out;
    } cases[] = {
        {"dir_2 missing", tmp / "none", 0, "[] 1\n 1 A\n"},
        {"dir_2 empty, \".\" and \"..\" found", tmp / "empty", 0, "[] 0\n 1 A\n"},
        {"dir_2 empty, chk_sb off", tmp / "empty", flag_chk_sb, "[] 1\n 1 A\n"},
    };
    for (const auto &c : cases) {
        auto r = level(tmp / "one", c.two, 0, c.clear);
        EXPECT_EQ(r.code, -1) << c.what << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << c.what;
    }
}

// The test loads no listing, so dir_2 has no names to offer and even B, SAME and TIME count as
// dir_1 only.
TEST(CompareLevel, Dir2AListing) {
    trees t;
    auto r = level(t.one, "#", 0, 0);
    EXPECT_EQ(r.code, -1) << r.err;
    EXPECT_EQ(r.out, "[] 1\n 1 A\n 1 B\n 1 D\n 1 SAME\n 1 TIME\n");
}

TEST(CompareLevel, TheLimitInForceIsMaxFile) {
    trees t;
    // dir_1 holds ".", "..", 5 files and SUB: 8 records.
    auto fits = level(t.one, t.two, 0, 0, [] { settings.max_file = 8; });
    EXPECT_EQ(fits.code, -1) << fits.err;
    // The setting is lowered after with_tables has set up the tables, so it is the setting that
    // must stop the scan: the eighth record exceeds 7 and the run ends.
    auto full = level(t.one, t.two, 0, 0, [] { settings.max_file = 7; });
    EXPECT_EQ(full.code, 5);
    EXPECT_EQ(full.err, "Too many files in " + compare_test::upper(dos(t.one)) + "\\\n");
}

}  // namespace
