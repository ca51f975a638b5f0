#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "compare.h"
#include "compare_fixture.h"
#include "fake_host.h"
#include "run.h"
#include "tree_fixtures.h"

using compare_test::dos;
using compare_test::entry;
using compare_test::with_tables;

namespace {

TEST(CompareContents, Cases) {
    const std::string block(16384, 'b');
    std::string big(3 * 262144 + 5, 'g');
    for (size_t k = 0; k < big.size(); k += 4093) big[k] = static_cast<char>('a' + k % 26);
    struct {
        const char *what;
        std::string one, two;
        int expected;
    } cases[] = {
        {"empty files", "", "", 0},
        {"same bytes", "hello", "hello", 0},
        {"same size, different bytes", "hellp", "hello", 1},
        {"dir_1 longer, same start", "hello world", "hello", 1},
        {"dir_2 longer, same start", "hello", "hello world", 1},
        {"one empty", "", "x", 1},
        {"a whole block the same", block, block, 0},
        {"differs after a whole block", block + "x", block + "y", 1},
        {"longer by a whole block", block + block, block, 1},
        {"differs in the last byte of a block", block.substr(1) + "a", block, 1},
        // Big files go in blocks of their own: the same cases across those.
        {"a big file the same", big, big, 0},
        {"a big file, last byte", big.substr(1) + "a", big, 1},
        {"a big file, first byte of its second block", big.substr(0, 262144) + "x" + big.substr(262145), big, 1},
        {"a big file, one byte longer", big + "b", big, 1},
        {"a big file, one byte shorter", big.substr(1), big, 1},
        {"big and small", big, block, 1},
    };
    test::temp_dir tmp;
    for (const auto &c : cases) {
        test::make_file(tmp / "one", c.one);
        test::make_file(tmp / "two", c.two);
        int result = -2;
        auto r = with_tables([&] {
            result = compare_contents(dos(tmp / "one").c_str(), dos(tmp / "two").c_str(),
                                      static_cast<int64_t>(c.two.size()));
        });
        EXPECT_EQ(r.code, -1) << c.what << ": " << r.err;
        EXPECT_EQ(result, c.expected) << c.what;
    }
}

TEST(CompareContents, MissingFile) {
    test::temp_dir tmp;
    test::make_file(tmp / "here", "x");
    int first_missing = 0, second_missing = 0;
    auto r = with_tables([&] {
        first_missing = compare_contents(dos(tmp / "gone").c_str(), dos(tmp / "here").c_str(), 1);
        second_missing = compare_contents(dos(tmp / "here").c_str(), dos(tmp / "gone").c_str(), 1);
    });
    EXPECT_EQ(r.code, -1) << r.err;
    EXPECT_EQ(first_missing, -1);
    EXPECT_EQ(second_missing, -1);
    // Each file that could not be read is told of: "different" alone would
    // hide that nobody looked.
    const std::string told = "Cannot read " + dos(tmp / "gone") + ": No such file or directory\n";
    EXPECT_EQ(r.err, told + told);
}

// What no real tree gives on request: a read that fails part of the way or
// after the last byte, and a file that is no longer one when it is opened.
// None of them is ever "the same".
TEST(CompareContents, HostFaults) {
#ifdef _WIN32
    GTEST_SKIP() << "the fake cannot make a Windows stream fail";
#endif
    const std::string text = "0123456789";
    struct {
        const char *what;
        size_t fail_1, fail_2;  // a read error after so many bytes; npos: none
        int change_2;           // 1: becomes a directory, 2: a FIFO
        int expected;
    } cases[] = {
        {"no fault", std::string::npos, std::string::npos, 0, 0},
        {"dir_1 read error at once", 0, std::string::npos, 0, 1},
        {"dir_2 read error half way", std::string::npos, 4, 0, 1},
        {"read error after the last byte of dir_1", 10, std::string::npos, 0, 1},
        {"read error after the last byte of dir_2", std::string::npos, 10, 0, 1},
        {"dir_2 a directory by now", std::string::npos, std::string::npos, 1, -1},
        {"dir_2 a FIFO by now", std::string::npos, std::string::npos, 2, -1},
    };
    for (const auto &c : cases) {
        test::fake_host fake;
        test::fake_host::scope in_place(fake);
        fake.add_file("/one/F", text);
        fake.add_file("/two/F", text);
        if (c.fail_1 != std::string::npos) fake.fail_read_after("/one/F", c.fail_1);
        if (c.fail_2 != std::string::npos) fake.fail_read_after("/two/F", c.fail_2);
        if (c.change_2) fake.change_type_on_open("/two/F", c.change_2 == 2);
        int result = -2;
        auto r = with_tables([&] { result = compare_contents("C:\\ONE\\F", "C:\\TWO\\F", 10); });
        EXPECT_EQ(r.code, -1) << c.what << ": " << r.err;
        EXPECT_EQ(result, c.expected) << c.what;
    }
}

// The pair SAME.TXT (equal), DIFF.TXT (different) and NOEXT (equal) in
// two directories set up as the walk would have them.
// The files are on the in-memory host: a real tree adds nothing here.
struct pair_dirs {
    struct fake_root {
        std::string operator/(const std::string &relative) const { return "/t/" + relative; }
    } tmp;
    test::fake_host fake;
    test::fake_host::scope in_place{fake};
    pair_dirs() {
        fake.add_file(tmp / "one/SAME.TXT", "same");
        fake.add_file(tmp / "two/SAME.TXT", "same");
        fake.add_file(tmp / "one/DIFF.TXT", "abcd");
        fake.add_file(tmp / "two/DIFF.TXT", "abce");
        fake.add_file(tmp / "one/NOEXT", "n");
        fake.add_file(tmp / "two/NOEXT", "n");
    }
    void set_up_buffers() const {
        snprintf(cmp.drive_1, sizeof cmp.drive_1, "C:");
        snprintf(cmp.drive_2, sizeof cmp.drive_2, "C:");
        snprintf(cmp.dir_part_1, sizeof cmp.dir_part_1, "%s\\", dos(tmp / "one").substr(2).c_str());
        snprintf(cmp.dir_part_2, sizeof cmp.dir_part_2, "%s\\", dos(tmp / "two").substr(2).c_str());
    }
};

TEST(ContentDiffers, ResultAndCache) {
    pair_dirs dirs;
    struct {
        const char *name;
        int expected;
        uint8_t cached;
    } cases[] = {
        {"SAME.TXT", 0, attr_same_contents},
        {"DIFF.TXT", 4, attr_different_contents},
        {"NOEXT", 0, attr_same_contents},
        {"GONE.TXT", 4, attr_different_contents},  // cannot be opened
    };
    for (const auto &c : cases) {
        file_entry one = entry(c.name, 0, 4), two = entry(c.name, 0, 4);
        int first = -1, second = -1;
        std::string path_1, path_2;
        auto r = with_tables([&] {
            dirs.set_up_buffers();
            first = content_differs(one, two);
            path_1 = cmp.full_path_1;
            path_2 = cmp.full_path_2;
        });
        ASSERT_EQ(r.code, -1) << r.err;
        EXPECT_EQ(first, c.expected) << c.name;
        EXPECT_EQ(one.attributes, c.cached) << c.name;
        EXPECT_EQ(two.attributes, 0) << c.name;
        EXPECT_EQ(path_1, dos(dirs.tmp / "one/") + c.name);
        EXPECT_EQ(path_2, dos(dirs.tmp / "two/") + c.name);

        // The second test reads no file: with both gone it still gives
        // the first answer.
        dirs.fake.remove(dirs.tmp / (std::string("one/") + c.name));
        dirs.fake.remove(dirs.tmp / (std::string("two/") + c.name));
        r = with_tables([&] {
            dirs.set_up_buffers();
            second = content_differs(one, two);
        });
        ASSERT_EQ(r.code, -1) << r.err;
        EXPECT_EQ(second, c.expected) << c.name;
    }
}

TEST(ContentDiffers, Dir2FileDeletedAfterTheScan) {
    pair_dirs dirs;
    dirs.fake.remove(dirs.tmp / "two/SAME.TXT");
    file_entry one = entry("SAME.TXT", 0, 4), two = entry("SAME.TXT", 0, 4);
    int result = -1;
    auto r = with_tables([&] {
        dirs.set_up_buffers();
        result = content_differs(one, two);
    });
    ASSERT_EQ(r.code, -1) << r.err;
    EXPECT_EQ(result, 4);
}

TEST(ContentDiffers, TooLongFilePath) {
    file_entry one = entry("ABCDEFGH.TXT"), two = entry("ABCDEFGH.TXT");
    const std::string dir = "\\" + std::string(250, 'D') + "\\";
    auto r = with_tables([&] {
        snprintf(cmp.drive_1, sizeof cmp.drive_1, "C:");
        snprintf(cmp.dir_part_1, sizeof cmp.dir_part_1, "%s", dir.c_str());
        content_differs(one, two);
    });
    EXPECT_EQ(r.code, 5);
    EXPECT_EQ(r.err, "Path too long: C:" + dir + "ABCDEFGH.TXT\n");
}

}  // namespace

// A ^c in a head or foot script tests the blank record against itself:
// nothing is opened and the shared record keeps no cache bit.
TEST(ContentDiffers, BlankRecordOpensNothing) {
    pair_dirs dirs;
    int result = -1;
    std::string path_1;
    uint8_t attributes = 0xFF;
    auto r = with_tables([&] {
        dirs.set_up_buffers();
        snprintf(cmp.full_path_1, sizeof cmp.full_path_1, "PATTERN");
        result = content_differs(cmp.blank_entry, cmp.blank_entry);
        path_1 = cmp.full_path_1;
        attributes = cmp.blank_entry.attributes;
    });
    ASSERT_EQ(r.code, -1) << r.err;
    EXPECT_EQ(result, 0);
    EXPECT_EQ(attributes, 0);
    EXPECT_EQ(path_1, "PATTERN");
}
