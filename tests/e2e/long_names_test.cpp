// Long names (-lfn=+): the host's own names, case kept, dot names included,
// long paths, exact pairing, long-name patterns, tables that grow, and
// listings that round-trip names with spaces and tabs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "processes.h"
#include "tree_fixtures.h"

namespace {

using args = std::vector<std::string>;

const char stamp[] = "2020-01-02  03:04:06";  // make_file's default time
// The same in a listing, which records UTC.
const char listing_stamp[] = "2020-01-02T03:04:06Z";

std::string file_line(int side, const std::string &name, long size = 1) {
    char text[512];
    snprintf(text, sizeof text, " %d: %-13s %s %8ld\n", side, name.c_str(), stamp, size);
    return text;
}
std::string pair_lines(const std::string &name, long size_1, long size_2) {
    return file_line(1, name, size_1) + " 2:               " + stamp + " " + [&] {
        char text[16];
        snprintf(text, sizeof text, "%8ld", size_2);
        return std::string(text);
    }() + "\n";
}
std::string foot(int both, int one, int two) {
    return "\ndir_1 and dir_2: " + std::to_string(both) + "\tdir_1: " + std::to_string(one) +
           "\tdir_2: " + std::to_string(two) + "\n";
}
// Reports show the host's separator; listings "/" on every host.
#ifdef _WIN32
constexpr char host_separator = '\\';
#else
constexpr char host_separator = '/';
#endif
const std::string sep(1, host_separator);

std::string head(const std::string &one = "C:one", const std::string &two = "C:two") {
    return "# " + one + sep + " <-> " + two + sep + "  <now>\n";
}
// A listing's file line with long names: the name whole, then " \t".
std::string listing_line(const std::string &dir, const std::string &name, long size = 1) {
    char text[16];
    snprintf(text, sizeof text, "%8ld", size);
    return "  " + dir + "/" + name + " \t" + listing_stamp + " " + text + "\n";
}

test::run_result run_in(const test::temp_dir &tmp, const args &arguments) {
    auto r = test::run_tralvik(arguments, tmp.path());
    r.out = test::mask_now(r.out);
    return r;
}

using test::expect_run;

const std::string long_name = std::string(196, 'L') + ".txt";  // 200 bytes
const std::string unicode_name = "\xc3\xbc" "n" "\xc3\xaf" "code.txt";

TEST(LongNames, ComparesTheHostsOwnNames) {
#ifdef _WIN32
    GTEST_SKIP() << "names with tabs and final blanks, which Windows does not allow";
#endif
    test::temp_dir tmp;
    const std::string one = tmp / "one", two = tmp / "two";
    // Only in dir_1: a case-only rename is two files; both photos of the
    // collision keep their own names.
    test::make_file(one + "/README.TXT", "a");
    test::make_file(two + "/readme.txt", "a");
    test::make_file(one + "/IMG_20240301_015635.jpg", "a");
    test::make_file(one + "/IMG_20240301_060356.jpg", "b");
    test::make_file(two + "/IMG_20240301_060356.jpg", "b");
    // Pairs that differ: spaces, a tab, UTF-8, a 200-byte name, dot names.
    for (const std::string &name : {std::string("my notes.txt"), std::string("tab\tname.txt"), unicode_name, long_name,
                                    std::string(".bashrc")}) {
        test::make_file(one + "/" + name, "1");
        test::make_file(two + "/" + name, "22");
    }
    test::make_file(one + "/.config/settings.json", "1");
    test::make_file(two + "/.config/settings.json", "1");
    test::make_file(one + "/.config/new.json", "1");
    // dir_1's names sort as the 8.3 names do, by bytes with the dot as a
    // blank: ".bashrc" first, capitals before small letters.
    const std::string expected = head() + "\none/\n" + file_line(1, "IMG_20240301_015635.jpg") +
                                 file_line(1, "README.TXT") + file_line(2, "readme.txt") +
                                 pair_lines(".bashrc", 1, 2) + pair_lines(long_name, 1, 2) +
                                 pair_lines("my notes.txt", 1, 2) + pair_lines("tab\\tname.txt", 1, 2) +
                                 pair_lines(unicode_name, 1, 2) + "\none/.config/\n" +
                                 file_line(1, "new.json") + foot(5, 3, 1);
    expect_run(run_in(tmp, {"-lfn=+", "C:one", "C:two"}), 0, expected);
    // The same in a section, and off again: the 8.3 view is back.
    test::make_file(tmp / "modes.txt", "#tralvik\n#begin long\n#lfn=+\n#\n");
    expect_run(run_in(tmp, {"-in=modes.txt", "-m=long", "C:one", "C:two"}), 0, expected);
    auto off = run_in(tmp, {"-in=modes.txt", "-m=long", "-lfn=-", "C:one", "C:two"});
    EXPECT_EQ(off.code, 0);
    EXPECT_EQ(off.out.find("my notes"), std::string::npos) << off.out;
    EXPECT_NE(off.out.find("IMG~8FIL.JPG"), std::string::npos) << off.out;
}

// The shipped mode for everyday use: one line a difference, the path from
// the roots; tr makes shell paths of it.
TEST(LongNames, ShippedMode) {
    test::temp_dir tmp;
    test::make_file(tmp / "old/Camera Roll/IMG_20240301_015635.jpg", "a");
    test::make_file(tmp / "old/Camera Roll/IMG_20240301_060356.jpg", "b");
    test::make_file(tmp / "new/Camera Roll/IMG_20240301_060356.jpg", "b");
    test::make_file(tmp / "old/.bashrc", "1");
    test::make_file(tmp / "new/.bashrc", "22");
    test::make_file(tmp / "new/Notes.md", "1");
    expect_run(run_in(tmp, {"-=long", "C:old", "C:new"}), 0,
               "only in dir_2  Notes.md\n"
               "changed        .bashrc\n"
               "only in dir_1  Camera Roll" + sep + "IMG_20240301_015635.jpg\n");
}

TEST(LongNames, FlagValues) {
    test::temp_dir tmp;
    test::make_dir(tmp / "one");
    for (const char *bad : {"-lfn=", "-lfn=x", "-lfn=1"}) {
        SCOPED_TRACE(bad);
        expect_run(run_in(tmp, {bad, "C:one"}), 6, "", std::string("Error in parameter: ") + bad + "\n");
    }
}

TEST(LongNames, RootsKeepTheirCase) {
    test::temp_dir tmp;
    test::make_file(tmp / "Photos/Trip One/a.jpg", "a");
    test::make_file(tmp / "Backup/Trip One/a.jpg", "aa");
    expect_run(run_in(tmp, {"-lfn=+", "C:Photos", "C:Backup"}), 0,
               head("C:Photos", "C:Backup") + "\nPhotos" + sep + "Trip One" + sep + "\n" + pair_lines("a.jpg", 1, 2) + foot(1, 0, 0));
    // A root typed in another case than the host's still resolves.
    expect_run(run_in(tmp, {"-lfn=+", "C:photos", "C:Backup"}), 0,
               head("C:photos", "C:Backup") + "\nphotos" + sep + "Trip One" + sep + "\n" + pair_lines("a.jpg", 1, 2) + foot(1, 0, 0));
}

TEST(LongNames, Patterns) {
    test::temp_dir tmp;
    const std::string one = tmp / "one";
    for (const char *name : {"index.html", "Page.HTML", "notes.txt", "axe", "box.tar.gz", "xenon", "README"})
        test::make_file(one + "/" + name, "1");
    test::make_file(one + "/node_modules/lib/index.js", "1");
    test::make_file(one + "/src/node_modules.txt", "1");
    test::make_dir(tmp / "two");
    struct {
        args options;
        std::string listed;  // the -=short style names, one a line
    } cases[] = {
        {{"-skp_file=*.html"}, "README\naxe\nbox.tar.gz\nnotes.txt\nxenon\nnode_modules" + sep + "lib" + sep + "index.js\nsrc" + sep + "node_modules.txt\n"},
        {{"-skp_dir=node_modules"}, "Page.HTML\nREADME\naxe\nbox.tar.gz\nindex.html\nnotes.txt\nxenon\nsrc" + sep + "node_modules.txt\n"},
        // "*.*" is every name, one without a dot too.
        {{"-def_file=*.*", "-chk_sb=-"}, "Page.HTML\nREADME\naxe\nbox.tar.gz\nindex.html\nnotes.txt\nxenon\n"},
        // "?" is one character, "*" any run, dots included.
        {{"-def_file=?x*", "-chk_sb=-"}, "axe\n"},
        {{"-def_file=?o*", "-chk_sb=-"}, "box.tar.gz\nnotes.txt\n"},
        {{"-def_file=*.gz", "-chk_sb=-"}, "box.tar.gz\n"},
        {{"-def_file=readme", "-chk_sb=-"}, "README\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.options[0]);
        args arguments = {"-lfn=+", "-head_script=", "-sub_script=", "-foot_script=", "-script=^q1^E9:C^R\n^w9\\^R\n^f\n"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.insert(arguments.end(), {"C:one", "C:two"});
        expect_run(run_in(tmp, arguments), 0, c.listed);
    }
}

// More patterns than max_skp holds, and one as long as a host name.
TEST(LongNames, NameListsGrow) {
    test::temp_dir tmp;
    test::make_file(tmp / ("one/" + long_name), "1");
    test::make_file(tmp / "one/kept.txt", "1");
    test::make_dir(tmp / "two");
    std::string list = "-skp_file=";
    for (int k = 0; k < 1200; ++k) list += "skip" + std::to_string(k) + " ";
    list += long_name;
    const args arguments = {"-head_script=", "-sub_script=", "-foot_script=", "-script=^f\n", list, "C:one", "C:two"};
    args with_lfn = arguments;
    with_lfn.insert(with_lfn.begin(), "-lfn=+");
    expect_run(run_in(tmp, with_lfn), 0, "kept.txt\n");
    // The 8.3 view keeps its limits: a 200-byte pattern does not fit.
    auto limited = run_in(tmp, arguments);
    EXPECT_EQ(limited.code, 5);
    EXPECT_EQ(limited.err, "Too many skip_files in script\n");
}

// A reference file named without wildcards is that host name, in its own
// case, though another name equal ignoring case sorts first.
TEST(LongNames, ReferenceFileByItsLongName) {
#ifdef _WIN32
    GTEST_SKIP() << "README and readme, two names a Windows folder cannot hold both of";
#endif
    test::temp_dir tmp;
    test::make_file(tmp / "stamps/README", "1", "2024-01-01 00:00:00");
    test::make_file(tmp / "stamps/readme", "1", "2022-01-01 00:00:00");
    test::make_file(tmp / "one/mid.txt", "1", "2023-01-01 00:00:00");
    test::make_dir(tmp / "two");
    const args script = {"-head_script=", "-sub_script=", "-foot_script=", "-script=^f\n"};
    args arguments = {"-lfn=+", "-org_file=stamps/readme"};
    arguments.insert(arguments.end(), script.begin(), script.end());
    arguments.insert(arguments.end(), {"C:one", "C:two"});
    expect_run(run_in(tmp, arguments), 0, "mid.txt\n");
    arguments[1] = "-org_file=stamps/README";
    expect_run(run_in(tmp, arguments), 0, "");
}

TEST(LongNames, PathsLongerThanTheDosLimit) {
    test::temp_dir tmp;
    const std::string part(100, 'd');
    const std::string deep = part + "/" + part + "/" + part;  // 302 bytes
    test::make_file(tmp / ("one/" + deep + "/file.txt"), "1");
    test::make_file(tmp / ("two/" + deep + "/file.txt"), "22");
    const std::string shown = part + sep + part + sep + part;
    expect_run(run_in(tmp, {"-lfn=+", "C:one", "C:two"}), 0,
               head() + "\none" + sep + shown + sep + "\n" + pair_lines("file.txt", 1, 2) + foot(1, 0, 0));
    // A root that long is taken too.
    expect_run(run_in(tmp, {"-lfn=+", "C:one/" + deep, "C:two/" + deep}), 0,
               head("C:one" + sep + shown, "C:two" + sep + shown) + "\none" + sep + shown + sep + "\n" +
                   pair_lines("file.txt", 1, 2) + foot(1, 0, 0));
}

// #dir1 / #dir2 pairs take host-length paths too, in their own case (a
// statement's word ends at a blank, so not names with blanks).
TEST(LongNames, DirectoryPairsOfLongPaths) {
    test::temp_dir tmp;
    const std::string deep = "Camera_Roll/" + std::string(80, 'd');
    test::make_file(tmp / ("one/" + deep + "/a.jpg"), "1");
    test::make_file(tmp / ("two/" + deep + "/a.jpg"), "22");
    test::make_file(tmp / "pairs.txt", "#tralvik\n#begin\n#lfn=+\n#dir1 C:one/" + deep + "\n#dir2 C:two/" + deep + "\n#\n");
    std::string shown = deep;
    shown[11] = host_separator;
    expect_run(run_in(tmp, {"-in=pairs.txt"}), 0,
               head("C:one" + sep + shown, "C:two" + sep + shown) + "\none" + sep + shown + sep + "\n" + pair_lines("a.jpg", 1, 2) +
                   foot(1, 0, 0));
}

TEST(LongNames, TablesGrowAtTheDefaultLimits) {
#ifdef _WIN32
    GTEST_SKIP() << "53,000 files take minutes to make under wine; the tables are the same on every host";
#endif
    test::temp_dir tmp;
    const std::string one = tmp / "one";
    // Plain empty files: the times do not matter here, and 53,000 of them
    // are made faster without.
    auto touch = [](const std::string &path) {
        if (FILE *f = std::fopen(path.c_str(), "w")) std::fclose(f);
    };
    std::filesystem::create_directories(one + "/files");
    for (int k = 0; k < 50000; ++k) touch(one + "/files/file number " + std::to_string(k) + ".txt");
    for (int k = 0; k < 3000; ++k) {
        std::filesystem::create_directories(one + "/dirs/directory " + std::to_string(k));
        touch(one + "/dirs/directory " + std::to_string(k) + "/f");
    }
    test::make_dir(tmp / "two");
    auto r = run_in(tmp, {"-lfn=+", "-head_script=", "-sub_script=", "-script=^v1", "-foot_script=^x1\n", "C:one",
                          "C:two"});
    expect_run(r, 0, "53000\n");
    // In the 8.3 view the limits stand.
    auto limited = run_in(tmp, {"-head_script=", "-sub_script=", "-script=^v1", "-foot_script=^x1\n", "C:one", "C:two"});
    EXPECT_EQ(limited.code, 5);
    EXPECT_EQ(limited.err, "Too many files in C:ONE\\DIRS\\\n");
}

TEST(LongNames, ListingRoundTrip) {
#ifdef _WIN32
    GTEST_SKIP() << "names with tabs and final blanks, which Windows does not allow";
#endif
    test::temp_dir tmp;
    const std::string one = tmp / "one";
    // In the order of the listing.
    const std::vector<std::string> names = {".bashrc", long_name, "a", "a ", "my notes.txt", "tab\tname.txt",
                                            unicode_name};
    for (const auto &name : names) test::make_file(one + "/" + name, "1");
    // A listing shows a tab in a name encoded, as it shows every control byte.
    auto shown = [](std::string name) { return name == "tab\tname.txt" ? std::string("tab\\tname.txt") : name; };
    test::make_file(one + "/.config/rc", "1");
    test::make_file(one + "/sub dir/inner file.txt", "1");

    auto written = run_in(tmp, {"-lfn=+", "-out=old.lst", "C:one"});
    expect_run(written, 0, "");
    std::string listing = "#dir -lfn=+ C:one/  <now>\n\nC:one/\n";
    for (const auto &name : names) listing += listing_line("one", shown(name));
    listing += "\nC:one/.config/\n" + listing_line("one/.config", "rc") + "\nC:one/sub dir/\n" +
               listing_line("one/sub dir", "inner file.txt");
    EXPECT_EQ(test::mask_now(test::read_file(tmp / "old.lst")), listing);

    // Read back without a statement: long names again, nothing changed.
    const std::string heads = "_____________________________________________________\n- #dir -lfn=+ C:one/  <now>\n"
                              "+ #dir -lfn=+ C:one/  <now>\n";
    expect_run(run_in(tmp, {"-in=old.lst", "C:one"}), 64, heads);

    // One changed file is one "!" pair, also next to "a" and "a ".
    test::make_file(one + "/a ", "22");
    test::make_file(one + "/tab\tname.txt", "22");
    expect_run(run_in(tmp, {"-in=old.lst", "C:one"}), 0,
               heads + "! " + listing_line("one", "a ") + "! " + listing_line("one", "a ", 2) + "! " +
                   listing_line("one", "tab\\tname.txt") + "! " + listing_line("one", "tab\\tname.txt", 2));

    // A deleted dot directory and a new name with a space.
    test::make_file(one + "/a b", "1");
    std::filesystem::remove_all(one + "/.config");
    auto changed = run_in(tmp, {"-in=old.lst", "C:one"});
    EXPECT_EQ(changed.code, 0);
    EXPECT_NE(changed.out.find("+ " + listing_line("one", "a b")), std::string::npos) << changed.out;
    EXPECT_NE(changed.out.find("- " + listing_line("one/.config", "rc")), std::string::npos) << changed.out;
}

// A name may hold any byte but "/": it pairs, compares and is walked into
// as it is, and shows encoded, so a line stays one line.
TEST(LongNames, NamesWithAnyByte) {
#ifdef _WIN32
    GTEST_SKIP() << "backslashes and control bytes, which Windows names cannot hold";
#endif
    test::temp_dir tmp;
    struct {
        std::string name;   // as the host has it
        std::string shown;  // as reports and listings show it
    } const cases[] = {
        {"system-systemd\\x2dcryptsetup.slice", "system-systemd\\\\x2dcryptsetup.slice"},
        {"line\nfeed", "line\\nfeed"},
        {"tab\tbed", "tab\\tbed"},
        {"esc\x1b" "c", "esc\\033c"},
        {"del\x7f", "del\\177"},
        {"bad\xff" "utf", "bad\xff" "utf"},
        {"ends in\\", "ends in\\\\"},
    };
    std::string lines;
    for (const auto &c : cases) {
        // In a directory of the same name: the walk goes into it by its bytes.
        test::make_file(tmp / ("one/" + c.name + "/" + c.name), "same");
        test::make_file(tmp / ("two/" + c.name + "/" + c.name), "same");
        test::make_file(tmp / ("two/" + c.name + "/new"), "1");
    }
    // The tree with itself: every pair is the same, nothing reported.
    expect_run(run_in(tmp, {"-cmp_dif=+", "-=long", "C:one", "C:one"}), 0, "");
    expect_run(run_in(tmp, {"-cmp_dif=+", "-=long", "one", "two"}), 0, [&] {
        std::vector<std::pair<std::string, std::string>> sorted;
        for (const auto &c : cases) sorted.emplace_back(c.shown, "only in dir_2  " + c.shown + "/new\n");
        std::sort(sorted.begin(), sorted.end());
        std::string text;
        for (const auto &line : sorted) text += line.second;
        return text;
    }());
    // A listing: one line a name, and it reads back to the same entries.
    expect_run(run_in(tmp, {"-lfn=+", "-out=one.lst", "-chk_sb=-", "one/line\nfeed"}), 0, "");
    EXPECT_EQ(test::mask_now(test::read_file(tmp / "one.lst")),
              "#dir -lfn=+ one/line\\nfeed/  <now>\n\none/line\\nfeed/\n" + listing_line("one/line\\nfeed", "line\\nfeed", 4));
    expect_run(run_in(tmp, {"-lfn=+", "-out=one.lst", "C:one"}), 0, "");
    const std::string heads = "_____________________________________________________\n- #dir -lfn=+ C:one/  <now>\n"
                              "+ #dir -lfn=+ C:one/  <now>\n";
    expect_run(run_in(tmp, {"-in=one.lst", "C:one"}), 64, heads);
}

// A name with a backslash in a listed tree keeps the comparison in step:
// only the new file is new.
TEST(LongNames, ListingStaysInStepPastABackslash) {
#ifdef _WIN32
    GTEST_SKIP() << "a backslash, which Windows names cannot hold";
#endif
    test::temp_dir tmp;
    test::make_file(tmp / "T/a", "1");
    test::make_file(tmp / "T/z", "1");
    expect_run(run_in(tmp, {"-lfn=+", "-out=t.lst", "C:T"}), 0, "");
    test::make_file(tmp / "T/b\\c", "1");
    expect_run(run_in(tmp, {"-in=t.lst", "C:T"}), 0,
               "_____________________________________________________\n- #dir -lfn=+ C:T/  <now>\n"
               "+ #dir -lfn=+ C:T/  <now>\n+ " + listing_line("T", "b\\\\c"));
}

// Roots as host paths: relative or absolute, shown as given; a drive
// still works, and without long names a root still needs one.
TEST(LongNames, RootsWithoutADrive) {
    test::temp_dir tmp;
    test::make_file(tmp / "old/doc/a.txt", "1");
    test::make_file(tmp / "new/doc/a.txt", "22");
    const std::string abs_old = tmp / "old";
    // A root as the report shows it: as typed, with the host's separator.
    auto shown = [](std::string root) {
        for (char &c : root)
            if (c == '/' || c == '\\') c = host_separator;
        if (root.back() != host_separator) root += host_separator;
        return root;
    };
    struct {
        std::string root_1, root_2;
    } const cases[] = {{"old", "new"}, {"./old/", "C:new"}, {abs_old, "new"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.root_1);
        const std::string dir_1 = shown(c.root_1).substr(c.root_1[1] == ':' ? 2 : 0);
        expect_run(run_in(tmp, {"-lfn=+", c.root_1, c.root_2}), 0,
                   "# " + shown(c.root_1) + " <-> " + shown(c.root_2) + "  <now>\n\n" + dir_1 + "doc" + sep + "\n" +
                       pair_lines("a.txt", 1, 2) + foot(1, 0, 0));
    }
    expect_run(run_in(tmp, {"old", "new"}), 3, "", "No drive name\n");
}

// With long names time stamps are the host's, to the second and of any
// year; the windows make near times equal, in both views.
TEST(LongNames, ExactTimesAndTheirWindows) {
    test::temp_dir tmp;
    struct {
        const char *one, *two;  // UTC
        args options;
        bool changed;
    } const cases[] = {
        {"2020-05-01 10:00:01", "2020-05-01 10:00:00", {}, true},  // one second
        {"1975-06-01 00:00:00", "1979-06-01 00:00:00", {}, true},  // before 1980
        {"2200-01-01 00:00:00", "2300-01-01 00:00:00", {}, true},  // after 2107
        {"2020-05-01 10:00:01", "2020-05-01 10:00:00", {"-time_window=2"}, false},
        {"2020-05-01 10:00:03", "2020-05-01 10:00:00", {"-time_window=2"}, true},
        {"2020-05-01 11:00:00", "2020-05-01 10:00:00", {}, true},
        {"2020-05-01 11:00:00", "2020-05-01 10:00:00", {"-time_hour=+"}, false},
        {"2020-05-01 11:00:02", "2020-05-01 10:00:00", {"-time_hour=+"}, true},
        {"2020-05-01 11:00:02", "2020-05-01 10:00:00", {"-time_hour=+", "-time_window=2"}, false},
        {"2020-05-01 08:59:59", "2020-05-01 10:00:00", {"-time_hour=+", "-time_window=2"}, false},
        {"2020-05-01 12:00:00", "2020-05-01 10:00:00", {"-time_hour=+", "-time_window=2"}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.one) + " " + c.two + " " + testing::PrintToString(c.options));
        test::make_file(tmp / "one/f", "1", c.one);
        test::make_file(tmp / "two/f", "1", c.two);
        args arguments = {"-=long"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.insert(arguments.end(), {"one", "two"});
        expect_run(run_in(tmp, arguments), 0, c.changed ? "changed        f\n" : "");
    }
    // Shown to the second in local time, of any year.
    test::make_file(tmp / "one/f", "1", "1975-06-01 00:00:01");
    test::make_file(tmp / "two/f", "1", "2200-01-01 00:00:00");
    expect_run(run_in(tmp, {"-lfn=+", "-head_script=", "-sub_script=", "-foot_script=", "-script=^T1 ^T2\n", "one", "two"}),
               0, "1975-06-01  00:00:01 2200-01-01  00:00:00\n");
    // The 8.3 view keeps its two-second words: a window there counts in
    // them, and applies the same.
    test::make_file(tmp / "one/f", "1", "2020-05-01 10:00:04");
    test::make_file(tmp / "two/f", "1", "2020-05-01 10:00:00");
    const args short_view = {"-head_script=", "-sub_script=", "-foot_script=", "-script=^0^F\n", "C:one", "C:two"};
    expect_run(run_in(tmp, short_view), 0, "F            \n");
    args windowed = short_view;
    windowed.insert(windowed.begin(), "-time_window=4");
    expect_run(run_in(tmp, windowed), 0, "");
    for (const char *bad : {"-time_window=", "-time_window=x", "-time_window=2s", "-time_window=1234567890",
                            "-time_hour=1"}) {
        SCOPED_TRACE(bad);
        expect_run(run_in(tmp, {bad, "C:one"}), 6, "", std::string("Error in parameter: ") + bad + "\n");
    }
}

// A listing records UTC: made in one time zone, it checks unchanged in
// another.
TEST(LongNames, ListingAcrossTimeZones) {
#ifdef _WIN32
    GTEST_SKIP() << "the time zone is set through env, a POSIX tool";
#endif
    test::temp_dir tmp;
    test::make_file(tmp / "T/a", "1", "2020-01-02 03:04:05");
    test::make_file(tmp / "T/b", "1", "1977-07-07 07:07:07");
    expect_run(run_in(tmp, {"-lfn=+", "-out=x.lst", "C:T"}), 0, "");
    EXPECT_EQ(test::mask_now(test::read_file(tmp / "x.lst")),
              "#dir -lfn=+ C:T/  <now>\n\nC:T/\n  T/a \t2020-01-02T03:04:05Z        1\n  T/b \t1977-07-07T07:07:07Z        1\n");
    auto r = test::run_program("/usr/bin/env", {"TZ=America/New_York", TRALVIK_BINARY, "-in=x.lst", "C:T"}, tmp.path());
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.code, 64) << r.out;
    // A report there shows the local time.
    r = test::run_program("/usr/bin/env", {"TZ=America/New_York", TRALVIK_BINARY, "-lfn=+", "-flg_same=+", "-head_script=",
                                           "-sub_script=", "-foot_script=", "-script=^T1\n", "T", "T"},
                          tmp.path());
    expect_run(r, 0, "2020-01-01  22:04:05\n1977-07-07  03:07:07\n");
}

// With long names sizes, sums and script variables are 64-bit: files of
// 3 GiB and 1 GiB sum to 4 GiB, where the 8.3 view keeps DOS's 32 bits.
TEST(LongNames, SumsDoNotWrap) {
#ifdef _WIN32
    GTEST_SKIP() << "files of gigabytes, which wine would write out in full";
#endif
    test::temp_dir tmp;
    test::make_dir(tmp / "a");
    test::make_dir(tmp / "b");
    test::make_file(tmp / "a/big", "");
    std::filesystem::resize_file(std::filesystem::path(tmp / "a/big"), 3ull << 30);
    test::set_time(tmp / "a/big", "2020-01-02 03:04:06");
    test::make_file(tmp / "a/one", "");
    std::filesystem::resize_file(std::filesystem::path(tmp / "a/one"), 1ull << 30);
    test::set_time(tmp / "a/one", "2020-01-02 03:04:06");
    // The sum, in hexadecimal, halved, and squared (which wraps at 64 bits).
    const args sum = {"-head_script=", "-sub_script=", "-script=^V1^v2",
                      "-foot_script=^x1 ^x2 ^:%llx^x1 ^E3:1^D3:2^x3 ^M1:1^x1\n", "C:a", "C:b"};
    args with_lfn = sum;
    with_lfn.insert(with_lfn.begin(), "-lfn=+");
    expect_run(run_in(tmp, with_lfn), 0, "4294967296 2 100000000 2147483648 0\n");
    expect_run(run_in(tmp, sum), 0, "0 2 0 0 0\n");
    auto r = run_in(tmp, {"-lfn=+", "-=sizes", "a", "b"});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("Total\n  only in dir_1         2      4294967296\n"), std::string::npos) << r.out;
}

// With nfc a copy made on macOS (names in NFD) pairs with its original
// (NFC), files and directories alike; each side shows its own name. A
// name that is not UTF-8 is taken as its bytes.
TEST(LongNames, UnicodeFormsPairWithNfc) {
    test::temp_dir tmp;
    const std::string nfc = "caf\xc3\xa9", nfd = "cafe\xcc\x81";
    test::make_file(tmp / ("one/" + nfc + ".txt"), "1");
    test::make_file(tmp / ("two/" + nfd + ".txt"), "22");
    test::make_file(tmp / ("one/" + nfc + "/in"), "1");
    test::make_file(tmp / ("two/" + nfd + "/in"), "1");
    test::make_file(tmp / "one/\xe9t\xe9", "1");  // Latin-1, no UTF-8
    test::make_file(tmp / "two/\xe9t\xe9", "1");
    const args script = {"-lfn=+", "-head_script=", "-sub_script=", "-foot_script=",
                         "-script=^1only in dir_1  ^o1\n^2only in dir_2  ^o2\n^0^o1 | ^o2\n"};
    args plain = script, paired = script;
    plain.insert(plain.end(), {"one", "two"});
    paired.insert(paired.end(), {"-nfc=+", "one", "two"});
    expect_run(run_in(tmp, plain), 0,
               "only in dir_1  " + nfc + ".txt\nonly in dir_2  " + nfd + ".txt\nonly in dir_1  " + nfc + sep +
                   "in\n");
    expect_run(run_in(tmp, paired), 0, nfc + ".txt | " + nfd + ".txt\n");
    for (const char *bad : {"-nfc=", "-nfc=1"}) expect_run(run_in(tmp, {bad, "C:one"}), 6, "", std::string("Error in parameter: ") + bad + "\n");
}

// A long-name listing of the earlier form ("\" between the names, local
// times) would show every line changed: it is refused.
TEST(LongNames, ListingOfAnEarlierFormIsRefused) {
    test::temp_dir tmp;
    test::make_file(tmp / "T/a", "1");
    test::make_file(tmp / "old.lst", "#dir -lfn=+ C:T\\  2020-01-02  03:04:06\n\nC:T\\\n"
                                     "  T\\a \t2020-01-02  03:04:06        1\n");
    expect_run(run_in(tmp, {"-in=old.lst", "C:T"}), 4, "",
               "old.lst is a long-name listing of an earlier form: write it again\n");
    // Written again, it compares.
    expect_run(run_in(tmp, {"-lfn=+", "-out=old.lst", "C:T"}), 0, "");
    EXPECT_EQ(run_in(tmp, {"-in=old.lst", "C:T"}).code, 64);
}

TEST(LongNames, ListingOfTheOtherMode) {
    test::temp_dir tmp;
    test::make_file(tmp / "one/a.txt", "1");
    expect_run(run_in(tmp, {"-out=short.lst", "C:one"}), 0, "");
    expect_run(run_in(tmp, {"-lfn=+", "-out=long.lst", "C:one"}), 0, "");
    expect_run(run_in(tmp, {"-lfn=+", "-in=short.lst", "C:one"}), 6, "",
               "short.lst is a listing written with -lfn=-: it cannot be compared with -lfn=+\n");
    expect_run(run_in(tmp, {"-in=long.lst", "-lfn=-", "C:one"}), 6, "",
               "long.lst is a listing written with -lfn=+: it cannot be compared with -lfn=-\n");
}

}  // namespace
