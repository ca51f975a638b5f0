// Directories as entries of their own (-dirs=+): a directory only on one
// side, empty or not, and a name that is a file on one side and a directory
// on the other, are reported; subdirectories only in dir_2 are walked; a
// listing holds every directory and its comparison tells which came and
// went. Without the flag none of it is seen.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "processes.h"
#include "tree_fixtures.h"

namespace {

// With long names a report has the host's separator.
#ifdef _WIN32
const std::string sep = "\\";
#else
const std::string sep = "/";
#endif

using args = std::vector<std::string>;
using test::expect_run;

const char stamp[] = "2020-01-02  03:04:06";  // make_file's default time

// ONE and TWO share KEEP (same contents); ONE alone has EMPTY1, GONE (with
// a subdirectory) and the file TURNED; TWO alone has EMPTY2, EXTRA (a file,
// a subdirectory with a file, an empty subdirectory) and the directory
// TURNED. BACK is a directory in ONE and a file in TWO.
struct trees {
    test::temp_dir tmp;
    trees() {
        const std::string one = tmp / "one", two = tmp / "two";
        for (const std::string &side : {one, two}) test::make_file(side + "/keep/f", "1");
        test::make_dir(one + "/empty1", "2020-01-02 03:04:06");
        test::make_file(one + "/gone/deep/g", "1");
        test::make_file(one + "/turned", "1");
        test::make_file(one + "/back/in", "1");
        test::make_dir(two + "/empty2", "2020-01-02 03:04:06");
        test::make_file(two + "/extra/f", "1");
        test::make_file(two + "/extra/sub/g", "1");
        test::make_dir(two + "/extra/empty", "2020-01-02 03:04:06");
        test::make_file(two + "/turned/in", "1");
        test::make_file(two + "/back", "1");
        // Directory times last: making their contents changed them.
        for (const char *dir : {"one/gone", "one/gone/deep", "one/back", "one/keep", "two/keep", "two/extra",
                                "two/extra/sub", "two/turned"})
            test::set_time(tmp / dir, "2020-01-02 03:04:06");
    }
    test::run_result run(const args &arguments) const {
        auto r = test::run_tralvik(arguments, tmp.path());
        r.out = test::mask_now(r.out);
        return r;
    }
};

// One line per entry: the side, the path below the root and the name, as a
// script shows it (a directory's name ends in its separator), and whether
// the record is a directory or a file by the kind condition.
const char entry_script[] =
    "-script=^1^R- ^R\n^2^R+ ^R\n^0^R! ^R\n^E8:C^q1^E9:C^S9:8^R\n^w9^R\\^R\n^f ^R\n^Kd^Rdir^R\n^Kffile\n";

args entries(const std::vector<std::string> &options) {
    args arguments = {"-head_script=", "-sub_script=", "-foot_script=", entry_script};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.insert(arguments.end(), {"C:one", "C:two"});
    return arguments;
}

TEST(Dirs, WalksDir2AndReportsDirectories) {
    trees t;
    // Each directory's entries only in dir_1, then only in dir_2 (files and
    // directories in name order); then its subdirectories in name order,
    // those only in dir_2 among them.
    expect_run(t.run(entries({"-dirs=+"})), 0,
               "- BACK\\ dir\n"
               "- EMPTY1\\ dir\n"
               "- GONE\\ dir\n"
               "- TURNED file\n"
               "+ BACK file\n"
               "+ EMPTY2\\ dir\n"
               "+ EXTRA\\ dir\n"
               "+ TURNED\\ dir\n"
               "- BACK\\IN file\n"
               "+ EXTRA\\EMPTY\\ dir\n"
               "+ EXTRA\\F file\n"
               "+ EXTRA\\SUB\\ dir\n"
               "+ EXTRA\\SUB\\G file\n"
               "- GONE\\DEEP\\ dir\n"
               "- GONE\\DEEP\\G file\n"
               "+ TURNED\\IN file\n");
    // Nothing only in dir_2 wanted: none of it is shown.
    expect_run(t.run(entries({"-dirs=+", "-chk_2=-"})), 0,
               "- BACK\\ dir\n"
               "- EMPTY1\\ dir\n"
               "- GONE\\ dir\n"
               "- TURNED file\n"
               "- BACK\\IN file\n"
               "- GONE\\DEEP\\ dir\n"
               "- GONE\\DEEP\\G file\n");
    // Without the flag: the files of dir_1's tree, and of dir_2 where
    // dir_1 has the directory.
    expect_run(t.run(entries({})), 0,
               "- TURNED file\n"
               "+ BACK file\n"
               "- BACK\\IN file\n"
               "- GONE\\DEEP\\G file\n");
}

TEST(Dirs, ShippedAndBuiltInModesShowTheSeparator) {
    trees t;
    auto line = [](char side, const std::string &name, long size = 0) {
        std::string padded = name + std::string(13 - name.size(), ' ');
        char size_text[16];
        snprintf(size_text, sizeof size_text, "%8ld", size);
        return std::string(" ") + side + ": " + padded + " " + stamp + " " + size_text + "\n";
    };
    expect_run(t.run({"-dirs=+", "-chk_sb=-", "C:one", "C:two"}), 0,
               "# C:ONE\\ <-> C:TWO\\  <now>\n\nONE\\\n" + line('1', "TURNED", 1) +
                   line('2', "BACK", 1) + "\ndir_1 and dir_2: 0\tdir_1: 1\tdir_2: 1\n");
    auto r = t.run({"-dirs=+", "C:one", "C:two"});
    EXPECT_NE(r.out.find(line('1', "EMPTY1\\") + line('1', "GONE\\")), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nONE\\EXTRA\\SUB\\\n" + line('2', "G", 1)), std::string::npos) << r.out;
    // The long mode sets dirs itself; its names are the host's.
    expect_run(t.run({"-=long", "C:one", "C:two"}), 0,
               "only in dir_1  back" + sep + "\n"
               "only in dir_1  empty1" + sep + "\n"
               "only in dir_1  gone" + sep + "\n"
               "only in dir_1  turned\n"
               "only in dir_2  back\n"
               "only in dir_2  empty2" + sep + "\n"
               "only in dir_2  extra" + sep + "\n"
               "only in dir_2  turned" + sep + "\n"
               "only in dir_1  back" + sep + "in\n"
               "only in dir_2  extra" + sep + "empty" + sep + "\n"
               "only in dir_2  extra" + sep + "f\n"
               "only in dir_2  extra" + sep + "sub" + sep + "\n"
               "only in dir_2  extra" + sep + "sub" + sep + "g\n"
               "only in dir_1  gone" + sep + "deep" + sep + "\n"
               "only in dir_1  gone" + sep + "deep" + sep + "g\n"
               "only in dir_2  turned" + sep + "in\n");
#ifndef _WIN32
    // So does the JSON mode's path, with the host's separator; the mode
    // sets dirs itself, so that a program reading it misses no directory
    // that only dir_2 has, nor the files in it.
    r = t.run({"-=json", "C:one", "C:two"});
    EXPECT_NE(r.out.find("{\"kind\":\"only_in_1\",\"path\":\"empty1/\",\"size_1\":0,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("{\"kind\":\"only_in_2\",\"path\":\"extra/sub/g\","), std::string::npos) << r.out;
#endif
    // The default mode names the directories a side lacks.
    r = t.run({"-=", "-dirs=+", "C:one", "C:two"});
    EXPECT_NE(r.out.find("\nC:ONE\\EXTRA\\   (not in dir_1)\n  EMPTY\\        " + std::string(stamp) + "        0  only in dir_2\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nC:ONE\\GONE\\   (not in dir_2)\n"), std::string::npos) << r.out;
}

TEST(Dirs, NothingDiffersOnlyWhenNoDirectoryDiffers) {
    test::temp_dir tmp;
    test::make_dir(tmp / "a");
    test::make_file(tmp / "b/extra/f", "x");
    struct {
        args options;
        int code;
    } cases[] = {
        {{"-=long"}, 0},
        {{"-=long", "-dirs=-"}, 64},  // the walk of dir_1 alone sees nothing
        {{"-dirs=+"}, 0},
        {{}, 64},
    };
    for (const auto &c : cases) {
        args arguments = c.options;
        arguments.insert(arguments.end(), {"-exit_none=+", "C:a", "C:b"});
        EXPECT_EQ(test::run_tralvik(arguments, tmp.path()).code, c.code) << testing::PrintToString(c.options);
    }
    // Empty directories both ways, and the same empty directory on both
    // sides, which is no difference.
    test::make_dir(tmp / "a/both");
    test::make_dir(tmp / "b/both");
    test::make_dir(tmp / "a/mine");
    expect_run(test::run_tralvik({"-=long", "C:a", "C:b"}, tmp.path()), 0,
               "only in dir_1  mine" + sep + "\nonly in dir_2  extra" + sep + "\nonly in dir_2  extra" + sep + "f\n");
}

TEST(Dirs, ListingsHoldEveryDirectory) {
    trees t;
    const std::string listing = t.tmp / "saved.lst";
    expect_run(t.run({"-dirs=+", "-out=saved.lst", "C:one"}), 0, "");
    EXPECT_EQ(test::mask_now(test::read_text_file(listing)),
              "#dir -dirs=+ C:ONE\\  <now>\n"
              "\nC:ONE\\\n  ONE\\TURNED        \t2020-01-02  03:04:06        1\n"
              "\nC:ONE\\BACK\\\n  ONE\\BACK\\IN            \t2020-01-02  03:04:06        1\n"
              "\nC:ONE\\EMPTY1\\\n"
              "\nC:ONE\\GONE\\\n"
              "\nC:ONE\\GONE\\DEEP\\\n  ONE\\GONE\\DEEP\\G             \t2020-01-02  03:04:06        1\n"
              "\nC:ONE\\KEEP\\\n  ONE\\KEEP\\F             \t2020-01-02  03:04:06        1\n");
    // Read back, the listing's head decides: an unchanged tree is no
    // difference, whatever dirs says now.
    for (const char *dirs : {"-dirs=+", "-dirs=-"}) {
        auto r = t.run({dirs, "-in=saved.lst", "C:one"});
        EXPECT_EQ(r.code, 64) << dirs << r.out;
    }
    // An empty directory removed and another added; a directory with a
    // file added.
    test::make_dir(t.tmp / "one/new");
    test::make_file(t.tmp / "one/keep/more/m", "1");
    test::set_time(t.tmp / "one/keep/more", "2020-01-02 03:04:06");
    std::filesystem::remove(t.tmp / "one/empty1");
    auto r = t.run({"-in=saved.lst", "C:one"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "_____________________________________________________\n"
              "- #dir -dirs=+ C:ONE\\  <now>\n"
              "+ #dir -dirs=+ C:ONE\\  <now>\n"
              "- C:ONE\\EMPTY1\\\n"
              "+ C:ONE\\KEEP\\MORE\\\n"
              "+   ONE\\KEEP\\MORE\\M             \t2020-01-02  03:04:06        1\n"
              "+ C:ONE\\NEW\\\n");
    // A listing made without dirs never sees an empty directory come.
    expect_run(t.run({"-out=plain.lst", "C:one"}), 0, "");
    test::make_dir(t.tmp / "one/newer");
    EXPECT_EQ(t.run({"-dirs=+", "-in=plain.lst", "C:one"}).code, 64);
}

TEST(Dirs, LongNamesListingSaysBoth) {
    trees t;
    auto r = t.run({"-lfn=+", "-dirs=+", "C:one"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "#dir -lfn=+ -dirs=+ C:one/  <now>\n");
    EXPECT_NE(r.out.find("\nC:one/empty1/\n"), std::string::npos) << r.out;
    expect_run(t.run({"-lfn=+", "-dirs=+", "-out=long.lst", "C:one"}), 0, "");
    test::make_dir(t.tmp / "one/Fresh One");
    r = t.run({"-in=long.lst", "C:one"});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("\n+ C:one/Fresh One/\n"), std::string::npos) << r.out;
}

}  // namespace
