/*
 * Checks how a directory is read into records and how an index is laid over them. scan_directory
 * stores the entries that pass the mask, the name lists, the reference stamp and the exclusion of
 * the program's own files, and ends the run when the limit is exceeded. build_index then gathers
 * the records that still have a name, and sort_index orders those numbers without moving a record.
 * Most scans go through scan(), which sets up the state, copies the records out and sorts them;
 * trees are real where links matter and in memory elsewhere.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "compare.h"
#include "compare_fixture.h"
#include "fake_host.h"
#include "platform.h"
#include "processes.h"
#include "run.h"
#include "tree_fixtures.h"

using compare_test::add_names;
using compare_test::dos;
using compare_test::entry;
using compare_test::with_tables;

namespace {

// --- build_index and sort_index -------------------------------------------------

TEST(Index, SkipsBlankRecordsAndSortsStably) {
    // The sizes 1 and 2 tell the two A.B apart, so that the result shows whether equal names kept
    // their order.
    std::vector<file_entry> records = {
        entry("B"), entry(""), entry("A.B", 0, 1), entry("A"), entry("A.B", 0, 2), entry("AB"), entry("A-B"),
    };
    std::vector<uint32_t> index(records.size());
    int count = static_cast<int>(records.size());
    // count goes in as the number of records and comes back as the number of index entries: 7
    // becomes 6, as record 1 is blank.
    build_index(records.data(), index.data(), count);
    ASSERT_EQ(count, 6);
    sort_index(records.data(), index.data(), count);
    // The part before the dot is compared first, then the extension. A.B therefore comes before
    // A-B, although "-" is the lower byte: its first part is just A.
    std::vector<uint32_t> expected = {3, 2, 4, 6, 5, 0};  // A, A.B (1), A.B (2), A-B, AB, B
    EXPECT_EQ(std::vector<uint32_t>(index.begin(), index.begin() + count), expected);
}

TEST(Index, EqualNamesKeepTheirOrderInALongList) {
    const char *names[] = {"C", "A.B", "A", "B"};
    std::vector<file_entry> records;
    // The step of 7 runs through the names as C, B, A, A.B and over again, 50 of each. The size is
    // the place in the list, so among equal names it must still rise after sorting.
    for (int k = 0; k < 200; ++k) records.push_back(entry(names[(k * 7) % 4], 0, k));
    std::vector<uint32_t> index(records.size());
    int count = static_cast<int>(records.size());
    build_index(records.data(), index.data(), count);
    sort_index(records.data(), index.data(), count);
    for (int k = 1; k < count; ++k) {
        const file_entry &before = records[index[k - 1]], &after = records[index[k]];
        int order = name_compare(before.name, after.name);
        ASSERT_LE(order, 0) << k;
        if (order == 0) {
            ASSERT_LT(before.size, after.size) << k;
        }
    }
}

TEST(Index, NoRecordsGiveAnEmptyIndex) {
    file_entry records[1] = {entry("A")};
    uint32_t index[1] = {7};
    for (int start : {0, -1}) {
        // A fresh copy for each pass, since build_index writes to it. A negative count is taken as
        // no records.
        int count = start;
        build_index(records, index, count);
        EXPECT_EQ(count, 0);
    }
}

TEST(Index, SortsAFullListOfNamesInReverse) {
    const int n = 2000;
    std::vector<file_entry> records(n);
    for (int k = 0; k < n; ++k) {
        std::string name = "F" + std::to_string(n - k) + ".X";
        records[k] = entry(name.c_str());
    }
    std::vector<uint32_t> index(n);
    int count = n;
    build_index(records.data(), index.data(), count);
    sort_index(records.data(), index.data(), count);
    // Strictly less, because all the names differ: a tie would mean a record indexed twice.
    for (int k = 1; k < count; ++k)
        ASSERT_LT(name_compare(records[index[k - 1]].name, records[index[k]].name), 0) << k;
}

// --- match_range ---------------------------------------------------------------

TEST(MatchRange, FirstMatchAndEmptyRange) {
    int result_hit = -1, result_miss = -1, result_empty = -1;
    auto r = with_tables([&] {
        int first, end;
        // The range ends before its second bound: "*.*" lies at first + 2 and would match A.H if
        // it were included. A match gives 0 and a miss 1, so the result must not be read as a
        // truth value.
        add_names({"*.C", "X*", "*.*"}, first, end);
        result_hit = match_range("A.C", first, first + 2);
        result_miss = match_range("A.H", first, first + 2);
        result_empty = match_range("A.C", first, first);
    });
    EXPECT_EQ(r.code, -1) << r.err;
    EXPECT_EQ(result_hit, 0);
    EXPECT_EQ(result_miss, 1);
    EXPECT_EQ(result_empty, 1);
}

// --- scan_directory on temporary trees ------------------------------------------

struct listed {
    std::string name;
    int attributes;
};

// Scans dir (a host path) with the mask; settings come from prepare.
struct scan_result {
    test::run_result run;
    // No scan returns this, so a count never stored is told from an empty directory.
    int count = -2;
    std::vector<listed> records;
};

scan_result scan(const std::string &dir, unsigned mask, const std::function<void()> &prepare = {},
                 int max_file = 32) {
    scan_result result;
    result.run = with_tables(
        [&] {
            // Has to run before the scan, which reads the lists, flags and reference stamp set
            // here.
            if (prepare) prepare();
            std::string pattern = dos(dir) + "\\*.*";
            result.count = scan_directory(pattern.c_str(), cmp.list_1.entries, mask, settings.max_file);
            for (int k = 0; k < result.count; ++k)
                result.records.push_back({cmp.list_1.entries[k].name, cmp.list_1.entries[k].attributes});
            run.saved_listing = nullptr;
        },
        max_file);
    // The host gives names in no fixed order; sorted by bytes, they can be compared with a written
    // list.
    std::sort(result.records.begin(), result.records.end(),
              [](const listed &a, const listed &b) { return a.name < b.name; });
    return result;
}

std::vector<std::string> names_of(const scan_result &r) {
    std::vector<std::string> names;
    for (const auto &rec : r.records) names.push_back(rec.name);
    return names;
}

using names = std::vector<std::string>;

// Both give 0 and no message, so a caller cannot tell them apart by the count. The mask 0x20 does
// not ask for directories; otherwise "." and ".." would be counted in the empty one.
TEST(Scan, MissingAndEmptyDirectories) {
    test::temp_dir tmp;
    test::make_dir(tmp / "empty");
    for (const std::string &dir : {tmp / "missing", tmp / "empty"}) {
        auto r = scan(dir, 0x20);
        EXPECT_EQ(r.run.code, -1) << r.run.err;
        EXPECT_EQ(r.count, 0) << dir;
    }
}

// A directory deeper than the host lets the program hold directories open
// is not empty, only out of reach: the run ends rather than report its
// files as missing. One level less is scanned as usual.
TEST(Scan, DirectoryOutOfReachEndsTheRun) {
    test::fake_host fake;
    // Puts the fake in the host's place until the end of the test. Declared after the fake, it is
    // destroyed before it.
    test::fake_host::scope in_place(fake);
    fake.add_file("/a/b/c/f", "x");
    // /a/b is two levels deep and can still be opened, /a/b/c is three and cannot. The first scan
    // gives 0 because c is a directory, which the mask leaves out.
    fake.descriptors_end_at(3);
    auto r = scan("/a/b", 0x20);
    EXPECT_EQ(r.run.code, -1) << r.run.err;
    EXPECT_EQ(r.count, 0);
    r = scan("/a/b/c", 0x20);
    EXPECT_EQ(r.run.code, 5);
    EXPECT_EQ(r.run.err, "Too many open files: C:\\a\\b\\c\\\n");
}

// A directory that refuses its names, whoever asks (root included), is
// told of and the run goes on; it is never silently empty.
TEST(Scan, UnreadableDirectoryIsToldOf) {
    test::fake_host fake;
    test::fake_host::scope in_place(fake);
    fake.add_file("/a/blind/f", "x");
    fake.add_file("/a/locked/f", "x");
    // One directory refuses its names alone, the other refuses everything; both lead to the same
    // message. Each holds a file, so the count of 0 comes from the refusal, and the code stays -1
    // because the run goes on.
    fake.deny_listing("/a/blind");
    fake.deny_all("/a/locked");
    for (const char *dir : {"/a/blind", "/a/locked"}) {
        auto r = scan(dir, 0x20);
        EXPECT_EQ(r.run.code, -1) << dir;
        EXPECT_EQ(r.run.err, "Cannot read " + dos(dir) + "\\: Permission denied\n") << dir;
        EXPECT_EQ(r.count, 0) << dir;
    }
}

TEST(Scan, StoresFieldsAndNeverHiddenOrSystemEntries) {
    test::temp_dir tmp;
    test::make_file(tmp / "d/file.txt", "12345", "2021-03-04 05:06:08");
    test::make_file(tmp / "d/.hidden", "x");
    test::make_dir(tmp / "d/.hiddir");
    test::make_dir(tmp / "d/sub", "2020-01-01 00:00:00");
    test::make_symlink(tmp / "nowhere", tmp / "d/dangling");

    auto files = scan(tmp / "d", 0x20);
    ASSERT_EQ(files.run.code, -1) << files.run.err;
    EXPECT_EQ(names_of(files), (names{"FILE.TXT"}));
    EXPECT_EQ(files.records[0].attributes, 0);  // archive and read-only bits dropped

    // 0x30 asks for directories as well as files, and "." and ".." come with them. Names starting
    // with a dot count as hidden and stay out, as does the link that leads nowhere.
    auto all = scan(tmp / "d", 0x30);
    ASSERT_EQ(all.run.code, -1) << all.run.err;
    EXPECT_EQ(names_of(all), (names{".", "..", "FILE.TXT", "SUB"}));
    for (const auto &rec : all.records) EXPECT_EQ(rec.attributes, rec.name == "FILE.TXT" ? 0 : 0x10) << rec.name;

    // The packed stamp and the size as the record keeps them.
    file_entry stored{};
    auto r = with_tables([&] {
        // scan() keeps just name and attributes, so the scan is called directly here, with a
        // pattern that names one file.
        std::string pattern = dos(tmp / "d") + "\\FILE.TXT";
        ASSERT_EQ(scan_directory(pattern.c_str(), cmp.list_1.entries, 0x20, 32), 1);
        stored = cmp.list_1.entries[0];
    });
    EXPECT_EQ(r.code, -1) << r.err;
    EXPECT_EQ(stored.size, 5);
    // Year since 1980, month and day in one word: 41 * 512 + 3 * 32 + 4 = 21092. The time counts
    // seconds in steps of two, so 05:06:08 ends in 4.
    EXPECT_EQ(stored.date, (2021 - 1980) * 512 + 3 * 32 + 4);
    EXPECT_EQ(stored.time, 5 * 2048 + 6 * 32 + 4);
}

// A tree on the in-memory host, spelt as a temporary directory is: the
// scan's filters and limits need nothing of a real one.
struct fake_tree {
    test::fake_host fake;
    // Must follow `fake`, which it refers to: members are built in this order and destroyed in
    // reverse.
    test::fake_host::scope in_place{fake};
    std::string operator/(const std::string &relative) const { return "/t/" + relative; }
    void make_file(const std::string &path, const std::string &contents, const std::string &when = "2020-01-02 03:04:06") {
        fake.add_file(path, contents, test::utc(when));
    }
    void make_dir(const std::string &path, const std::string &when = "") {
        fake.add_dir(path, when.empty() ? 0 : test::utc(when));
    }
};

TEST(Scan, NameFilters) {
    fake_tree tmp;
    for (const char *f : {"a.c", "a.cpp", "a", "a.h", "x.bak", "xbak", "x.ba", "old.lst", "old.new"})
        tmp.make_file(tmp / (std::string("d/") + f), "");
    tmp.make_dir(tmp / "d/sub.c");
    tmp.make_dir(tmp / "d/keep");

    // The names are chosen as near misses: X.BA and XBAK must not match *.BAK, and "*" without a
    // dot matches only names without an extension, here A and XBAK. A row without directories in
    // its mask never sees KEEP or SUB.C.
    struct {
        const char *what;
        std::function<void()> prepare;
        unsigned mask;
        names expected;
    } cases[] = {
        {"no list", [] {}, 0x20, {"A", "A.C", "A.CPP", "A.H", "OLD.LST", "OLD.NEW", "X.BA", "X.BAK", "XBAK"}},
        {"def_file *.C", [] { add_names({"*.C"}, cmp.def_first, cmp.def_end); }, 0x20, {"A.C"}},
        {"def_file *", [] { add_names({"*"}, cmp.def_first, cmp.def_end); }, 0x20, {"A", "XBAK"}},
        {"skp_file *.BAK", [] { add_names({"*.BAK"}, cmp.skp_first, cmp.skp_end); }, 0x20,
         {"A", "A.C", "A.CPP", "A.H", "OLD.LST", "OLD.NEW", "X.BA", "XBAK"}},
        {"def_file then skp_file",
         [] {
             // A file must match def_file and must not match skp_file: A.C passes the first list
             // and is dropped by the second, while OLD.LST fails the first.
             add_names({"A*.*", "X*.*"}, cmp.def_first, cmp.def_end);
             add_names({"*.BAK", "A.C"}, cmp.skp_first, cmp.skp_end);
         },
         0x20, {"A", "A.CPP", "A.H", "X.BA", "XBAK"}},
        // Files lists leave directories alone; skp_dir drops them, "." and ".." too.
        {"file lists keep directories",
         [] {
             // No file survives these two lists, as *.* skips them all; what remains shows that
             // directories are not held against them.
             add_names({"*.H"}, cmp.def_first, cmp.def_end);
             add_names({"*.*"}, cmp.skp_first, cmp.skp_end);
         },
         0x30, {".", "..", "KEEP", "SUB.C"}},
        {"skp_dir *.*", [] { add_names({"*.*"}, cmp.skd_first, cmp.skd_end); }, 0x30,
         {"A", "A.C", "A.CPP", "A.H", "OLD.LST", "OLD.NEW", "X.BA", "X.BAK", "XBAK"}},
        {"skp_dir *.C keeps files",
         [] {
             // SUB.C is dropped and A.C kept by the same pattern, as the directory list does not
             // touch files.
             add_names({"*.C"}, cmp.skd_first, cmp.skd_end);
             add_names({"*.C"}, cmp.def_first, cmp.def_end);
         },
         0x30, {".", "..", "A.C", "KEEP"}},
        // The names of the listings drop nothing: the listings themselves
        // are left out as files (see OwnFilesAreLeftOutAsFiles).
        {"listing names, listing open",
         [] {
             int first, end;
             // The bounds are not handed to any list in cmp, so the names are in the table but no
             // filter uses them.
             add_names({"OLD.LST", "OLD.NEW"}, first, end);
             run.saved_listing = stdin;  // only tested for being open; scan() clears it
         },
         0x20, {"A", "A.C", "A.CPP", "A.H", "OLD.LST", "OLD.NEW", "X.BA", "X.BAK", "XBAK"}},
    };
    for (const auto &c : cases) {
        auto r = scan(tmp / "d", c.mask, c.prepare);
        EXPECT_EQ(r.run.code, -1) << c.what << ": " << r.run.err;
        EXPECT_EQ(names_of(r), c.expected) << c.what;
    }
}

TEST(Scan, OwnFilesAreLeftOutAsFiles) {
    // The listing open as OLD.LST in d is left out there and under every
    // other name and path that reaches it (a link, another directory's
    // spelling); a file that only bears its name is listed.
    test::temp_dir tmp;
    test::make_file(tmp / "d/old.lst", "#dir");
    test::make_file(tmp / "d/a.txt", "");
    test::make_file(tmp / "other/old.lst", "");
    test::make_symlink(tmp / "d/old.lst", tmp / "other/link.lst");
    std::filesystem::create_hard_link(tmp / "d/old.lst", tmp / "other/hard.lst");
    FILE *listing = nullptr;
    auto excluding = [&] {
        // Opened by a roundabout path, so that comparing the spelling of paths would not recognise
        // the file in d. exclude_from_search takes the open file itself, which leaves just the
        // file's identity to go by.
        listing = dos_open((dos(tmp / "other") + "\\..\\D\\OLD.LST").c_str(), "r");
        ASSERT_NE(listing, nullptr);
        exclude_from_search(listing);
    };
    auto d = scan(tmp / "d", 0x20, excluding);
    if (listing) std::fclose(listing);
    EXPECT_EQ(d.run.code, -1) << d.run.err;
    EXPECT_EQ(names_of(d), (names{"A.TXT"}));
    // link.lst and hard.lst both lead to the open listing and are left out, while OLD.LST here is
    // a file of its own and stays. The listing is opened anew, as the first one was closed.
    auto other = scan(tmp / "other", 0x20, excluding);
    if (listing) std::fclose(listing);
    EXPECT_EQ(other.run.code, -1) << other.run.err;
    EXPECT_EQ(names_of(other), (names{"OLD.LST"}));
    // Nothing is left out once the state is reset.
    EXPECT_EQ(names_of(scan(tmp / "d", 0x20)), (names{"A.TXT", "OLD.LST"}));
}

TEST(Scan, ReferenceTimeStamp) {
    fake_tree tmp;
    tmp.make_file(tmp / "d/older", "", "2020-05-05 10:00:00");
    tmp.make_file(tmp / "d/same", "", "2020-05-05 10:20:30");
    tmp.make_file(tmp / "d/later", "", "2020-05-05 10:20:32");  // one tick later
    tmp.make_file(tmp / "d/nextday", "", "2020-05-06 00:00:00");
    tmp.make_dir(tmp / "d/olddir", "1999-01-01 00:00:00");
    const uint16_t date = (2020 - 1980) * 512 + 5 * 32 + 5;
    // 10:20:30 packed as the records keep it; the last 15 is 30 seconds in steps of two.
    const uint16_t time = 10 * 2048 + 20 * 32 + 15;

    // flag_new keeps files strictly later than the stamp, flag_old the rest, SAME included, so
    // both together keep no file. The date decides before the time: NEXTDAY is later although its
    // time is 0. Directories are not held against the stamp, which is why OLDDIR from 1999 stays
    // under flag_new.
    struct {
        uint16_t flags;  // flg_new and flg_old
        names expected;
    } cases[] = {
        {flag_new, {".", "..", "LATER", "NEXTDAY", "OLDDIR"}},
        {flag_old, {".", "..", "OLDDIR", "OLDER", "SAME"}},
        {flag_new | flag_old, {".", "..", "OLDDIR"}},
        {0, {".", "..", "LATER", "NEXTDAY", "OLDDIR", "OLDER", "SAME"}},
    };
    for (const auto &c : cases) {
        auto r = scan(tmp / "d", 0x30, [&] {
            run.org_date = date;
            run.org_time = time;
            // Both bits are cleared first, so that a default cannot mix with the flags of the
            // case.
            settings.flag_word = static_cast<uint16_t>((settings.flag_word & ~(flag_new | flag_old)) | c.flags);
        });
        EXPECT_EQ(r.run.code, -1) << r.run.err;
        EXPECT_EQ(names_of(r), c.expected) << std::hex << c.flags;
    }
}

TEST(Scan, FullList) {
    fake_tree tmp;
    for (const char *f : {"a", "b", "c"}) tmp.make_file(tmp / (std::string("d/") + f), "");

    // Exactly max_file records: not full.
    auto exact = scan(tmp / "d", 0x20, {}, 3);
    EXPECT_EQ(exact.run.code, -1) << exact.run.err;
    EXPECT_EQ(exact.count, 3);

    // Directories count like files; "." and ".." too.
    auto over = scan(tmp / "d", 0x30, {}, 4);
    // Three files with "." and ".." make five records against a limit of 4.
    EXPECT_EQ(over.run.code, 5);
    EXPECT_EQ(over.run.err, "Too many files in " + dos(tmp / "d") + "\\\n");

    // A record dropped by a filter takes no room, wherever it comes.
    tmp.make_file(tmp / "d/d.bak", "");
    auto dropped = scan(tmp / "d", 0x20, [] { add_names({"*.BAK"}, cmp.skp_first, cmp.skp_end); }, 3);
    EXPECT_EQ(dropped.run.code, -1) << dropped.run.err;
    EXPECT_EQ(names_of(dropped), (names{"A", "B", "C"}));

    // Without the filter, d.bak is a fourth record and the same limit of 3 ends the run.
    auto full = scan(tmp / "d", 0x20, {}, 3);
    EXPECT_EQ(full.run.code, 5);
    EXPECT_EQ(full.run.err, "Too many files in " + dos(tmp / "d") + "\\\n");

    // With a limit of 0 the first record is already too many.
    auto none = scan(tmp / "d", 0x20, {}, 0);
    EXPECT_EQ(none.run.code, 5);
}

}  // namespace
