// The DOS layer on an in-memory host: lookup, search masks and attributes,
// 8.3 names as the search gives them, link loops, and the host's failures
// (a read error, running out of descriptors, a directory that refuses even
// root), none of which a temporary directory gives on request.
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "fake_host.h"
#include "platform.h"
#include "tree_fixtures.h"

namespace {

class DosLayer : public ::testing::Test {
protected:
    test::fake_host fake;
    test::fake_host::scope in_place{fake};
};

// name and attribute byte of each result, "NAME:attr" joined by blanks.
std::string search(const std::string &pattern, unsigned mask) {
    std::string results;
    find_record rec;
    for (bool ok = find_first(pattern.c_str(), mask, rec); ok; ok = find_next(rec)) {
        char one[32];
        std::snprintf(one, sizeof one, "%s%s:%02X", results.empty() ? "" : " ", rec.name, rec.attributes);
        results += one;
    }
    return results;
}

std::string read_all(FILE *f) {
    std::string all;
    char block[4096];
    for (;;) {
        size_t n = read_block(block, sizeof block, f);
        all.append(block, n);
        if (n < sizeof block) break;
    }
    if (ferror(f)) all += "<error>";
    return all;
}

TEST_F(DosLayer, SearchMasksAndAttributes) {
    // Made in an order that is not byte order: results keep the order of
    // the names, whatever order the host gives them in.
    fake.add_file("/d/zeta.txt", "12345", test::utc("2021-06-07 08:09:10"));
    fake.add_file("/d/ro.txt", "x", 0, false);
    fake.add_dir("/d/Sub", test::utc("2019-05-06 07:08:10"));
    fake.add_file("/d/.hidden", "x");
    fake.add_other("/d/fifo");
    fake.add_link("/d/dangling", "/nowhere");
    fake.add_link("/d/tolink", "/d/zeta.txt");
    fake.add_link("/d/dirlink", "/d/Sub");
    fake.add_file("/d/my long name.text", "y");
    const std::string m = dos_names({"my long name.text"})[0];
    struct {
        const char *pattern;
        unsigned mask;
        std::string expected;
    } cases[] = {
        // Files only: read-only from the host's answer, archive for all.
        {"C:\\D\\*.*", 0, m + ":20 RO.TXT:21 TOLINK:20 ZETA.TXT:20"},
        {"C:\\D\\*.*", 0x20, m + ":20 RO.TXT:21 TOLINK:20 ZETA.TXT:20"},
        // Directories too, after "." and "..", links to them as they are
        // (in the byte order of the host names, which the lists sort).
        {"C:\\D\\*.*", 0x30, ".:10 ..:10 SUB:10 DIRLINK:10 " + m + ":20 RO.TXT:21 TOLINK:20 ZETA.TXT:20"},
        // The pattern is upper-cased and matched against the 8.3 names.
        {"c:/d/z*.t?t", 0, "ZETA.TXT:20"},
        {"C:\\D\\*.TEX", 0, m + ":20"},
        {"C:\\D\\S*", 0x30, "SUB:10"},
        // One name without wildcards: its host name, 8.3 name or any case.
        {"C:\\D\\my long name.text", 0, m + ":20"},
        {"C:\\D\\Zeta.Txt", 0, "ZETA.TXT:20"},
        // Hidden and system entries never, whatever the mask.
        {"C:\\D\\.hidden", 0x30, ""},
        {"C:\\D\\FIFO", 0x30, ""},
        {"C:\\D\\DANGLING", 0x30, ""},
        // The root has no dot entries.
        {"C:\\*.*", 0x30, "D:10"},
        // A directory that does not resolve gives nothing.
        {"C:\\NONE\\*.*", 0x30, ""},
        {"C:\\D\\ZETA.TXT\\*.*", 0x30, ""},
    };
    for (const auto &c : cases) EXPECT_EQ(search(c.pattern, c.mask), c.expected) << c.pattern << " mask " << c.mask;
}

TEST_F(DosLayer, RecordTimesAndSizes) {
    fake.add_dir("/d", test::utc("2001-02-03 04:05:06"));
    fake.add_file("/d/f", std::string(70000, 'f'), test::utc("2020-01-02 03:04:07"));
    fake.add_file("/d/old", "", test::utc("1970-01-02 00:00:00"));
    fake.add_file("/d/late", "", test::utc("2107-12-31 23:59:59") + 10);
    fake.zone_offset = 3600;  // the host's local time is an hour ahead
    struct {
        const char *name;
        int64_t size;
        const char *when;  // local time
    } cases[] = {
        {"F", 70000, "2020-01-02 04:04:06"},  // seconds halved
        {"OLD", 0, "1980-01-01 00:00:00"},
        {"LATE", 0, "2107-12-31 23:59:58"},
    };
    for (const auto &c : cases) {
        find_record rec;
        ASSERT_TRUE(find_first((std::string("C:\\D\\") + c.name).c_str(), 0, rec)) << c.name;
        char when[32];
        std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d:%02d", 1980 + (rec.date >> 9), (rec.date >> 5) & 15,
                      rec.date & 31, rec.time >> 11, (rec.time >> 5) & 63, (rec.time & 31) * 2);
        EXPECT_EQ(when, std::string(c.when)) << c.name;
        EXPECT_EQ(rec.size, c.size) << c.name;
    }
}

