// DOS paths and the directory search on small trees in a temporary
// directory: attribute rules, "." and "..", path resolution, the listing
// cache and its cost, link loops and unreadable directories.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform.h"
#include "platform/dos/listing_cache.h"
#include "platform/hosts/host.h"
#include "posix_shim.h"
#include "tree_fixtures.h"

namespace {

// The DOS form of a host path: drive C: and backslashes.
std::string dos(const std::string &host) {
    std::string path = "C:" + host;
    for (char &c : path)
        if (c == '/') c = '\\';
    return path;
}

std::string base_name(const std::string &path) { return path.substr(path.rfind('/') + 1); }
std::string parent_of(const std::string &path) { return path.substr(0, path.rfind('/')); }

struct found {
    uint8_t attributes;
    uint16_t date, time;
    int64_t size;
};

std::vector<std::pair<std::string, found>> search(const std::string &pattern, unsigned mask) {
    std::vector<std::pair<std::string, found>> results;
    find_record rec;
    for (bool ok = find_first(pattern.c_str(), mask, rec); ok; ok = find_next(rec))
        results.push_back({rec.name, found{rec.attributes, rec.date, rec.time, rec.size}});
    return results;
}

std::map<std::string, found> by_name(const std::vector<std::pair<std::string, found>> &results) {
    return std::map<std::string, found>(results.begin(), results.end());
}

// Everything a binary stream gives, read in blocks as the content
// comparison reads; "<error>" when the stream reports one.
std::string read_all(FILE *f) {
    std::string all;
    std::vector<char> block(16384);
    for (;;) {
        size_t n = read_block(block.data(), block.size(), f);
        all.append(block.data(), n);
        if (n < block.size()) break;
    }
    if (read_block(block.data(), block.size(), f) != 0) all += "<more after the end>";
    if (ferror(f)) all += "<error>";
    return all;
}

// The contents of a file opened by DOS path in binary mode; "<none>" when
// it does not open.
std::string contents_of(const std::string &dos_path) {
    FILE *f = dos_open(dos_path.c_str(), "rb");
    if (!f) return "<none>";
    std::string all = read_all(f);
    fclose(f);
    return all;
}

// DOS words of a UTC time, worked out without the host layer.
void utc_words(long long seconds, uint16_t &date, uint16_t &time) {
    time_t t = static_cast<time_t>(seconds);
    struct tm tm {};
    gmtime_r(&t, &tm);
    date = static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

// Runs in the temporary directory; the cached working directory is
// forgotten both ways, as the program itself never changes it.
class in_directory {
public:
    explicit in_directory(const std::string &path) {
        char buf[4096];
        old_ = getcwd(buf, sizeof buf) ? buf : "/";
        if (chdir(path.c_str()) != 0) ADD_FAILURE() << "chdir " << path;
        reset_platform();
    }
    ~in_directory() {
        if (chdir(old_.c_str()) != 0) ADD_FAILURE() << "chdir back";
        reset_platform();
    }

private:
    std::string old_;
};

class Dirs : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        reset_platform();
    }
    void TearDown() override { reset_platform(); }
    test::temp_dir tmp;
};

TEST_F(Dirs, AttributeRules) {
    const std::string d = tmp / "d";
    test::make_file(d + "/file.txt", "abc", "2020-01-02 03:04:06");
    test::make_file(d + "/ro.txt", "12345", "2021-06-07 08:09:10");
    chmod((d + "/ro.txt").c_str(), 0444);
    test::make_dir(d + "/Sub", "2019-05-06 07:08:10");
    test::make_file(d + "/.hidden", "x");
    test::make_dir(d + "/.hdir");
    ASSERT_EQ(mkfifo((d + "/fifo").c_str(), 0644), 0);
    ASSERT_EQ(symlink("nowhere", (d + "/dangling").c_str()), 0);
    ASSERT_EQ(symlink("file.txt", (d + "/tolink").c_str()), 0);
    ASSERT_EQ(symlink("Sub", (d + "/dirlink").c_str()), 0);
    test::set_time(d, "2022-02-03 04:05:06");
    test::set_time(tmp.path(), "2000-03-04 05:06:08");

    uint16_t date, time;
    auto files = search(dos(d) + "\\*.*", attr_archive);
    auto same_as_zero = search(dos(d) + "\\*.*", 0);
    auto all = search(dos(d) + "\\*.*", attr_directory | attr_archive);

    // Files only: a link counts as its target; hidden and system never.
    std::map<std::string, found> f = by_name(files);
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f.count("FILE.TXT") + f.count("RO.TXT") + f.count("TOLINK"), 3u);
    EXPECT_EQ(f["FILE.TXT"].attributes, attr_archive);
    EXPECT_EQ(f["RO.TXT"].attributes, attr_archive | attr_read_only);
    EXPECT_EQ(f["TOLINK"].size, 3);
    EXPECT_EQ(f["RO.TXT"].size, 5);
    utc_words(test::utc("2020-01-02 03:04:06"), date, time);
    EXPECT_EQ(f["FILE.TXT"].date, date);
    EXPECT_EQ(f["FILE.TXT"].time, time);
    EXPECT_EQ(f["TOLINK"].date, date);
    EXPECT_EQ(by_name(same_as_zero).size(), 3u);

    // With directories: "." and ".." first, then the rest in any order.
    ASSERT_EQ(all.size(), 7u);
    EXPECT_EQ(all[0].first, ".");
    EXPECT_EQ(all[1].first, "..");
    EXPECT_EQ(all[0].second.attributes, attr_directory);
    EXPECT_EQ(all[1].second.attributes, attr_directory);
    utc_words(test::utc("2022-02-03 04:05:06"), date, time);
    EXPECT_EQ(all[0].second.date, date);
    EXPECT_EQ(all[0].second.time, time);
    utc_words(test::utc("2000-03-04 05:06:08"), date, time);
    EXPECT_EQ(all[1].second.date, date);
    EXPECT_EQ(all[1].second.time, time);
    std::map<std::string, found> a = by_name(all);
    EXPECT_EQ(a["SUB"].attributes, attr_directory);
    EXPECT_EQ(a["DIRLINK"].attributes, attr_directory);
    utc_words(test::utc("2019-05-06 07:08:10"), date, time);
    EXPECT_EQ(a["SUB"].date, date);
    EXPECT_EQ(a["SUB"].time, time);
    for (const char *never : {"FIFO", "DANGLING"}) EXPECT_EQ(a.count(never), 0u) << never;
}

