// The long-name report checked against two tools everyone trusts, on a
// generated pair of trees of long mixed-case names with every kind of
// difference: files and directories only on one side (empty ones, nested
// ones, whole subtrees only in dir_2), a file turned directory and back,
// names with a backslash or a tab, time stamps a second apart, other sizes
// and contents. The report must name the paths
// that `rsync -rn8 -i --delete` names, path for path, and every path that
// `diff -rq` names; by contents, those of `rsync -rnc8`.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "processes.h"
#include "tree_fixtures.h"

namespace {

using paths = std::set<std::string>;

std::string on_path(const std::string &program) {
    const char *path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return dir + "/" + program;
    return "";
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// Names as people and programs make them: mixed case, blanks, several
// dots, UTF-8, dot files, names that differ only in case, a backslash and
// a tab in a name.
std::string some_name(std::mt19937 &random, int k) {
    static const char *const words[] = {"Holiday", "photo", "IMG", "Report", "final", "draft", "my notes",
                                        "Übersicht", "data", "v2.1", "README", "node", "Backup copy", "x",
                                        "back\\slash", "tab\there"};
    static const char *const endings[] = {".jpg", ".JPG", ".txt", ".tar.gz", ".md", "", ".json", ".Markdown"};
    std::string name = random() % 9 == 0 ? "." : "";
    name += words[random() % std::size(words)];
    name += random() % 2 ? "_" : " - ";
    name += words[random() % std::size(words)];
    name += " " + std::to_string(k);
    name += endings[random() % std::size(endings)];
    return name;
}

// A name as the report shows it, decoded: \\\\, \\t, \\n and \\ with three
// octal digits.
std::string shown_name(const std::string &shown) {
    std::string name;
    for (size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] != '\\' || i + 1 == shown.size()) {
            name += shown[i];
        } else if (shown[i + 1] == 't' || shown[i + 1] == 'n' || shown[i + 1] == '\\') {
            name += shown[i + 1] == 't' ? '\t' : shown[i + 1] == 'n' ? '\n' : '\\';
            ++i;
        } else {
            name += static_cast<char>(std::stoi(shown.substr(i + 1, 3), nullptr, 8));
            i += 3;
        }
    }
    return name;
}

// rsync's form: a byte it will not print as "\\#" and three octal digits.
std::string rsync_name(const std::string &shown) {
    std::string name;
    for (size_t i = 0; i < shown.size(); ++i) {
        if (shown.compare(i, 2, "\\#") == 0 && i + 4 < shown.size()) {
            name += static_cast<char>(std::stoi(shown.substr(i + 2, 3), nullptr, 8));
            i += 4;
        } else {
            name += shown[i];
        }
    }
    return name;
}

