// What pairs with what: the same host name on both sides, never two host
// names that happen to get the same 8.3 name. The two photo names below
// mangle to the same IMG~8FIL.JPG, so the second of them takes the salted
// IMG~R2P0.JPG in a folder that holds both; the two holiday folders
// collide in the same way as HOL~UVCY (the second becomes HOL~WFI1).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "processes.h"
#include "tree_fixtures.h"

namespace {

using args = std::vector<std::string>;

const char stamp[] = "2020-01-02  03:04:06";  // make_file's default time
const std::string first_photo = "IMG_20240301_015635.jpg";
const std::string second_photo = "IMG_20240301_060356.jpg";

std::string file_line(int side, const std::string &name, long size = 1) {
    char text[96];
    snprintf(text, sizeof text, " %d: %-13s %s %8ld\n", side, name.c_str(), stamp, size);
    return text;
}
std::string pair_lines(const std::string &name, long size_1, long size_2) {
    char text[160];
    snprintf(text, sizeof text, " 1: %-13s %s %8ld\n 2:%15s%s %8ld\n", name.c_str(), stamp, size_1, "", stamp, size_2);
    return text;
}
std::string foot(int both, int one, int two) {
    return "\ndir_1 and dir_2: " + std::to_string(both) + "\tdir_1: " + std::to_string(one) +
           "\tdir_2: " + std::to_string(two) + "\n";
}
const std::string head = "# C:ONE\\ <-> C:TWO\\  <now>\n";

struct file_spec {
    std::string path;
    std::string contents;
};

struct pairing_case {
    const char *what;
    std::vector<file_spec> one, two;
    std::string report;  // between the head and the foot
    int both, only_1, only_2;
};

TEST(Pairing, SameHostNameOnBothSides) {
    const pairing_case cases[] = {
        // The backup holds only the second photo: the first is only in
        // dir_1, and the second is an equal pair, not a change.
        {"photos",
         {{first_photo, "a"}, {second_photo, "b"}},
         {{second_photo, "b"}},
         "\nONE\\\n" + file_line(1, "IMG~8FIL.JPG"),
         0, 1, 0},
        // A changed second photo is a pair; mode #0's ^F before a blank
        // shows dir_2's record, and so dir_2's name for it.
        {"changed photo",
         {{first_photo, "a"}, {second_photo, "bb"}},
         {{second_photo, "b"}, {"extra.jpg", "e"}},
         "\nONE\\\n" + file_line(1, "IMG~8FIL.JPG") + file_line(2, "EXTRA.JPG") + pair_lines("IMG~8FIL.JPG", 2, 1),
         1, 1, 1},
        // Both photos only in dir_2: both reported, under dir_2's names.
        {"only in dir_2", {}, {{first_photo, "a"}, {second_photo, "b"}},
         "\nONE\\\n" + file_line(2, "IMG~8FIL.JPG") + file_line(2, "IMG~R2P0.JPG"), 0, 0, 2},
        // Long names that differ only in case pair as README.TXT pairs
        // with readme.txt, though they mangle differently (MYN~SAGG.TXT in
        // dir_1).
        {"case", {{"My Notes.txt", "a"}}, {{"my notes.txt", "bb"}}, "\nONE\\\n" + pair_lines("MYN~DBAO.TXT", 1, 2),
         1, 0, 0},
#ifndef _WIN32
        // An exact name pairs before a name equal ignoring case (two names
        // a Windows folder cannot hold both of).
        {"exact first",
         {{"readme.txt", "a"}},
         {{"README.TXT", "bb"}, {"readme.txt", "a"}},
         "\nONE\\\n" + file_line(2, "README.TXT", 2),
         0, 0, 1},
#endif
        // Folders: holiday_08640 is in both (as HOL~WFI1 in dir_1 and
        // HOL~UVCY in dir_2) and equal; holiday_01117 only in dir_1, and
        // never walked into dir_2's holiday_08640.
        {"folders",
         {{"holiday_01117/a.txt", "a"}, {"holiday_08640/b.txt", "b"}},
         {{"holiday_08640/b.txt", "b"}},
         "\nONE\\HOL~UVCY\\\n" + file_line(1, "A.TXT"),
         0, 1, 0},
        {"changed in a folder",
         {{"holiday_01117/a.txt", "a"}, {"holiday_08640/b.txt", "bb"}},
         {{"holiday_08640/b.txt", "b"}, {"holiday_08640/c.txt", "c"}},
         "\nONE\\HOL~UVCY\\\n" + file_line(1, "A.TXT") + "\nONE\\HOL~WFI1\\\n" + file_line(2, "C.TXT") +
             pair_lines("B.TXT", 2, 1),
         1, 1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        test::temp_dir tmp;
        test::make_dir(tmp / "one");
        test::make_dir(tmp / "two");
        for (const auto &f : c.one) test::make_file(tmp / ("one/" + f.path), f.contents);
        for (const auto &f : c.two) test::make_file(tmp / ("two/" + f.path), f.contents);
        auto r = test::run_tralvik({"C:one", "C:two"}, tmp.path());
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(test::mask_now(r.out), head + c.report + foot(c.both, c.only_1, c.only_2));
        EXPECT_EQ(r.err, "");
    }
}

// With contents compared, the pair read is the same host file on both
// sides: the missing photo is never read against the backed-up one.
TEST(Pairing, ContentsOfTheSameHostFile) {
    test::temp_dir tmp;
    test::make_file(tmp / "one/" + first_photo, "a");
    test::make_file(tmp / "one/" + second_photo, "b");
    test::make_file(tmp / "two/" + second_photo, "b");
    auto r = test::run_tralvik({"-cmp_dif=+", "-=short", "C:one", "C:two"}, tmp.path());
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "IMG~8FIL.JPG\n");
}

}  // namespace