TEST_F(Dirs, PatternIsUpperCasedAndMatchedAgainstShortNames) {
    test::make_file(tmp / "ref.dat", "");
    test::make_file(tmp / "other.txt", "");
    test::make_file(tmp / "long name.dat", "");
    auto dat = by_name(search(dos(tmp.path()) + "\\*.dat", attr_archive));
    EXPECT_EQ(dat.size(), 2u);
    EXPECT_EQ(dat.count("REF.DAT"), 1u);
    EXPECT_EQ(search(dos(tmp.path()) + "\\ref.dat", 0).size(), 1u);
    // A name without wildcards finds the file by its host name too, and
    // gives it under its 8.3 name.
    auto long_name = search(dos(tmp.path()) + "\\long name.dat", 0);
    ASSERT_EQ(long_name.size(), 1u);
    EXPECT_EQ(long_name[0].first.substr(0, 4), "LON~");
    EXPECT_EQ(search(dos(tmp.path()) + "\\LONG NAME.DAT", 0).size(), 1u);
    EXPECT_TRUE(search(dos(tmp.path()) + "\\long*.dat", 0).empty());  // wildcards see 8.3 names only
    {
        in_directory here(tmp.path());
        auto one = search("ref.dat", 0);  // a host path relative to the working directory
        ASSERT_EQ(one.size(), 1u);
        EXPECT_EQ(one[0].first, "REF.DAT");
    }
    EXPECT_TRUE(search(dos(tmp.path()) + "\\NOPE\\*.*", 0x30).empty());
}

TEST_F(Dirs, ResolvesDosPaths) {
    test::make_file(tmp / "sub/readme.txt", "");
    test::make_file(tmp / "sub/MixedCase.txt", "");
    test::make_file(tmp / "sub/deep/x.c", "");
    test::make_file(tmp / "my long dir/f.txt", "");
    test::make_file(tmp / "sjis/\x83\x5C.txt", "");

    char mixed[13], long_dir[13], top[13];
    ASSERT_TRUE(dos_name_of((dos(tmp.path()) + "\\sub\\MixedCase.txt").c_str(), mixed));
    ASSERT_TRUE(dos_name_of((dos(tmp.path()) + "\\my long dir").c_str(), long_dir));
    ASSERT_TRUE(dos_name_of(dos(tmp.path()).c_str(), top));
    EXPECT_EQ(std::string(mixed).substr(0, 4), "MIX~");
    EXPECT_EQ(std::string(long_dir).substr(0, 4), "MYL~");
    // The name with a backslash byte is reached only through its 8.3 name.
    std::string sjis;
    for (const auto &[name, rec] : search(dos(tmp.path()) + "\\SJIS\\*.*", 0)) sjis = name;
    ASSERT_EQ(sjis.substr(0, 2), "_~");

    const std::string d = dos(tmp.path());
    struct path_case {
        std::string dos_path;
        const char *host;  // relative to tmp; null: does not resolve
    } const cases[] = {
        {d + "\\SUB\\README.TXT", "sub/readme.txt"},
        {d + "\\sub\\readme.txt", "sub/readme.txt"},
        {d + "\\Sub\\ReadMe.Txt", "sub/readme.txt"},
        {"c:" + tmp.path() + "/sub/mixedcase.TXT", "sub/MixedCase.txt"},  // "/" and case
        {"D:" + tmp.path() + "\\SUB\\" + mixed, "sub/MixedCase.txt"},
        {d + "\\" + long_dir + "\\F.TXT", "my long dir/f.txt"},
        {dos(parent_of(tmp.path())) + "\\" + top + "\\SUB\\DEEP\\X.C", "sub/deep/x.c"},
        {d + "\\SUB\\.\\DEEP\\..\\README.TXT", "sub/readme.txt"},
        {d + "\\SUB\\DEEP\\", "sub/deep"},
        {d + "\\SJIS\\" + sjis, "sjis/\x83\x5C.txt"},
        {tmp.path() + "/sub/readme.txt", "sub/readme.txt"},  // a host path
        {d + "\\SUB\\NOPE.TXT", nullptr},
        {d + "\\NOPE\\README.TXT", nullptr},
        {d + "\\SUB\\README.TXT\\X", nullptr},
    };
    for (const path_case &c : cases) {
        std::string host;
        bool ok = host_path(c.dos_path.c_str(), host);
        if (!c.host) {
            EXPECT_FALSE(ok) << c.dos_path << " -> " << host;
        } else {
            EXPECT_TRUE(ok) << c.dos_path;
            std::string want = tmp / c.host;
            if (want.back() == '/') want.pop_back();
            EXPECT_EQ(host, want) << c.dos_path;
        }
    }
}