struct generated_trees {
    test::temp_dir tmp;
    generated_trees() {
        std::mt19937 random(20261220);
        const std::vector<std::string> dirs = {"", "Camera Roll/", "Camera Roll/2024 March/", ".config/",
                                               "src/Lib.d/", "Only In One/"};
        // Even seconds, and with `odd` one more: long names compare time
        // stamps to the second.
        auto when = [&](int offset, int odd = 0) {
            return "2024-03-0" + std::to_string(1 + offset / 3600 % 8) + " 1" + std::to_string(offset / 600 % 10) +
                   ":" + std::to_string(10 + offset / 10 % 50) + ":" + std::to_string(10 + offset % 25 * 2 + odd);
        };
        for (int k = 0; k < 600; ++k) {
            const std::string dir = dirs[random() % dirs.size()];
            const std::string name = dir + some_name(random, k);
            const std::string text = "contents of " + std::to_string(k) + "\n";
            const int stamp = static_cast<int>(random() % 20000);
            const bool only_one = dir == "Only In One/";
            switch (only_one ? 0 : random() % 9) {
            case 0: test::make_file(tmp / ("one/" + name), text, when(stamp)); break;  // only in dir_1
            case 1: test::make_file(tmp / ("two/" + name), text, when(stamp)); break;  // only in dir_2
            case 2:  // the size differs
                test::make_file(tmp / ("one/" + name), text, when(stamp));
                test::make_file(tmp / ("two/" + name), text + "more\n", when(stamp));
                break;
            case 3:  // the time stamp differs
                test::make_file(tmp / ("one/" + name), text, when(stamp));
                test::make_file(tmp / ("two/" + name), text, when(stamp + 40));
                break;
            case 4:  // only the contents differ
                test::make_file(tmp / ("one/" + name), text, when(stamp));
                test::make_file(tmp / ("two/" + name), text.substr(0, text.size() - 2) + "X\n", when(stamp));
                break;
            case 5: {  // the same name in another case: two files
                std::string other = name;
                for (size_t i = dir.size(); i < other.size(); ++i)
                    if (other[i] >= 'a' && other[i] <= 'z') other[i] = static_cast<char>(other[i] - 'a' + 'A');
                test::make_file(tmp / ("one/" + name), text, when(stamp));
                test::make_file(tmp / ("two/" + other), text, when(stamp));
                break;
            }
            case 6:  // one second apart
                test::make_file(tmp / ("one/" + name), text, when(stamp));
                test::make_file(tmp / ("two/" + name), text, when(stamp, 1));
                break;
            default:  // the same
                test::make_file(tmp / ("one/" + name), text, when(stamp));
                test::make_file(tmp / ("two/" + name), text, when(stamp));
                break;
            }
        }
        // Directories: empty on one side or on both, a subtree only in
        // dir_2, one whose name differs in case only, a file turned
        // directory and a directory turned file.
        for (const char *empty : {"one/Empty One", "two/Empty Two", "one/Both Empty", "two/Both Empty",
                                  "two/Only In Two/deep/er/empty", "one/src/Lib.d/.cache"})
            test::make_dir(tmp / empty);
        test::make_file(tmp / "two/Only In Two/notes.txt", "two\n", when(7));
        test::make_file(tmp / "two/Only In Two/deep/er/x.md", "two\n", when(9));
        test::make_file(tmp / "one/Camera Roll/Mixed Case/a.jpg", "a\n", when(11));
        test::make_file(tmp / "two/Camera Roll/mixed case/a.jpg", "a\n", when(11));
        test::make_file(tmp / "one/Turned", "a file\n", when(13));
        test::make_file(tmp / "two/Turned/inside.txt", "now a directory\n", when(13));
        test::make_file(tmp / "one/Turned Back/inside.txt", "a directory\n", when(15));
        test::make_file(tmp / "two/Turned Back", "now a file\n", when(15));
        test::make_dir(tmp / "one");
        test::make_dir(tmp / "two");
    }
};

// A path without the final "/" that marks a directory.
std::string bare(std::string path) {
    if (!path.empty() && path.back() == '/') path.pop_back();
    return path;
}

paths bare_union(std::initializer_list<const paths *> sets) {
    paths all;
    for (const paths *set : sets)
        for (const std::string &path : *set) all.insert(bare(path));
    return all;
}

// rsync's lines: ">f+++++++++ path" and "cd+++++++++ path/" are made
// (only in dir_1), ">f" with other flags is updated (changed),
// "*deleting   path" is deleted (only in dir_2). Where a file and a
// directory meet, rsync names only dir_1's: what it deletes to make
// room goes unsaid.
struct rsync_sets {
    paths made, changed, deleted;
};

