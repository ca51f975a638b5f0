// The long-name report checked against two tools everyone trusts, on a
// generated tree of long mixed-case names: the files only in dir_1, only
// in dir_2 and changed (by time stamp and size) must be those that
// `rsync -rn -i --delete` would copy or delete, and the pairs whose
// contents differ those that `diff -rq` names, path for path.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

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
// dots, UTF-8, dot files, names that differ only in case.
std::string some_name(std::mt19937 &random, int k) {
    static const char *const words[] = {"Holiday", "photo", "IMG", "Report", "final", "draft", "my notes",
                                        "Übersicht", "data", "v2.1", "README", "node", "Backup copy", "x"};
    static const char *const endings[] = {".jpg", ".JPG", ".txt", ".tar.gz", ".md", "", ".json", ".Markdown"};
    std::string name = random() % 9 == 0 ? "." : "";
    name += words[random() % std::size(words)];
    name += random() % 2 ? "_" : " - ";
    name += words[random() % std::size(words)];
    name += " " + std::to_string(k);
    name += endings[random() % std::size(endings)];
    return name;
}

struct generated_trees {
    test::temp_dir tmp;
    generated_trees() {
        std::mt19937 random(20261220);
        const std::vector<std::string> dirs = {"", "Camera Roll/", "Camera Roll/2024 March/", ".config/",
                                               "src/Lib.d/", "Only In One/"};
        auto when = [&](int offset) {
            // Even seconds: the time stamps compared are those of DOS.
            return "2024-03-0" + std::to_string(1 + offset / 3600 % 8) + " 1" + std::to_string(offset / 600 % 10) +
                   ":" + std::to_string(10 + offset / 10 % 50) + ":" + std::to_string(10 + offset % 25 * 2);
        };
        for (int k = 0; k < 600; ++k) {
            const std::string dir = dirs[random() % dirs.size()];
            const std::string name = dir + some_name(random, k);
            const std::string text = "contents of " + std::to_string(k) + "\n";
            const int stamp = static_cast<int>(random() % 20000);
            const bool only_one = dir == "Only In One/";
            switch (only_one ? 0 : random() % 8) {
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
                // Only the file's own name: a directory only in dir_2 is
                // never walked, where rsync would delete it whole.
                std::string other = name;
                for (size_t i = dir.size(); i < other.size(); ++i)
                    if (other[i] >= 'a' && other[i] <= 'z') other[i] = static_cast<char>(other[i] - 'a' + 'A');
                test::make_file(tmp / ("one/" + name), text, when(stamp));
                test::make_file(tmp / ("two/" + other), text, when(stamp));
                break;
            }
            default:  // the same
                test::make_file(tmp / ("one/" + name), text, when(stamp));
                test::make_file(tmp / ("two/" + name), text, when(stamp));
                break;
            }
        }
        test::make_dir(tmp / "one");
        test::make_dir(tmp / "two");
    }
};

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
    for (std::string line : lines_of(r.out)) {
        for (char &c : line)
            if (c == '\\') c = '/';
        const std::string path = line.substr(15);
        if (line.rfind("only in dir_1  ", 0) == 0) sets.only_1.insert(path);
        else if (line.rfind("only in dir_2  ", 0) == 0) sets.only_2.insert(path);
        else if (line.rfind("changed        ", 0) == 0) sets.changed.insert(path);
        else ADD_FAILURE() << "unexpected line: " << line;
    }
    return sets;
}

TEST(RealData, LongNamesAgreeWithRsyncAndDiff) {
    const std::string rsync = on_path("rsync"), diff = on_path("diff");
    if (rsync.empty() || diff.empty()) GTEST_SKIP() << "rsync and diff are needed for this check";
    generated_trees trees;

    // rsync: ">f+++++++++ path" is copied (only in dir_1), ">f" with other
    // flags is updated (changed), "*deleting   path" only in dir_2;
    // directories end in "/".
    auto synced = test::run_program(rsync, {"-rn", "-i", "--delete", "one/", "two/"}, trees.tmp.path());
    ASSERT_EQ(synced.code, 0) << synced.err;
    report_sets expected;
    for (const std::string &line : lines_of(synced.out)) {
        if (line.size() < 13 || line.back() == '/') continue;
        const std::string path = line.substr(12);
        if (line.rfind(">f+++++++++ ", 0) == 0) expected.only_1.insert(path);
        else if (line.rfind(">f", 0) == 0) expected.changed.insert(path);
        else if (line.rfind("*deleting   ", 0) == 0) expected.only_2.insert(path);
    }
    const report_sets found = tralvik_sets(trees.tmp, {});
    EXPECT_EQ(found.only_1, expected.only_1);
    EXPECT_EQ(found.only_2, expected.only_2);
    EXPECT_EQ(found.changed, expected.changed);
    EXPECT_GT(expected.only_1.size(), 50u);
    EXPECT_GT(expected.only_2.size(), 50u);
    EXPECT_GT(expected.changed.size(), 50u);

    // diff -rq: "Files one/P and two/P differ".
    auto compared = test::run_program(diff, {"-rq", "one", "two"}, trees.tmp.path());
    ASSERT_EQ(compared.code, 1) << compared.err;
    paths differ;
    for (const std::string &line : lines_of(compared.out)) {
        if (line.rfind("Files one/", 0) != 0) continue;
        const size_t end = line.find(" and two/");
        ASSERT_NE(end, std::string::npos) << line;
        differ.insert(line.substr(10, end - 10));
    }
    const report_sets by_contents = tralvik_sets(trees.tmp, {"-cmp_time=-", "-cmp_size=-", "-cmp_dif=+"});
    EXPECT_EQ(by_contents.changed, differ);
    EXPECT_GT(differ.size(), 100u);
}

}  // namespace