TEST_F(DosLayer, LookupOfPathComponents) {
    fake.add_file("/Top/README.TXT", "upper");
    fake.add_file("/Top/readme.txt", "lower");
    fake.add_file("/Top/Mixed.Txt", "mixed");
    fake.add_file("/Top/a long name.html", "long");
    fake.add_file("/Top/Inner/f", "inner");
    fake.add_link("/Top/up", "/Top");
    fake.working_directory = "/Top/Inner";
    const std::string mangled = dos_names({"a long name.html"})[0];
    struct {
        std::string path;
        bool for_create;
        const char *host;  // null: does not resolve
    } cases[] = {
        {"C:\\Top\\README.TXT", false, "/Top/README.TXT"},  // exact first
        {"C:\\TOP\\readme.txt", false, "/Top/readme.txt"},
        {"C:\\TOP\\Readme.Txt", false, "/Top/README.TXT"},  // its 8.3 name: the first in byte order has it
        {"C:\\TOP\\MIXED.TXT", false, "/Top/Mixed.Txt"},
        {"C:\\top\\mixed.txt", false, "/Top/Mixed.Txt"},
        {"C:\\TOP\\" + mangled, false, "/Top/a long name.html"},
        {"C:/Top/a long name.html", false, "/Top/a long name.html"},
        {"C:\\TOP\\UP\\UP\\MIXED.TXT", false, "/Top/up/up/Mixed.Txt"},  // through a link, as written
        {"C:F", false, "./f"},  // relative to the working directory
        {"C:..\\MIXED.TXT", false, "../Mixed.Txt"},
        {"C:\\TOP\\NEW.TXT", false, nullptr},
        {"C:\\TOP\\NEW.TXT", true, "/Top/NEW.TXT"},  // a new file is named as written
        {"C:\\TOP\\NONE\\NEW.TXT", true, nullptr},   // but never its directory
        {"C:\\TOP\\MIXED.TXT\\X", false, nullptr},   // a file is no directory
    };
    for (const auto &c : cases) {
        std::string host;
        bool ok = host_path(c.path.c_str(), host, c.for_create);
        EXPECT_EQ(ok, c.host != nullptr) << c.path;
        if (ok && c.host) {
            EXPECT_EQ(host, c.host) << c.path;
        }
    }
    FILE *f = dos_open("C:\\TOP\\Readme.Txt", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_all(f), "upper");
    fclose(f);
}