TEST_F(Dirs, ResolvesPathsRelativeToTheWorkingDirectory) {
    test::make_file(tmp / "sub/readme.txt", "");
    in_directory here(tmp.path());
    const std::string name = base_name(tmp.path());
    struct path_case {
        std::string dos_path;
        bool for_create;
        std::string host;  // empty: does not resolve
    } const cases[] = {
        {"C:SUB\\README.TXT", false, "./sub/readme.txt"},
        {"C:.\\SUB", false, "./sub"},
        {"C:.", false, "."},
        {"C:", false, "."},
        {"sub/readme.txt", false, "./sub/readme.txt"},
        {"C:..\\" + name + "\\SUB", false, "../" + name + "/sub"},
        {"C:SUB\\NEW.TXT", true, "./sub/NEW.TXT"},
        {"C:SUB\\NEW.TXT", false, ""},
        {"C:NOPE\\NEW.TXT", true, ""},
        {"out.txt", true, "./out.txt"},
    };
    for (const path_case &c : cases) {
        std::string host;
        bool ok = host_path(c.dos_path.c_str(), host, c.for_create);
        EXPECT_EQ(ok, !c.host.empty()) << c.dos_path;
        if (ok) {
            EXPECT_EQ(host, c.host) << c.dos_path;
        }
    }
}

TEST_F(Dirs, FileWrittenDuringTheRunIsFoundAfterwards) {
    test::make_file(tmp / "sub/old.txt", "");
    const std::string sub = dos(tmp.path()) + "\\SUB\\";
    struct write_case {
        const char *mode;
        const char *name;
    } const cases[] = {{"w", "made by w.txt"}, {"a", "made by a.txt"}, {"w+", "made by w plus.txt"}};
    for (const write_case &c : cases) {
        size_t before = search(sub + "*.*", 0).size();  // the listing is cached now
        FILE *f = dos_open((sub + c.name).c_str(), c.mode);
        ASSERT_NE(f, nullptr) << c.mode;
        fputs("text", f);
        fclose(f);
        auto after = by_name(search(sub + "*.*", 0));
        EXPECT_EQ(after.size(), before + 1) << c.mode;
        char name[13];
        ASSERT_TRUE(dos_name_of((sub + c.name).c_str(), name)) << c.mode;
        ASSERT_EQ(after.count(name), 1u) << c.mode;
        EXPECT_EQ(after[name].size, 4) << c.mode;
        FILE *r = dos_open((sub + name).c_str(), "rb");
        ASSERT_NE(r, nullptr) << c.mode;
        fclose(r);
    }
    EXPECT_EQ(dos_open((sub + "NOPE.TXT").c_str(), "r"), nullptr);
}

TEST_F(Dirs, DirectoryNeverOpensAsAFile) {
    test::make_file(tmp / "sub/f.txt", "f");
    ASSERT_EQ(symlink("sub", (tmp / "link").c_str()), 0);
    const std::string d = dos(tmp.path());
    for (int warm = 0; warm < 2; ++warm) {
        // Cold, then with the directories listed and recently used.
        if (warm) {
            search(d + "\\*.*", 0x30);
            search(d + "\\SUB\\*.*", 0x30);
            EXPECT_EQ(contents_of(d + "\\SUB\\F.TXT"), "f");
        }
        const std::string dirs[] = {d + "\\SUB", d + "\\sub\\", d + "\\SUB\\.", d + "\\SUB\\..", d + "\\LINK", d};
        for (const std::string &path : dirs)
            for (const char *mode : {"r", "rb", "w", "a", "w+"})
                EXPECT_EQ(dos_open(path.c_str(), mode), nullptr) << path << " " << mode;
    }
    in_directory here(tmp.path());
    EXPECT_EQ(dos_open(".", "r"), nullptr);
    EXPECT_EQ(dos_open("sub", "r"), nullptr);
    EXPECT_EQ(contents_of("sub/f.txt"), "f");
}