rsync_sets rsync_run(const std::string &rsync, const std::string &options, const test::temp_dir &tmp) {
    auto synced = test::run_program(rsync, {options, "-i", "--delete", "one/", "two/"}, tmp.path());
    EXPECT_EQ(synced.code, 0) << synced.err;
    rsync_sets sets;
    for (const std::string &line : lines_of(synced.out)) {
        if (line.size() < 13) continue;
        const std::string path = rsync_name(line.substr(12));
        if (line.rfind(">f+++++++++ ", 0) == 0 || line.rfind("cd+++++++++ ", 0) == 0) sets.made.insert(path);
        else if (line.rfind(">f", 0) == 0) sets.changed.insert(path);
        else if (line.rfind("*deleting   ", 0) == 0) sets.deleted.insert(path);
        else ADD_FAILURE() << "unexpected rsync line: " << line;
    }
    return sets;
}

// The three sets of the long mode's report.
struct report_sets {
    paths only_1, only_2, changed;
};

report_sets tralvik_sets(const test::temp_dir &tmp, const std::vector<std::string> &options) {
    std::vector<std::string> arguments = {"-=long"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.insert(arguments.end(), {"C:one", "C:two"});
    auto r = test::run_tralvik(arguments, tmp.path());
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    report_sets sets;
    for (const std::string &line : lines_of(r.out)) {
        const std::string path = shown_name(line.substr(15));
        if (line.rfind("only in dir_1  ", 0) == 0) sets.only_1.insert(path);
        else if (line.rfind("only in dir_2  ", 0) == 0) sets.only_2.insert(path);
        else if (line.rfind("changed        ", 0) == 0) sets.changed.insert(path);
        else ADD_FAILURE() << "unexpected line: " << line;
    }
    return sets;
}

void expect_as_rsync(const report_sets &found, const rsync_sets &expected) {
    EXPECT_EQ(found.only_1, expected.made);
    EXPECT_EQ(found.changed, expected.changed);
    // Everything rsync deletes, and beyond it only what a file or a
    // directory of dir_1 stands in the place of.
    for (const std::string &path : expected.deleted) EXPECT_TRUE(found.only_2.count(path)) << path;
    EXPECT_EQ(bare_union({&found.only_1, &found.only_2, &found.changed}),
              bare_union({&expected.made, &expected.deleted, &expected.changed}));
}

TEST(RealData, LongNamesAgreeWithRsyncAndDiff) {
    const std::string rsync = on_path("rsync"), diff = on_path("diff");
    if (rsync.empty() || diff.empty()) GTEST_SKIP() << "rsync and diff are needed for this check";
    generated_trees trees;

    const rsync_sets expected = rsync_run(rsync, "-rn8", trees.tmp);
    const report_sets found = tralvik_sets(trees.tmp, {});
    expect_as_rsync(found, expected);
    EXPECT_GT(expected.made.size(), 50u);
    EXPECT_GT(expected.deleted.size(), 50u);
    EXPECT_GT(expected.changed.size(), 50u);
    // The names with a backslash and a tab are among them.
    int odd_names = 0;
    for (const std::string &path : bare_union({&found.only_1, &found.only_2, &found.changed}))
        odd_names += path.find('\\') != std::string::npos || path.find('\t') != std::string::npos;
    EXPECT_GT(odd_names, 10);
    for (const char *path : {"Empty One/", "Turned", "Turned Back/", "Camera Roll/Mixed Case/"})
        EXPECT_TRUE(found.only_1.count(path)) << path;
    for (const char *path : {"Empty Two/", "Only In Two/deep/er/empty/", "Turned/", "Turned/inside.txt",
                             "Turned Back", "Camera Roll/mixed case/a.jpg"})
        EXPECT_TRUE(found.only_2.count(path)) << path;

    // diff -rq: "Files one/P and two/P differ", "Only in one/D: N", and
    // "File one/P is a ... while file two/P is a ...": every path it names
    // is in the report.
    auto compared = test::run_program(diff, {"-rq", "one", "two"}, trees.tmp.path());
    ASSERT_EQ(compared.code, 1) << compared.err;
    paths differ, named;
    for (const std::string &line : lines_of(compared.out)) {
        if (line.rfind("Only in ", 0) == 0) {
            const size_t colon = line.find(": ");
            ASSERT_NE(colon, std::string::npos) << line;
            std::string dir = line.substr(8, colon - 8);
            dir = dir.size() > 4 ? dir.substr(4) + "/" : "";
            named.insert(dir + line.substr(colon + 2));
            continue;
        }
        const bool files = line.rfind("Files one/", 0) == 0;
        ASSERT_TRUE(files || line.rfind("File one/", 0) == 0) << line;
        const size_t start = files ? 10 : 9;
        const size_t end = line.find(files ? " and two/" : " is a ");
        ASSERT_NE(end, std::string::npos) << line;
        (files ? differ : named).insert(line.substr(start, end - start));
    }
    const paths reported = bare_union({&found.only_1, &found.only_2, &found.changed});
    for (const std::string &path : named) EXPECT_TRUE(reported.count(path)) << path;
    const report_sets by_contents = tralvik_sets(trees.tmp, {"-cmp_time=-", "-cmp_size=-", "-cmp_dif=+"});
    EXPECT_EQ(by_contents.changed, differ);
    EXPECT_GT(differ.size(), 100u);

    // rsync -c goes by contents and sizes, not by time stamps.
    expect_as_rsync(tralvik_sets(trees.tmp, {"-cmp_time=-", "-cmp_dif=+"}), rsync_run(rsync, "-rnc8", trees.tmp));
}

// Names of every kind of byte, NFC/NFD twins, dates before 1980 and after
// 2107 and changes of one second: the long mode still names exactly what
// rsync and diff name, nfc pairs the twins, and a listing checks unchanged
// in another time zone.
struct odd_trees {
    test::temp_dir tmp;
    std::vector<std::pair<std::string, std::string>> twins;  // NFC in one, NFD in two
    odd_trees() {
        std::mt19937 random(20270102);
        const std::vector<std::string> kinds = {"back\\slash", "line\nfeed", "tab\there", " leading blank",
                                                "trailing blank ", "bad \xff\xfe utf", "esc\x1b" "ape",
                                                "plain", "\xc3\xbc" "ml\xc3\xa4ut"};
        const std::vector<std::string> dirs = {"", "sub dir/", "back\\slash dir/", "line\nfeed dir/"};
        const std::vector<std::string> years = {"1970-01-01 00:00:", "1975-06-15 12:30:", "1979-12-31 23:59:",
                                                "2024-03-01 10:00:", "2108-01-01 00:00:", "2200-07-04 04:04:"};
        auto when = [&](int stamp, int odd = 0) {
            const int second = 10 + stamp % 20 * 2 + odd;
            return years[static_cast<size_t>(stamp) % years.size()] + std::to_string(second);
        };
        for (int k = 0; k < 300; ++k) {
            const std::string name = dirs[random() % dirs.size()] + kinds[random() % kinds.size()] + " " +
                                     std::to_string(k);
            const std::string text = "contents of " + std::to_string(k) + "\n";
            const int stamp = static_cast<int>(random() % 1000);
            switch (random() % 7) {
            case 0: test::make_file(tmp / ("one/" + name), text, when(stamp)); break;
            case 1: test::make_file(tmp / ("two/" + name), text, when(stamp)); break;
            case 2:
                test::make_file(tmp / ("one/" + name), text, when(stamp));
                test::make_file(tmp / ("two/" + name), text + "more\n", when(stamp));
                break;
            case 3:  // one second apart
                test::make_file(tmp / ("one/" + name), text, when(stamp));
                test::make_file(tmp / ("two/" + name), text, when(stamp, 1));
                break;
            case 4:  // only the contents differ
                test::make_file(tmp / ("one/" + name), text, when(stamp));
                test::make_file(tmp / ("two/" + name), text.substr(0, text.size() - 2) + "X\n", when(stamp));
                break;
            default:
                test::make_file(tmp / ("one/" + name), text, when(stamp));
                test::make_file(tmp / ("two/" + name), text, when(stamp));
                break;
            }
        }
        // The same file as Linux and macOS name it: "café", "Ärger".
        for (const auto &[nfc, nfd] : {std::pair<std::string, std::string>{"caf\xc3\xa9", "cafe\xcc\x81"},
                                       {"\xc3\x84rger.txt", "A\xcc\x88rger.txt"}}) {
            test::make_file(tmp / ("one/sub dir/" + nfc), "same\n", "2024-03-01 10:00:00");
            test::make_file(tmp / ("two/sub dir/" + nfd), "same\n", "2024-03-01 10:00:00");
            twins.emplace_back("sub dir/" + nfc, "sub dir/" + nfd);
        }
        test::make_dir(tmp / "one");
        test::make_dir(tmp / "two");
    }
};

TEST(RealData, NamesOfAnyByteAndTimesOfAnyYearAgreeWithRsyncAndDiff) {
    const std::string rsync = on_path("rsync"), diff = on_path("diff"), env = on_path("env");
    if (rsync.empty() || diff.empty() || env.empty()) GTEST_SKIP() << "rsync, diff and env are needed for this check";
    odd_trees trees;

    const rsync_sets expected = rsync_run(rsync, "-rn8", trees.tmp);
    expect_as_rsync(tralvik_sets(trees.tmp, {}), expected);
    EXPECT_GT(expected.changed.size(), 40u);
    int odd_names = 0;
    for (const std::string &path : expected.changed)
        odd_names += path.find_first_of("\\\n\t\x1b\xff") != std::string::npos || path[0] == ' ' ||
                     path.find(" /") != std::string::npos;
    EXPECT_GT(odd_names, 10);

    // With nfc the twins are one pair, the same: nothing is said of them.
    rsync_sets paired = expected;
    for (const auto &[nfc, nfd] : trees.twins) {
        EXPECT_EQ(paired.made.erase(nfc), 1u) << nfc;
        EXPECT_EQ(paired.deleted.erase(nfd), 1u) << nfd;
    }
    expect_as_rsync(tralvik_sets(trees.tmp, {"-nfc=+"}), paired);

    // diff -rq names the pairs of other contents: each such line is there,
    // and no other (a name with a line feed breaks a line of diff's, so
    // the lines are looked for, not split).
    auto compared = test::run_program(diff, {"-rq", "one", "two"}, trees.tmp.path());
    ASSERT_EQ(compared.code, 1) << compared.err;
    const report_sets by_contents = tralvik_sets(trees.tmp, {"-cmp_time=-", "-cmp_size=-", "-cmp_dif=+"});
    size_t differ = 0;
    for (size_t at = compared.out.find("Files one/"); at != std::string::npos; at = compared.out.find("Files one/", at + 1))
        ++differ;
    EXPECT_EQ(by_contents.changed.size(), differ);
    for (const std::string &path : by_contents.changed)
        EXPECT_NE(compared.out.find("Files one/" + path + " and two/" + path + " differ\n"), std::string::npos) << path;
    EXPECT_GT(differ, 40u);

    // A listing made in one time zone checks unchanged in another.
    auto listed = test::run_tralvik({"-lfn=+", "-out=one.lst", "C:one"}, trees.tmp.path());
    ASSERT_EQ(listed.code, 0) << listed.err;
    for (const char *zone : {"TZ=UTC", "TZ=Asia/Tokyo", "TZ=America/New_York"}) {
        auto checked = test::run_program(env, {zone, TRALVIK_BINARY, "-in=one.lst", "C:one"}, trees.tmp.path());
        EXPECT_EQ(checked.err, "") << zone;
        EXPECT_EQ(checked.code, 64) << zone << checked.out;
        EXPECT_EQ(lines_of(checked.out).size(), 3u) << zone << checked.out;
    }
}

}  // namespace