TEST_F(DosLayer, WrittenFileIsFoundByTheNextSearch) {
    fake.add_dir("/out");
    EXPECT_EQ(search("C:\\OUT\\*.*", 0), "");
    FILE *f = dos_open("C:\\OUT\\report.txt", "w");
    ASSERT_NE(f, nullptr);
    std::fputs("report\n", f);
    fclose(f);
    EXPECT_EQ(fake.contents("/out/report.txt"), "report\n");
    EXPECT_EQ(search("C:\\OUT\\*.*", 0), "REPORT.TXT:20");
}

TEST_F(DosLayer, ExcludedFileIsLeftOutOfWildcardSearches) {
    fake.add_file("/d/list.txt", "listing");
    fake.add_file("/d/other.txt", "other");
    fake.add_link("/d/alias", "/d/list.txt");
    FILE *f = dos_open("C:\\D\\LIST.TXT", "r");
    ASSERT_NE(f, nullptr);
    exclude_from_search(f);
    EXPECT_EQ(search("C:\\D\\*.*", 0), "OTHER.TXT:20");  // by identity: the link to it too
    EXPECT_EQ(search("C:\\D\\LIST.TXT", 0), "LIST.TXT:20");  // named, it is found
    fclose(f);
}

TEST_F(DosLayer, LinkLoopsAreListedButNeverEntered) {
    fake.add_file("/a/f", "x");
    fake.add_link("/a/loop", "/a");
    fake.add_link("/a/b/back", "/a");
    fake.add_link("/a/self", "/a/self");  // a link to itself names nothing
    struct {
        const char *pattern;
        const char *expected;
    } cases[] = {
        {"C:\\A\\*.*", ".:10 ..:10 B:10 F:20 LOOP:10"},
        {"C:\\A\\LOOP\\*.*", ""},
        {"C:\\A\\B\\*.*", ".:10 ..:10 BACK:10"},
        {"C:\\A\\B\\BACK\\*.*", ""},
        {"C:\\A\\SELF\\*.*", ""},
    };
    for (const auto &c : cases) EXPECT_EQ(search(c.pattern, 0x30), c.expected) << c.pattern;
}

TEST_F(DosLayer, ReadErrorIsReported) {
#ifdef _WIN32
    GTEST_SKIP() << "the fake cannot make a Windows stream fail";
#endif
    fake.add_file("/d/f", "0123456789");
    // After the last byte too: the data all came, but no end was seen.
    for (size_t after : {size_t{0}, size_t{4}, size_t{10}}) {
        fake.fail_read_after("/d/f", after);
        FILE *f = dos_open("C:\\D\\F", "rb");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(read_all(f), std::string("0123456789").substr(0, after) + "<error>") << after;
        fclose(f);
    }
}

TEST_F(DosLayer, OutOfDescriptorsIsOutOfReachNotEmpty) {
    fake.add_file("/a/b/c/d/f", "x");
    fake.add_file("/a/top", "x");
    fake.descriptors_end_at(4);  // /a/b/c opens, /a/b/c/d does not
    EXPECT_EQ(search("C:\\A\\B\\C\\*.*", 0x30), ".:10 ..:10 D:10");
    EXPECT_FALSE(plat.out_of_reach);
    EXPECT_EQ(search("C:\\A\\B\\C\\D\\*.*", 0x30), "");
    EXPECT_TRUE(plat.out_of_reach);
    EXPECT_EQ(plat.search_error, EMFILE);
    // What the cache held is given back, and the next search starts afresh.
    EXPECT_EQ(search("C:\\A\\*.*", 0), "TOP:20");
    EXPECT_FALSE(plat.out_of_reach);
}

// What the cache holds open is given back when the host runs out: the
// rest of the run (another tree, the report) needs descriptors too.
TEST_F(DosLayer, OutOfDescriptorsGivesBackTheCachedDirectories) {
    fake.add_file("/a/b/c/d/e/f", "x");
    fake.add_file("/z/f", "x");
    fake.descriptors_end_after(4);
    EXPECT_EQ(search("C:\\A\\B\\C\\D\\E\\*.*", 0x20), "");
    EXPECT_TRUE(plat.out_of_reach);
    EXPECT_EQ(fake.open_directories(), 0);
    EXPECT_EQ(search("C:\\Z\\*.*", 0x20), "F:20");
}