TEST_F(Dirs, ExcludedFileIsNeverReturned) {
    test::make_file(tmp / "d/own.lst", "listing");
    test::make_file(tmp / "d/a.txt", "");
    test::make_file(tmp / "e/own.lst", "another file of that name");
    ASSERT_EQ(link((tmp / "d/own.lst").c_str(), (tmp / "e/hard.lst").c_str()), 0);
    ASSERT_EQ(symlink("../d/own.lst", (tmp / "e/soft.lst").c_str()), 0);
    const std::string d = dos(tmp.path()) + "\\D\\", e = dos(tmp.path()) + "\\E\\";
    auto names = [](const std::string &pattern, unsigned mask) {
        std::vector<std::string> all;
        for (const auto &[name, rec] : search(pattern, mask)) all.push_back(name);
        std::sort(all.begin(), all.end());
        return all;
    };
    using list = std::vector<std::string>;
    search(d + "*.*", 0);  // listed before, so the cache holds it
    FILE *own = dos_open((e + "..\\d\\own.lst").c_str(), "r");
    ASSERT_NE(own, nullptr);
    exclude_from_search(own);
    exclude_from_search(own);  // once is enough
    FILE *memory = fmemopen(nullptr, 16, "w+");  // no host file: nothing to leave out
    exclude_from_search(memory);
    exclude_from_search(nullptr);
    // A report made by "w" is left out too, although the write drops the
    // cached listings and its name is new.
    FILE *report = dos_open((d + "report.txt").c_str(), "w");
    ASSERT_NE(report, nullptr);
    exclude_from_search(report);
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(names(d + "*.*", 0x30), (list{".", "..", "A.TXT"}));
        EXPECT_EQ(names(e + "*.*", 0x20), (list{"OWN.LST"}));
        EXPECT_EQ(names(d + "OWN.*", 0), list{});
        EXPECT_EQ(names(d + "REP?RT.TXT", 0), list{});
        // A lookup of one name, as for org_file, still finds them.
        EXPECT_EQ(names(d + "own.lst", 0), list{"OWN.LST"});
        EXPECT_EQ(names(d + "REPORT.TXT", 0), list{"REPORT.TXT"});
    }
    reset_platform();
    EXPECT_EQ(names(d + "*.*", 0x20), (list{"A.TXT", "OWN.LST", "REPORT.TXT"}));
    fclose(own);
    fclose(memory);
    fclose(report);
}

// A chain of directories with names of 250 bytes: from the 17th level on
// the host path is longer than PATH_MAX (4096), the 8.3 path is short.
// Removed bottom up, since no path names the deep levels.
struct long_chain {
    const std::string name = std::string(250, 'n');
    std::vector<int> dirs;
    long_chain(const std::string &at, int levels) : dirs{open(at.c_str(), O_RDONLY | O_DIRECTORY)} {
        for (int i = 0; i < levels && dirs.back() >= 0; ++i) {
            mkdirat(dirs.back(), name.c_str(), 0755);
            dirs.push_back(openat(dirs.back(), name.c_str(), O_RDONLY | O_DIRECTORY));
        }
    }
    ~long_chain() {
        for (size_t i = dirs.size() - 1; i >= 1; --i) {
            for (const char *file : {"deep.txt", "made.txt"}) unlinkat(dirs[i], file, 0);
            if (dirs[i] >= 0) close(dirs[i]);
            unlinkat(dirs[i - 1], name.c_str(), AT_REMOVEDIR);
        }
        if (dirs[0] >= 0) close(dirs[0]);
    }
};

TEST_F(Dirs, HostPathsLongerThanPathMax) {
    const int levels = 20;
    long_chain chain(tmp.path(), levels);
    ASSERT_EQ(chain.dirs.size(), static_cast<size_t>(levels) + 1);
    ASSERT_GE(chain.dirs.back(), 0);
    const std::string level = dos_names({chain.name})[0];
    int fd = openat(chain.dirs.back(), "deep.txt", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "deep", 4), 4);
    close(fd);
    std::string deep = dos(tmp.path());
    for (int i = 0; i < levels; ++i) deep += "\\" + level;
    deep += "\\";

    auto listed = by_name(search(deep + "*.*", 0x30));
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed["DEEP.TXT"].size, 4);
    EXPECT_EQ(contents_of(deep + "DEEP.TXT"), "deep");
    std::string host;
    ASSERT_TRUE(host_path((deep + "deep.txt").c_str(), host));
    EXPECT_GT(host.size(), 5000u);
    EXPECT_EQ(host.substr(host.size() - 9), "/deep.txt");
    char name[13];
    ASSERT_TRUE(dos_name_of((deep + "DEEP.TXT").c_str(), name));
    EXPECT_STREQ(name, "DEEP.TXT");
    // Files are made there and found by the next search; ".." goes up.
    for (const char *mode : {"w", "a"}) {
        FILE *f = dos_open((deep + "made.txt").c_str(), mode);
        ASSERT_NE(f, nullptr) << mode;
        fputs("made", f);
        fclose(f);
    }
    EXPECT_EQ(contents_of(deep + "MADE.TXT"), "mademade");
    EXPECT_EQ(by_name(search(deep + "*.TXT", 0)).size(), 2u);
    EXPECT_EQ(by_name(search(deep + "..\\*.*", 0x30)).count(level), 1u);
    reset_platform();
    EXPECT_EQ(contents_of(deep + "made.txt"), "mademade");
}

