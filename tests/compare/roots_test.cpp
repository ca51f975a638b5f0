/*
 * Checks how two root paths are split into the parts kept in cmp, and how the subdirectories of a
 * level wait on the stack cmp.subdir_list. The stack functions build on each other:
 * collect_subdirs pushes the directories of dir_1, sort_subdirs orders the new part, and
 * mark_common_subdirs then notes which of them dir_2 has too. State is copied out of cmp inside
 * the with_tables body and checked afterwards, once the code shows that the body ran to its end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compare.h"
#include "compare_fixture.h"
#include "run.h"
#include "tree_fixtures.h"

using compare_test::entry;
using compare_test::with_tables;

namespace {

// --- set_roots ------------------------------------------------------------------

struct root_case {
    const char *given;
    const char *full_path;
    const char *drive;
    const char *dir_part;
    // Length of dir_part in bytes, its last backslash included: "\DATA\" gives 6, and a
    // double-byte character counts as two. relative_path_1 relies on it to find where the path
    // below the root begins.
    int root_len;
};

TEST(SetRoots, SplitsBothRoots) {
    const root_case cases[] = {
        {"C:\\DATA", "C:\\DATA\\*.*", "C:", "\\DATA\\", 6},
        {"C:\\DATA\\", "C:\\DATA\\*.*", "C:", "\\DATA\\", 6},
        {"d:.", "D:.\\*.*", "D:", ".\\", 2},
        {"c:\\data\\sub", "C:\\DATA\\SUB\\*.*", "C:", "\\DATA\\SUB\\", 10},
        {"C:\\", "C:\\*.*", "C:", "\\", 1},
        {"A:OLD", "A:OLD\\*.*", "A:", "OLD\\", 4},
        // "/" separates as "\\" does, and the report shows it as "\\".
        {"c:/home/me/a", "C:\\HOME\\ME\\A\\*.*", "C:", "\\HOME\\ME\\A\\", 11},
        {"C:/", "C:\\*.*", "C:", "\\", 1},
        {"C:old/src/", "C:OLD\\SRC\\*.*", "C:", "OLD\\SRC\\", 8},
        // A second byte "b" (the katakana 0x83 0x62) is no letter to raise.
        {"c:\\\x83" "b\\x", "C:\\\x83" "b\\X\\*.*", "C:", "\\\x83" "b\\X\\", 6},
        {"c:\\x\x83", "C:\\X\x83\\*.*", "C:", "\\X\x83\\", 4},  // a lead byte last in the root
    };
    for (const auto &c : cases) {
        compare_state seen{};
        auto r = with_tables([&] {
            // The same text serves as both roots, so one row of the table checks the fields of
            // either side.
            set_roots(c.given, c.given);
            seen = cmp;
        });
        ASSERT_EQ(r.code, -1) << c.given << ": " << r.err;
        EXPECT_STREQ(seen.full_path_1, c.full_path) << c.given;
        EXPECT_STREQ(seen.drive_1, c.drive) << c.given;
        EXPECT_STREQ(seen.dir_part_1, c.dir_part) << c.given;
        EXPECT_EQ(seen.root_len_1, c.root_len) << c.given;
        EXPECT_STREQ(seen.full_path_2, c.full_path) << c.given;
        EXPECT_STREQ(seen.drive_2, c.drive) << c.given;
        EXPECT_STREQ(seen.dir_part_2, c.dir_part) << c.given;
        EXPECT_EQ(seen.root_len_2, c.root_len) << c.given;
    }
}

TEST(SetRoots, Errors) {
    const std::string longest(255, 'X');  // with "\*.*" exactly 259 characters
    // 256 characters, one more than `longest`: with the four of the search pattern it comes to
    // 260.
    const std::string too_long = "C:" + std::string(254, 'X');
    // Code 3 stands for a root without a drive, 5 for one that is too long. The row of 1000 Y has
    // no drive either, yet expects 5: the length is checked first. The message repeats the path as
    // given, not cut to the buffer.
    struct {
        std::string path_1, path_2;
        int code;
        std::string err;
    } cases[] = {
        {"SRC", "C:\\B", 3, "No drive name\n"},
        {"C:\\A", "\\SRC", 3, "No drive name\n"},
        {"C:" + longest.substr(2), "C:\\B", -1, ""},
        {too_long, "C:\\B", 5, "Path too long: " + too_long + "\n"},
        {"C:\\A", too_long, 5, "Path too long: " + too_long + "\n"},
        {"C:\\A", std::string(1000, 'Y'), 5, "Path too long: " + std::string(1000, 'Y') + "\n"},
    };
    for (const auto &c : cases) {
        auto r = with_tables([&] { set_roots(c.path_1.c_str(), c.path_2.c_str()); });
        EXPECT_EQ(r.code, c.code) << c.path_1 << " " << c.path_2;
        EXPECT_EQ(r.err, c.err) << c.path_1 << " " << c.path_2;
    }
}

TEST(SetRoots, KeepsTheBuffersOfAnAbsentRoot) {
    compare_state seen{};
    auto r = with_tables([&] {
        snprintf(cmp.full_path_1, sizeof cmp.full_path_1, "E:\\ONE");
        snprintf(cmp.full_path_2, sizeof cmp.full_path_2, "F:TWO\\");
        // With null for a root, set_roots works on what its full_path buffer already holds:
        // "F:TWO\" is split into "F:" and "TWO\" and gets no second backslash.
        set_roots(nullptr, nullptr);
        seen = cmp;
    });
    ASSERT_EQ(r.code, -1) << r.err;
    EXPECT_STREQ(seen.full_path_1, "E:\\ONE\\*.*");
    EXPECT_STREQ(seen.dir_part_2, "TWO\\");
    EXPECT_STREQ(seen.drive_2, "F:");
}

TEST(SetRoots, ListingAsDir2) {
    struct {
        bool chk_1;
        // A listing as dir_2 leaves flag_sb off while chk_1 is on, and turns it on when chk_1 is
        // off.
        bool flg_sb_after;
    } cases[] = {{true, false}, {false, true}};
    for (const auto &c : cases) {
        compare_state seen{};
        uint16_t flags = 0;
        auto r = with_tables([&] {
            // What the loader left in the dir_2 buffers stays.
            snprintf(cmp.dir_part_2, sizeof cmp.dir_part_2, "\\LISTS\\");
            if (!c.chk_1) settings.flag_word &= static_cast<uint16_t>(~flag_chk_1);
            set_roots("C:\\SRC", "#");
            seen = cmp;
            flags = settings.flag_word;
        });
        ASSERT_EQ(r.code, -1) << r.err;
        EXPECT_EQ(seen.drive_2[0], '#');
        EXPECT_STREQ(seen.dir_part_2, "\\LISTS\\");
        EXPECT_EQ((flags & flag_sb) != 0, c.flg_sb_after) << c.chk_1;
    }
}

// A path holds at most 259 characters before its terminating null. At 258 the backslash still
// fits; at 259 the path is left as it is, without an error.
TEST(AppendBackslash, OnlyWhenMissingAndRoomLeft) {
    struct {
        std::string before, after;
    } cases[] = {
        {"C:\\A", "C:\\A\\"},
        {"C:\\A\\", "C:\\A\\"},
        {"", "\\"},
        {std::string(258, 'X'), std::string(258, 'X') + "\\"},
        {std::string(259, 'X'), std::string(259, 'X')},
    };
    for (const auto &c : cases) {
        char path[path_size];
        snprintf(path, sizeof path, "%s", c.before.c_str());
        append_backslash(path);
        EXPECT_EQ(std::string(path), c.after) << c.before.size();
    }
}

// --- the subdirectory stack -------------------------------------------------------

// Pushes the directories named for one level below `relative` and returns the
// paths in the order the walk takes them off the stack.
std::vector<std::string> taken_order(const std::vector<const char *> &dirs, const char *relative = "") {
    std::vector<std::string> taken;
    auto r = with_tables([&] {
        std::vector<file_entry> records;
        for (const char *d : dirs) records.push_back(entry(d, attr_directory));
        collect_subdirs(records.data(), relative, static_cast<int>(records.size()));
        // The loop below pops from the end, so the sort has to leave the highest name first: C, A,
        // B is stored as C, B, A and comes off as A, B, C.
        sort_subdirs(cmp.level_start, cmp.subdir_count);
        while (cmp.subdir_count > 0) taken.push_back(subdir_path(cmp.subdir_list[--cmp.subdir_count]));
    });
    // EXPECT rather than ASSERT, as a fatal assertion can stand only in a function returning void.
    EXPECT_EQ(r.code, -1) << r.err;
    return taken;
}

// "." and ".." are not pushed, or the walk would go round in circles. A-B comes before A.B because
// "-" is 0x2D and "." is 0x2E; the index over the records orders these two the other way.
TEST(Subdirs, TakenInAscendingByteOrder) {
    using paths = std::vector<std::string>;
    EXPECT_EQ(taken_order({"C", "A", "B"}), (paths{"A", "B", "C"}));
    EXPECT_EQ(taken_order({".", "..", "A.B", "A-B"}), (paths{"A-B", "A.B"}));  // byte order, not name order
    EXPECT_EQ(taken_order({"Y", "X"}, "SUB\\"), (paths{"SUB\\X", "SUB\\Y"}));
    EXPECT_EQ(taken_order({"\x82\xA0", "Z"}), (paths{"Z", "\x82\xA0"}));  // unsigned bytes
}

// Once its name is blank, a directory is passed over by build_index and leaves just files to
// compare. This happens on both sides, but a null relative path means that nothing is pushed.
TEST(Subdirs, CollectBlanksDirectoryNamesOnly) {
    std::vector<file_entry> records = {entry("."), entry("F.TXT"), entry("SUB"), entry("..")};
    records[0].attributes = records[2].attributes = records[3].attributes = attr_directory;
    int pushed = -1;
    auto r = with_tables([&] {
        collect_subdirs(records.data(), nullptr, 4);  // dir_2's records: nothing is pushed
        pushed = cmp.subdir_count;
    });
    ASSERT_EQ(r.code, -1) << r.err;
    EXPECT_EQ(pushed, 0);
    EXPECT_STREQ(records[0].name, "");
    EXPECT_STREQ(records[1].name, "F.TXT");
    EXPECT_STREQ(records[2].name, "");
    EXPECT_STREQ(records[3].name, "");
}

// The number pending has to stay below max_sb: with 3, A and B are taken and C ends the run. A
// limit of 0 does no harm as long as there is nothing to push.
TEST(Subdirs, PendingLimit) {
    struct {
        int max_sb;
        int dirs;
        int code;
    } cases[] = {
        {3, 2, -1},  // two pending at most
        {3, 3, 5},   // the third reaches max_sb
        {1, 1, 5},
        {0, 1, 5},   // no list at all
        {0, 0, -1},
    };
    for (const auto &c : cases) {
        auto r = with_tables(
            [&] {
                std::vector<file_entry> records;
                for (int k = 0; k < c.dirs; ++k) records.push_back(entry(std::string(1, 'A' + k).c_str(), attr_directory));
                collect_subdirs(records.data(), "", c.dirs);
            },
            32, c.max_sb);
        EXPECT_EQ(r.code, c.code) << c.max_sb << " " << c.dirs;
        EXPECT_EQ(r.err, c.code == 5 ? "Too many subdirectories\n" : "") << c.max_sb << " " << c.dirs;
    }
}

TEST(Subdirs, TooLongPath) {
    const std::string relative = std::string(250, 'R') + "\\";
    auto fits = with_tables([&] {
        file_entry d = entry("ABCDEFGH", attr_directory);  // 251 + 8 = 259
        collect_subdirs(&d, relative.c_str(), 1);
    });
    EXPECT_EQ(fits.code, -1) << fits.err;

    auto r = with_tables([&] {
        // The message is put together from the drive, dir_part_1 and the name. dir_part_1 already
        // contains the relative path, which therefore appears once. Here 251 + 11 = 262 is over
        // the limit of 259.
        snprintf(cmp.drive_1, sizeof cmp.drive_1, "C:");
        snprintf(cmp.dir_part_1, sizeof cmp.dir_part_1, "\\%s", relative.c_str());
        file_entry d = entry("ABCDEFGH.IJ", attr_directory);
        collect_subdirs(&d, relative.c_str(), 1);
    });
    EXPECT_EQ(r.code, 5);
    EXPECT_EQ(r.err, "Path too long: C:\\" + relative + "ABCDEFGH.IJ\n");
}

TEST(Subdirs, MarkCommon) {
    std::vector<int> sides;
    auto r = with_tables([&] {
        // A directory SUB\ below the root \R\ with dir_1 subdirectories A, B, C.
        snprintf(cmp.dir_part_1, sizeof cmp.dir_part_1, "\\R\\SUB\\");
        // The length of "\R\", so that relative_path_1 gives "SUB\".
        cmp.root_len_1 = 3;
        // One pending entry from an earlier level, which must be left alone.
        set_subdir_path(cmp.subdir_list[0], "B");
        cmp.subdir_list[0].side = 1;
        cmp.subdir_count = 1;
        std::vector<file_entry> ones = {entry("C", attr_directory), entry("A", attr_directory), entry("B", attr_directory)};
        collect_subdirs(ones.data(), relative_path_1(), 3);
        // Sorts from cmp.level_start, which must lie past the earlier B; otherwise that entry
        // would be moved among the new ones.
        sort_subdirs(cmp.level_start, cmp.subdir_count);
        // Not in order, so the marking cannot count on sorted records. The names are bare while
        // the stack holds "SUB\B" and the like. Marking has to come before collect_subdirs blanks
        // these names.
        std::vector<file_entry> twos = {entry("..", attr_directory), entry("B", attr_directory), entry("D", attr_directory),
                                        entry("A"), entry("C", attr_directory)};
        mark_common_subdirs(twos.data(), 5);
        for (int k = 0; k < cmp.subdir_count; ++k) sides.push_back(cmp.subdir_list[k].side);
    });
    ASSERT_EQ(r.code, -1) << r.err;
    // Stack: B (earlier level), then SUB\C, SUB\B, SUB\A. A is a file in dir_2.
    EXPECT_EQ(sides, (std::vector<int>{1, 0, 0, 1}));
}

}  // namespace