TEST_F(DosLayer, DirectoryThatRefusesEvenRoot) {
    fake.add_file("/d/blind/f.txt", "seen");
    fake.add_file("/d/blind/a long name.text", "long");
    fake.add_file("/d/locked/f.txt", "hidden");
    fake.deny_listing("/d/blind");  // passed through, not read
    fake.deny_all("/d/locked");
    // Neither gives a result, not even its dot entries.
    EXPECT_EQ(search("C:\\D\\BLIND\\*.*", 0x30), "");
    EXPECT_EQ(plat.search_error, EACCES);
    EXPECT_EQ(search("C:\\D\\LOCKED\\*.*", 0x30), "");
    EXPECT_EQ(plat.search_error, EACCES);
    // Both are still listed in their parent.
    EXPECT_EQ(search("C:\\D\\*.*", 0x30), ".:10 ..:10 BLIND:10 LOCKED:10");
    // A name in the first is reached as written; an 8.3 name needs the
    // names, so is not.
    std::string host;
    EXPECT_TRUE(host_path("C:\\D\\BLIND\\f.txt", host));
    EXPECT_EQ(host, "/d/blind/f.txt");
    EXPECT_FALSE(host_path(("C:\\D\\BLIND\\" + dos_names({"a long name.text"})[0]).c_str(), host));
    EXPECT_FALSE(host_path("C:\\D\\LOCKED\\f.txt", host));
    EXPECT_EQ(dos_open("C:\\D\\LOCKED\\f.txt", "rb"), nullptr);
}

TEST_F(DosLayer, FileThatChangesTypeBeforeItIsOpened) {
    fake.add_file("/d/to_dir", "x");
    fake.add_file("/d/to_fifo", "x");
    fake.change_type_on_open("/d/to_dir");
    fake.change_type_on_open("/d/to_fifo", true);
    EXPECT_EQ(search("C:\\D\\*.*", 0), "TO_DIR:20 TO_FIFO:20");
    EXPECT_EQ(dos_open("C:\\D\\TO_DIR", "rb"), nullptr);
    EXPECT_EQ(plat.open_error, EISDIR);
    EXPECT_EQ(dos_open("C:\\D\\TO_FIFO", "rb"), nullptr);
    EXPECT_EQ(plat.open_error, error_not_regular);
}

TEST_F(DosLayer, ConsoleClockAndProgramPath) {
    fake.clock = test::utc("2024-03-12 10:00:01");
    fake.keys = "y";
    fake.terminal = true;
    dos_clock now;
    local_clock(now);
    EXPECT_EQ((std::vector<int>{now.year, now.month, now.day, now.hour, now.minute, now.second}),
              (std::vector<int>{2024, 3, 12, 10, 0, 1}));
    EXPECT_TRUE(stdout_is_terminal());
    EXPECT_EQ(read_key(), 'y');
    EXPECT_EQ(read_key(), -1);
    EXPECT_EQ(program_file_path("tralvik"), "/usr/bin/tralvik");
}

// The threads that read ahead, on a fake they really run on; stopped
// before the fake goes, however the test ends.
struct threads_on_fake {
    explicit threads_on_fake(test::fake_host &fake) { fake.concurrent_mode = true; }
    ~threads_on_fake() { stop_workers(); }
    threads_on_fake(const threads_on_fake &) = delete;
    threads_on_fake &operator=(const threads_on_fake &) = delete;
};