TEST_F(Dirs, PathsInARecentDirectoryResolveAsAFreshLookup) {
    // Names that take every step of the lookup: an exact name that is
    // also the 8.3 name of another, case variants, a name too long to be
    // an 8.3 name, and a literal name equal to a mangled one.
    const std::string literal = dos_names({"my long file.text"})[0];
    const std::string d = tmp / "d";
    for (const char *name : {"README.TXT", "readme.txt", "MixedCase.txt", "my long file.text", "a.txt", "b.txt",
                             "c.txt", "sub/f.txt"})
        test::make_file(d + "/" + name, std::string("contents of ") + name);
    test::make_file(d + "/" + literal, "the literal one");
    const std::string dd = dos(d) + "\\";
    char long_name[13];
    ASSERT_TRUE(dos_name_of((dd + "my long file.text").c_str(), long_name));
    ASSERT_NE(literal, long_name);  // the literal name keeps its own

    const std::vector<std::string> paths = {
        dd + "README.TXT", dd + "readme.txt", dd + "ReadMe.Txt", dd + "MIXEDCASE.TXT", dd + "mixedcase.txt",
        dd + literal, dd + long_name, dd + "my long file.text", dd + "A.TXT", dd + "C.TXT", dd + "B.TXT",
        dd + "NOPE.TXT", dd + "SUB", dd + "SUB\\F.TXT", "c:" + d + "/b.txt", dd + "SUB\\..\\A.TXT",
    };
    struct answer {
        bool ok;
        std::string host, contents;
    };
    auto ask = [](const std::string &path) {
        answer a;
        a.ok = host_path(path.c_str(), a.host);
        a.contents = contents_of(path);
        return a;
    };
    std::vector<answer> fresh;
    for (const std::string &path : paths) {
        reset_platform();
        fresh.push_back(ask(path));
    }
    EXPECT_EQ(fresh[0].contents, "contents of README.TXT");
    EXPECT_EQ(fresh[1].contents, "contents of readme.txt");
    EXPECT_EQ(fresh[5].contents, "the literal one");
    EXPECT_EQ(fresh[6].contents, "contents of my long file.text");
    EXPECT_FALSE(fresh[11].ok);

    // Warm: the directory listed and every path asked in turn, forwards
    // and backwards, so that each is answered from the recent directory.
    reset_platform();
    search(dd + "*.*", 0x30);
    for (int round = 0; round < 4; ++round) {
        for (size_t k = 0; k < paths.size(); ++k) {
            size_t i = round % 2 ? paths.size() - 1 - k : k;
            answer warm = ask(paths[i]);
            EXPECT_EQ(warm.ok, fresh[i].ok) << paths[i];
            EXPECT_EQ(warm.host, fresh[i].host) << paths[i];
            EXPECT_EQ(warm.contents, fresh[i].contents) << paths[i];
        }
    }
}

TEST_F(Dirs, PathsRelativeToTheWorkingDirectoryRepeat) {
    test::make_file(tmp / "f.txt", "top");
    test::make_file(tmp / "sub/g.txt", "below");
    in_directory here(tmp.path());
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(contents_of("C:F.TXT"), "top");
        EXPECT_EQ(contents_of("f.txt"), "top");
        EXPECT_EQ(contents_of("C:SUB\\G.TXT"), "below");
        EXPECT_EQ(contents_of("C:" + tmp.path() + "\\F.TXT"), "top");
        EXPECT_EQ(contents_of("C:G.TXT"), "<none>");
    }
}

TEST_F(Dirs, WriteDropsRecentDirectories) {
    test::make_file(tmp / "sub/readme.txt", "lower");
    const std::string sub = dos(tmp.path()) + "\\SUB\\";
    EXPECT_EQ(contents_of(sub + "README.TXT"), "lower");
    EXPECT_EQ(contents_of(sub + "README.TXT"), "lower");
    // A file that takes the name exactly, made behind the program's back;
    // the program's next write drops what it knew of every directory.
    test::make_file(tmp / "sub/README.TXT", "upper");
    FILE *f = dos_open((sub + "OUT.TXT").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_EQ(contents_of(sub + "README.TXT"), "upper");
    EXPECT_EQ(contents_of(sub + "readme.txt"), "lower");
}

TEST_F(Dirs, RecentDirectoryFollowsTheListingCache) {
    // Once the walk has moved on through many directories, a path in an
    // old one is looked up afresh: its exact name first, as the lookup does
    // in a directory it holds no listing of.
    test::make_file(tmp / "old/readme.txt", "lower");
    for (int i = 0; i < 40; ++i) test::make_file(tmp / ("many/d" + std::to_string(i) + "/f.txt"), "");
    const std::string base = dos(tmp.path()) + "\\";
    EXPECT_EQ(contents_of(base + "OLD\\README.TXT"), "lower");
    EXPECT_EQ(contents_of(base + "OLD\\README.TXT"), "lower");
    for (int i = 0; i < 40; ++i) search(base + "MANY\\D" + std::to_string(i) + "\\*.*", 0x30);
    test::make_file(tmp / "old/README.TXT", "upper");
    EXPECT_EQ(contents_of(base + "OLD\\README.TXT"), "upper");
}

TEST_F(Dirs, BinaryReadGoesToTheRealEndWhateverTheListingSaw) {
    const std::string d = tmp / "d";
    std::string big(40000, 'x');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 23);
    struct size_case {
        const char *name;
        std::string listed, now;  // when the directory was listed, when it is read
    } const cases[] = {
        {"grown.dat", "12345", big.substr(0, 20000)},
        {"shrunk.dat", std::string(100, 'y'), "0123456789"},
        {"changed.dat", std::string(300, 'p'), std::string(300, 'q')},
        {"emptied.dat", "abc", ""},
        {"empty.dat", "", ""},
        {"block.dat", big.substr(0, 16383), big.substr(0, 16384)},
        {"big.dat", big, big + "tail"},
    };
    for (const size_case &c : cases) test::make_file(d + "/" + c.name, c.listed);
    const std::string dd = dos(d) + "\\";
    search(dd + "*.*", 0);
    for (const size_case &c : cases) EXPECT_EQ(contents_of(dd + c.name), c.listed) << c.name;
    for (const size_case &c : cases) test::make_file(d + "/" + c.name, c.now);
    for (int round = 0; round < 2; ++round)
        for (const size_case &c : cases) EXPECT_EQ(contents_of(dd + c.name), c.now) << c.name;
}