// Waits until the threads have read the directory, or the deadline passed.
void wait_read(const test::fake_host &fake, const std::string &path, std::chrono::steady_clock::time_point deadline) {
    while (fake.times_read(path) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The threads read in the walk's own order: the walk finds each directory
// read when it comes to it, and reads none itself, though there are more
// than the threads take up at a time (an order of their own would leave
// the walk's next ones unread).
TEST_F(DosLayer, ThreadsReadAheadInTheWalksOrder) {
    threads_on_fake threads(fake);
    std::vector<std::string> order;
    for (int d = 0; d < 40; ++d) {
        char name[8];
        std::snprintf(name, sizeof name, "d%02d", d);
        fake.add_file(std::string("/root/") + name + "/f.txt", "f");
        fake.add_file(std::string("/root/") + name + "/s/g.txt", "g");
        order.push_back(name);
        order.push_back(std::string(name) + "/s");
    }
    ASSERT_NE(search("C:\\ROOT\\*.*", 0x10).find(" D39:10"), std::string::npos);
    ASSERT_TRUE(start_workers(4, true));
    read_ahead_tree("C:\\ROOT\\*.*", nullptr, nullptr);
    fake.owner_reads = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (const std::string &dir : order) {
        wait_read(fake, "/root/" + dir, deadline);
        std::string pattern = "C:\\ROOT\\" + dir + "\\*.*";
        for (char &c : pattern) c = c == '/' ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(search(pattern, 0), dir.size() == 3 ? "F.TXT:20" : "G.TXT:20") << dir;
    }
    EXPECT_EQ(fake.owner_reads, 0);
}

// A directory the threads opened and read is taken over by the walk, not
// opened again, while its name still leads to it; one put in its place
// since is the walk's to open and read.
TEST_F(DosLayer, ThreadsOpenedDirectoryIsTakenOver) {
    threads_on_fake threads(fake);
    for (const char *name : {"a", "b", "c"}) fake.add_file(std::string("/root/") + name + "/old.txt", "old");
    EXPECT_EQ(search("C:\\ROOT\\*.*", 0x10), ".:10 ..:10 A:10 B:10 C:10");
    ASSERT_TRUE(start_workers(4, true));
    read_ahead_tree("C:\\ROOT\\*.*", nullptr, nullptr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (const char *name : {"/root/a", "/root/b", "/root/c"}) wait_read(fake, name, deadline);
    // Read is not yet handed over: a moment for the threads to finish.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    fake.remove("/root/b");
    fake.add_file("/root/b/new.txt", "new");
    fake.owner_opens = fake.owner_reads = 0;
    EXPECT_EQ(search("C:\\ROOT\\A\\*.*", 0), "OLD.TXT:20");
    EXPECT_EQ(fake.owner_opens, 0);
    EXPECT_EQ(search("C:\\ROOT\\B\\*.*", 0), "NEW.TXT:20");
    EXPECT_EQ(fake.owner_opens, 1);
    EXPECT_EQ(search("C:\\ROOT\\C\\*.*", 0), "OLD.TXT:20");
    EXPECT_EQ(fake.owner_opens, 1);
    EXPECT_EQ(fake.owner_reads, 1);
}

// A listing read ahead is taken only for the very directory the walk has
// open: one put in another's place after the threads read it is read again.
TEST_F(DosLayer, ThreadsReadOfADirectorySwappedSinceIsNotTaken) {
    threads_on_fake threads(fake);
    for (const char *name : {"a", "b", "c", "d"}) fake.add_file(std::string("/root/") + name + "/old.txt", "old");
    EXPECT_EQ(search("C:\\ROOT\\*.*", 0x10), ".:10 ..:10 A:10 B:10 C:10 D:10");
    ASSERT_TRUE(start_workers(4, true));
    read_ahead_tree("C:\\ROOT\\*.*", nullptr, nullptr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (const char *name : {"/root/a", "/root/b", "/root/c"}) wait_read(fake, name, deadline);
    fake.remove("/root/c");
    fake.add_file("/root/c/new.txt", "new");
    fake.owner_reads = 0;
    EXPECT_EQ(search("C:\\ROOT\\A\\*.*", 0), "OLD.TXT:20");
    EXPECT_EQ(search("C:\\ROOT\\B\\*.*", 0), "OLD.TXT:20");
    EXPECT_EQ(fake.owner_reads, 0);  // both taken from the threads
    EXPECT_EQ(search("C:\\ROOT\\C\\*.*", 0), "NEW.TXT:20");
    EXPECT_EQ(fake.owner_reads, 1);
}

}  // namespace