TEST_F(Dirs, StreamOutlivesAReset) {
    test::make_file(tmp / "a.txt", "first");
    test::make_file(tmp / "b.txt", "second");
    const std::string base = dos(tmp.path()) + "\\";
    search(base + "*.*", 0);
    EXPECT_EQ(contents_of(base + "A.TXT"), "first");
    FILE *f = dos_open((base + "B.TXT").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    reset_platform();
    EXPECT_EQ(read_all(f), "second");
    fclose(f);
    EXPECT_EQ(contents_of(base + "B.TXT"), "second");
}

TEST_F(Dirs, BinaryReadFillsTheBlockAcrossShortReads) {
    // A pipe gives its bytes as they are written: a block is filled over
    // several reads, and a short block only comes at the end.
    const std::string fifo = tmp / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    std::thread writer([&]() {
        int fd = open(fifo.c_str(), O_WRONLY);
        if (fd < 0) return;
        for (const char *piece : {"first piece;", "second piece;", "third"}) {
            if (write(fd, piece, strlen(piece)) < 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        close(fd);
    });
    // Opened by the host: dos_open refuses a FIFO to compare (see below).
    FILE *f = fopen(fifo.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char block[25] = {};
    EXPECT_EQ(read_block(block, 25, f), 25u);
    EXPECT_EQ(std::string(block, 25), "first piece;second piece;");
    EXPECT_EQ(read_block(block, 25, f), 5u);
    EXPECT_EQ(std::string(block, 5), "third");
    EXPECT_EQ(read_block(block, 25, f), 0u);
    fclose(f);
    writer.join();
}

// A file to compare that is not a regular file when it is opened (the tree
// changed after the search listed it) is refused at once: a FIFO nobody
// writes to would block the open for ever, a device read without end. A
// directory is refused in every mode.
TEST_F(Dirs, OpenToCompareRefusesWhatIsNotARegularFile) {
    const std::string fifo = tmp / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    test::make_file(tmp / "file.txt", "text");
    test::make_dir(tmp / "dir");
    const struct {
        std::string path;
        const char *mode;
        int error;
    } refused[] = {
        {dos(tmp.path()) + "\\FIFO", "rb", error_not_regular},
        {"C:/dev/zero", "rb", error_not_regular},
        {"C:/dev/null", "rb", error_not_regular},
        {dos(tmp.path()) + "\\DIR", "rb", EISDIR},
        {dos(tmp.path()) + "\\DIR", "r", EISDIR},
        {dos(tmp.path()) + "\\GONE.TXT", "rb", ENOENT},
    };
    for (const auto &c : refused) {
        EXPECT_EQ(dos_open(c.path.c_str(), c.mode), nullptr) << c.path;
        EXPECT_EQ(plat.open_error, c.error) << c.path;
    }
    EXPECT_STREQ(host_error_text(error_not_regular), "Not a regular file");
    FILE *f = dos_open((dos(tmp.path()) + "\\FILE.TXT").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char block[8] = {};
    EXPECT_EQ(read_block(block, sizeof block, f), 4u);
    fclose(f);
}

// Why a search found nothing: a directory that is not there, a path
// through a file, and an empty directory (no failure at all).
TEST_F(Dirs, SearchSaysWhyItFoundNothing) {
    test::make_file(tmp / "file.txt", "text");
    test::make_dir(tmp / "empty");
    const std::string base = dos(tmp.path());
    const struct {
        std::string pattern;
        int error;
    } cases[] = {
        {base + "\\NOSUCH\\*.*", ENOENT},
        {base + "\\NOSUCH\\DEEPER\\*.*", ENOENT},
        {base + "\\FILE.TXT\\*.*", ENOTDIR},
        {base + "\\EMPTY\\*.*", 0},
    };
    for (const auto &c : cases) {
        find_record rec;
        EXPECT_FALSE(find_first(c.pattern.c_str(), 0x20, rec)) << c.pattern;
        EXPECT_EQ(plat.search_error, c.error) << c.pattern;
        EXPECT_EQ(error_is_missing(plat.search_error), c.error != 0) << c.pattern;
    }
}

TEST_F(Dirs, LinkLoopGivesAnEmptySearch) {
    test::make_file(tmp / "a/f.txt", "");
    test::make_file(tmp / "b/g.txt", "");
    ASSERT_EQ(symlink("..", (tmp / "a/up").c_str()), 0);
    ASSERT_EQ(symlink(".", (tmp / "a/self").c_str()), 0);
    ASSERT_EQ(symlink("../b", (tmp / "a/tob").c_str()), 0);
    const std::string a = dos(tmp.path()) + "\\A";

    auto listed = by_name(search(a + "\\*.*", 0x30));
    for (const char *dir : {"UP", "SELF", "TOB"}) {
        ASSERT_EQ(listed.count(dir), 1u) << dir;
        EXPECT_EQ(listed[dir].attributes, attr_directory) << dir;
    }
    EXPECT_TRUE(search(a + "\\UP\\*.*", 0x30).empty());
    EXPECT_TRUE(search(a + "\\SELF\\*.*", 0x30).empty());
    EXPECT_TRUE(search(a + "\\UP\\A\\UP\\*.*", 0x30).empty());
    auto through = by_name(search(a + "\\TOB\\*.*", 0x30));  // a link, not a loop
    EXPECT_EQ(through.count("G.TXT"), 1u);
    std::string host;
    EXPECT_TRUE(host_path((a + "\\UP\\A\\F.TXT").c_str(), host));
    EXPECT_EQ(host, tmp / "a/up/a/f.txt");
}

TEST_F(Dirs, HostRootHasNoDotEntries) {
    for (const char *pattern : {"C:\\*.*", "z:/*.*"}) {
        auto all = search(pattern, 0x30);
        ASSERT_FALSE(all.empty()) << pattern;
        for (const auto &[name, rec] : all) {
            EXPECT_NE(name, ".") << pattern;
            EXPECT_NE(name, "..") << pattern;
        }
    }
}

TEST_F(Dirs, UnreadableDirectoryGivesNoResults) {
    test::make_file(tmp / "locked/f.txt", "");
    test::make_file(tmp / "blind/f.txt", "");
    const std::string base = dos(tmp.path());
    // Root reads every directory whatever its mode, so as root the case
    // runs in a child that has given up its rights.
    chmod((tmp / "locked").c_str(), 0);
    chmod((tmp / "blind").c_str(), 0311);  // names can be used, not listed
    auto body = [&]() {
        std::string host;
        return search(base + "\\LOCKED\\*.*", 0x30).empty() &&
               !host_path((base + "\\LOCKED\\F.TXT").c_str(), host) &&
               search(base + "\\BLIND\\*.*", 0x30).empty() &&
               host_path((base + "\\BLIND\\f.txt").c_str(), host) && host == tmp / "blind/f.txt" &&
               !host_path((base + "\\BLIND\\F.TXT").c_str(), host);
    };
    if (geteuid() != 0) {
        EXPECT_TRUE(body());
        return;
    }
    chmod(tmp.path().c_str(), 0755);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        reset_platform();
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        _exit(body() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(Dirs, LargeDirectoryIsReadOnceWithOneStatPerEntry) {
    const int count = 3000;
    test::make_dir(tmp / "big");
    for (int i = 0; i < count; ++i) {
        std::string name = i % 2 ? "file" + std::to_string(i) + ".dat" : "a long file name " + std::to_string(i) + ".text";
        int fd = open((tmp / "big/" + name).c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    test::make_file(tmp / "big/sub/one.txt", "");
    test::make_file(tmp / "big/sub/two.txt", "");
    const std::string big = dos(tmp.path()) + "\\BIG\\";

    auto start = std::chrono::steady_clock::now();
    auto all = search(big + "*.*", 0x30);
    EXPECT_EQ(all.size(), static_cast<size_t>(count) + 3);  // ".", "..", SUB
    EXPECT_EQ(plat.dir_reads, 2);  // BIG is not the host name: its parent is read to find it
    EXPECT_GE(plat.stat_calls, count + 1);
    EXPECT_LE(plat.stat_calls, count + 1 + 10);  // a few for the path itself

    // The same directory again, and every file in it opened by its 8.3
    // name: nothing more is read or stat'ed.
    plat.dir_reads = plat.stat_calls = 0;
    EXPECT_EQ(search(big + "*.DAT", 0).size(), static_cast<size_t>(count) / 2);
    for (const auto &[name, rec] : all) {
        if (rec.attributes & attr_directory) continue;
        FILE *f = dos_open((big + name).c_str(), "rb");
        ASSERT_NE(f, nullptr) << name;
        fclose(f);
    }
    EXPECT_EQ(plat.dir_reads, 0);
    EXPECT_EQ(plat.stat_calls, 0);

    // A subdirectory the walk goes into next: its own entries only.
    auto sub = search(big + "SUB\\*.*", 0x30);
    EXPECT_EQ(sub.size(), 4u);
    EXPECT_EQ(plat.dir_reads, 1);
    EXPECT_EQ(plat.stat_calls, 2);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 2.0);
}

// The threads read ahead in the walk's own order: a walk slower than they
// are finds every directory read when it comes to it, and reads none
// itself (more directories than the threads may hold at once, so that an
// order of their own would leave the walk's next ones unread).
TEST_F(Dirs, ReadAheadGoesInTheWalksOrder) {
    std::vector<std::string> order;
    for (int d = 0; d < 150; ++d) {
        char name[8];
        std::snprintf(name, sizeof name, "D%03d", d);
        test::make_file(tmp / "root/" + name + "/F.TXT", "f");
        test::make_file(tmp / "root/" + name + "/S/G.TXT", "g");
        order.push_back(std::string(name) + "\\");
        order.push_back(std::string(name) + "\\S\\");
    }
    const std::string root = dos(tmp / "root") + "\\";
    ASSERT_EQ(search(root + "*.*", 0x30).size(), 152u);
    if (!start_workers(4, true)) GTEST_SKIP() << "no threads on this host";
    read_ahead_tree((root + "*.*").c_str(), nullptr, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    plat.dir_reads = 0;
    for (const std::string &dir : order) {
        EXPECT_EQ(search(root + dir + "*.*", 0x30).size(), dir.size() == 5 ? 4u : 3u) << dir;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_LE(plat.dir_reads, 1);
    stop_workers();
}

// A listing read ahead is taken only for the very directory the walk has
// open: one put in another's place after the threads read it is read again.
TEST_F(Dirs, ReadAheadOfADirectorySwappedSinceIsNotTaken) {
    for (const char *name : {"A", "B", "C", "D", "E"}) test::make_file(tmp / "root/" + name + "/OLD.TXT", "old");
    const std::string root = dos(tmp / "root") + "\\";
    ASSERT_EQ(search(root + "*.*", 0x30).size(), 7u);
    if (!start_workers(4, true)) GTEST_SKIP() << "no threads on this host";
    read_ahead_tree((root + "*.*").c_str(), nullptr, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(rename((tmp / "root/C").c_str(), (tmp / "gone").c_str()), 0);
    test::make_file(tmp / "root/C/NEW.TXT", "new");
    plat.dir_reads = 0;
    for (const char *name : {"A", "B"}) EXPECT_EQ(by_name(search(root + name + "\\*.*", 0x30)).count("OLD.TXT"), 1u);
    EXPECT_EQ(plat.dir_reads, 0);  // both taken from the threads
    auto swapped = by_name(search(root + "C\\*.*", 0x30));
    EXPECT_EQ(swapped.count("NEW.TXT"), 1u);
    EXPECT_EQ(swapped.count("OLD.TXT"), 0u);
    EXPECT_EQ(plat.dir_reads, 1);
    stop_workers();
}

#ifdef __linux__
// The threads of this process. A sanitizer starts one of its own with the
// first thread: a thread that has come and gone brings it out first.
size_t threads_now() {
    static const bool started = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)started;
    size_t threads = 0;
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) threads += task.is_directory();
    return threads;
}
#endif

#ifdef __linux__
// The kernel's table of descriptors grows before the threads start: grown
// once they share it, it makes every thread that opens a file meanwhile
// wait for the other processors.
TEST_F(Dirs, ThreadsStartWithRoomForTheirFiles) {
    auto table_size = [] {
        FILE *status = std::fopen("/proc/self/status", "r");
        if (!status) return 0L;
        char line[256];
        long size = 0;
        while (std::fgets(line, sizeof line, status))
            if (std::sscanf(line, "FDSize: %ld", &size) == 1) break;
        std::fclose(status);
        return size;
    };
    const long before = table_size();
    if (before == 0) GTEST_SKIP() << "no table size to read";
    if (!start_workers(4, true)) GTEST_SKIP() << "no threads on this host";
    struct rlimit files {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
    const long limit = files.rlim_cur == RLIM_INFINITY ? 1024L : static_cast<long>(std::min<rlim_t>(files.rlim_cur, 1024));
    EXPECT_GE(table_size(), std::min(limit, 1024L));
    stop_workers();
}
#endif

// Threads that only hand over listings of a few entries cost the walk more
// than they save it: after a thousand such listings the walk reads the
// rest of the tree itself.
TEST_F(Dirs, TinyDirectoriesAreLeftToTheWalk) {
    std::vector<std::string> order;
    for (int d = 0; d < 1200; ++d) {
        char name[8];
        std::snprintf(name, sizeof name, "D%04d", d);
        test::make_file(tmp / "root/" + name + "/F.TXT", "f");
        order.push_back(std::string(name) + "\\");
    }
    const std::string root = dos(tmp / "root") + "\\";
    ASSERT_EQ(search(root + "*.*", 0x30).size(), 1202u);
#ifdef __linux__
    const size_t threads_before = threads_now();
#endif
    if (!start_workers(4, true)) GTEST_SKIP() << "no threads on this host";
    read_ahead_tree((root + "*.*").c_str(), nullptr, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    plat.dir_reads = 0;
    for (size_t k = 0; k < order.size(); ++k) {
        EXPECT_EQ(search(root + order[k] + "*.*", 0x30).size(), 3u) << order[k];
        if (k == 1000) {
            EXPECT_LE(plat.dir_reads, 1);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    EXPECT_GE(plat.dir_reads, 150);
#ifdef __linux__
    // And the threads are gone: idle ones would still make every call on
    // a descriptor dearer.
    EXPECT_EQ(threads_now(), threads_before);
#endif
    stop_workers();
}

// A directory's names come in byte order whatever order the host gives
// them in: names alike in their first eight bytes or more, a name that is
// the start of another, and bytes above 0x7F (Shift-JIS), which sort after
// every ASCII byte.
TEST_F(Dirs, ListingNamesComeInByteOrder) {
    std::vector<std::string> names = {"abcdefgh", "abcdefgh0", "abcdefghA", "abcdefgh\xff", "abcdefg", "abcdefgi",
                                      "a", "A", "ab", "b", "\xff", "\x82\xa0x", "\x82\xa0", "\x82\x9f~",
                                      "~", "zzzzzzzzzzzz1", "zzzzzzzzzzzz0", "zzzzzzzz", "0", "_", "a.b", "a.c"};
    // Enough names that the host's own order is plainly not sorted.
    unsigned seed = 12345;
    for (int k = 0; k < 300; ++k) {
        std::string name;
        for (int n = 1 + k % 11; n > 0; --n) {
            seed = seed * 1103515245u + 12345u;
            name += "aAz0~b\x82\xe0"[(seed >> 16) % 8];
        }
        names.push_back(name + "." + std::to_string(k));
    }
    for (const std::string &name : names) test::make_file(tmp / ("d/" + name), "");
    host_error error;
    std::shared_ptr<host_directory> dir = host().open_start((tmp / "d").c_str(), error);
    ASSERT_NE(dir, nullptr);
    std::shared_ptr<dir_listing> listing = read_directory(*dir, tmp / "d", false);
    ASSERT_TRUE(listing->readable);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(listing->names, names);
}

}  // namespace
