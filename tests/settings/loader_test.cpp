#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "compare.h"
#include "fake_host.h"
#include "processes.h"
#include "run.h"
#include "settings.h"
#include "tree_fixtures.h"

namespace {

// Takes its sizes from settings as they stand at the moment of the call, so it belongs inside the
// run and ahead of the first load or option.
void tables() { alloc_tables(settings.max_file, settings.max_sb); }

// The base ends at the first dot or after eight characters, and up to three bytes of what follows
// become the extension. With no dot in the first eight, the overflow is used: "ABCDEFGHI.TXT"
// gives "ABCDEFGH" and "I.T", dot included. A double-byte character counts as one of the eight, so
// a base can exceed eight bytes.
TEST(SplitName, BaseAndExtension) {
    struct {
        const char *name, *base, *extension;
    } cases[] = {
        {"ABC.TXT", "ABC", "TXT"},
        {"ABC", "ABC", ""},
        {"ABCDEFGHI.TXT", "ABCDEFGH", "I.T"},
        {"verylongname.txt", "verylong", "nam"},
        {"a.b.c", "a", "b.c"},
        {".txt", "", "txt"},
        {"ABC.TEXT", "ABC", "TEX"},
        {"\x83\x41\x83\x42.X", "\x83\x41\x83\x42", "X"},                     // two double-byte characters
        {"ABCDEF\x83\x41XY", "ABCDEF\x83\x41X", "Y"},                        // a double-byte seventh
        {"ABCDEFG\x83\x41.TXT", "ABCDEFG\x83", "A.T"},                       // a lead byte as the eighth stands alone
        {"\x83\x2e\x83\x41.T", "\x83\x2e\x83\x41", "T"},                     // a second byte "." is no dot
        {"\x83", "\x83", ""},                                                // a lead byte at the end
        {"\x81\x40\x81\x40\x81\x40\x81\x40\x81\x40\x81\x40\x81\x40\x81\x40\x81\x40",  // 15 bytes of base at most
         "\x81\x40\x81\x40\x81\x40\x81\x40\x81\x40\x81\x40\x81\x40\x81", "\x40\x81\x40"},
    };
    for (const auto &c : cases) {
        // Fifteen base bytes is the longest case: seven double-byte characters take 14, and the
        // eighth place holds a lone lead byte. The sixteenth element is for the terminator, as the
        // fourth is in extension.
        char base[16], extension[4];
        // Filling with a nonzero byte makes a missing terminator show up in the string comparison
        // instead of being hidden by a chance zero.
        std::memset(base, 'z', sizeof base);
        split_name(c.name, base, extension);
        EXPECT_STREQ(base, c.base) << c.name;
        EXPECT_STREQ(extension, c.extension) << c.name;
    }
}

// A separator is added only when the directory lacks one, and a dot only when there is an
// extension. The name passes through the 8.3 cut, so "verylongname.text" becomes "verylong.nam",
// while "sub/x.txt" keeps its subdirectory because it is short enough.
TEST(ProgramDirPath, JoinsDriveDirectoryAndShortName) {
    struct {
        const char *drive, *dir, *name, *path;
    } cases[] = {
        {"", "/opt/tralvik/", "tralvik.txt", "/opt/tralvik/tralvik.txt"},
        {"C:", "\\BIN", "ref.dat", "C:\\BIN\\ref.dat"},
        {"C:", "\\BIN\\", "README", "C:\\BIN\\README"},
        {"", "/opt/", "verylongname.text", "/opt/verylong.nam"},
        {"", "/opt/", "sub/x.txt", "/opt/sub/x.txt"},
    };
    for (const auto &c : cases) {
        test::run_code([&] {
            std::strcpy(run.program_drive, c.drive);
            std::strcpy(run.program_dir, c.dir);
            program_dir_path(c.name);
            EXPECT_STREQ(set.fallback_path, c.path) << c.name;
        });
    }
    // A path that does not fit names no file.
    test::run_code([] {
        // The directory leaves six bytes below path_size, and "abcdef.txt" alone needs ten. The
        // expected result is an empty path, not a shortened one that could name some other file.
        std::memset(run.program_dir, 'd', path_size - 6);
        run.program_dir[path_size - 6] = '\0';
        program_dir_path("abcdef.txt");
        EXPECT_STREQ(set.fallback_path, "");
    });
}

// Holds copies of what a load left behind, so the tests can look at it after the run is over. When
// the load exits early, text and mode_name stay empty and run carries the code and message.
struct load_result {
    test::run_result run;
    std::string text;
    std::string mode_name;
    bool in_buffer_2 = false;
};

// Calls load_script_file directly, setting by hand the state it reads: the sought name, the mode
// state, the depth and the lead character. Depth defaults to 1, the outermost load.
load_result load(const std::string &path, const char *mode_name, int mode_state, int depth = 1) {
    load_result result;
    result.run = test::run_code([&] {
        tables();
        std::strcpy(run.mode_name, mode_name);
        run.mode_state = static_cast<int16_t>(mode_state);
        set.nesting_depth = depth;
        settings.lead_char = '#';
        char *text = load_script_file(path.c_str());
        // The assertion returns from the lambda alone, so load still gives its caller a result.
        ASSERT_NE(text, nullptr);
        result.text = text;
        result.mode_name = run.mode_name;
        // Compares addresses, not contents: the point is which buffer the returned text lives in.
        result.in_buffer_2 = text == run.block_buffer_2;
    });
    return result;
}

// The result starts after the matching #begin line and runs to the end of the file, later #begin
// lines included, so whoever reads the text must handle them. Names and the #begin word match by
// exact case and as whole words, and the first match wins. Carriage returns are dropped and a 0x1A
// byte ends the file.
TEST(LoadScriptFile, FindsTheSoughtSection) {
    const char *two = "#tralvik\n#begin backup\n#chk_1=-\n#begin other\n#chk_2=-\n";
    struct {
        const char *file;
        const char *name;
        int state;
        const char *text;
    } cases[] = {
        {two, "backup", 1, "#chk_1=-\n#begin other\n#chk_2=-\n"},
        {two, "other", 2, "#chk_2=-\n"},
        {"#tralvik\n#begin:backup\nA\n", "backup", 1, "A\n"},
        {"#tralvik\n#begin = backup\nA\n", "backup", 1, "A\n"},
        {"#tralvik\n#begin backup old\nA\n", "backup", 1, "A\n"},
        {"#tralvik\n#begin\tbackup\nA\n", "backup", 1, "A\n"},
        {"#tralvik\n#begin backup2\nB\n#BEGIN backup\nB\n#beginbackup\nB\n#begin backup\nA\n", "backup", 1, "A\n"},
        {"#tralvik\n#begin Backup\nB\n#begin backup\nA\n", "backup", 1, "A\n"},
        {"#tralvik\n#begin backup\nA\n#begin backup\nB\n", "backup", 1, "A\n#begin backup\nB\n"},
        {"#tralvik comment\nx\n#begin x\nB\n#begin\nA\n", "", 0, "A\n"},
        {"#tralvik\n#begin   \nA", "", 0, "A"},
        {"#tralvik\n#begin =\nA\n", "", 0, "A\n"},
        {"#tralvik\n#begin x\nB\n#begin", "", 0, ""},  // the last line, no line feed
        {"#tralvik\n#begin x\nB\n#begin\nA\n", "", 3, "A\n"},  // an empty name: the unnamed section
        {"#tralvik:x\r\n#begin\r\n#chk_1=-\r\n\x1A#chk_2=-\r\n", "", 0, "#chk_1=-\n"},
        {"#tralvik\n#begin\n#comment\n#begin x\n#endcomment\n", "", 0, "#comment\n#begin x\n#endcomment\n"},
    };
    // The script file on the in-memory host: a real one adds nothing here.
    test::fake_host fake;
    test::fake_host::scope in_place(fake);
    const std::string dir = "/s";
    for (const auto &c : cases) {
        // Each case puts its own text at the same path just before loading it.
        fake.add_file(dir + "/s.txt", c.file);
        auto r = load(dir + "/s.txt", c.name, c.state);
        EXPECT_EQ(r.run.code, -1) << c.file << r.run.err;
        EXPECT_EQ(r.text, c.text) << c.file;
        // A successful load empties the sought name, so a later load does not look for the same
        // section again by accident.
        EXPECT_EQ(r.mode_name, "") << c.file;
        EXPECT_FALSE(r.in_buffer_2);
    }
}

TEST(LoadScriptFile, Errors) {
    test::fake_host fake;
    test::fake_host::scope in_place(fake);
    const std::string dir = "/s";
    const std::string file = dir + "/s.txt";
    struct {
        const char *file;
        const char *name;
        int state;
        int depth;
        std::string err;
        int code;
    } cases[] = {
        {"#tralvik\n#begin backup\n#chk_1=-\n", "", 0, 1, "Cannot find #begin: \n", 6},
        {"#tralvik\n#begin\n#chk_1=-\n", "backup", 1, 1, "Cannot find #begin: backup\n", 6},
        {"#tralvik\n", "x", 1, 1, "Cannot find #begin: x\n", 6},
        {"#tralvik2\n#begin\n", "", 0, 1, file + " is not correct input file\n", 4},
        {"", "", 0, 1, file + " is not correct input file\n", 4},
        {"\n#tralvik\n#begin\n", "", 0, 1, file + " is not correct input file\n", 4},
        {"#dir C:\\X\\  2020-01-02  03:04:06\n", "", 0, 2, file + " is not correct input file\n", 4},
    };
    for (const auto &c : cases) {
        fake.add_file(file, c.file);
        auto r = load(file, c.name, c.state, c.depth);
        EXPECT_EQ(r.run.code, c.code) << c.file;
        EXPECT_EQ(r.run.err, c.err) << c.file;
    }
    auto r = load(dir + "/none.txt", "", 0);
    EXPECT_EQ(r.run.code, 8);
    EXPECT_EQ(r.run.err, "Cannot open " + (dir + "/none.txt") + ": No such file or directory\n");
}

// Separate buffers let an inner load run while the outer section still has unread lines; sharing
// one would overwrite them.
TEST(LoadScriptFile, DepthTwoUsesTheSecondBuffer) {
    test::fake_host fake;
    test::fake_host::scope in_place(fake);
    const std::string dir = "/s";
    fake.add_file(dir + "/s.txt", "#tralvik\n#begin\nA\n");
    auto r = load(dir + "/s.txt", "", 0, 2);
    EXPECT_EQ(r.text, "A\n");
    EXPECT_TRUE(r.in_buffer_2);
}

TEST(LoadScriptFile, SectionIsCutAtTheBufferSize) {
    test::fake_host fake;
    test::fake_host::scope in_place(fake);
    const std::string dir = "/s";
    std::string body(20000, 'a');
    fake.add_file(dir + "/s.txt", "#tralvik\n#begin\n" + body);
    auto r = load(dir + "/s.txt", "", 0);
    // The limit covers the section only, not the lines before it: 16383 bytes plus a terminator
    // make 16384. The excess is dropped without an error.
    EXPECT_EQ(r.text, body.substr(0, 16383));
}

TEST(LoadScriptFile, FoundInTheProgramDirectory) {
    test::fake_host fake;
    test::fake_host::scope in_place(fake);
    const std::string dir = "/s";
    fake.add_file(dir + "/bin/script-a.txt", "#tralvik\n#begin\nA\n");
    auto r = test::run_code([&] {
        tables();
        std::snprintf(run.program_dir, sizeof run.program_dir, "%s/bin/", dir.c_str());
        settings.lead_char = '#';
        set.nesting_depth = 1;
        EXPECT_STREQ(load_script_file("script-a.txt"), "A\n");
        load_script_file("script-b.txt");
    });
    EXPECT_EQ(r.code, 8);
    EXPECT_EQ(r.err, "Cannot open script-b.txt: No such file or directory\n");
}

// Sections loading sections, through apply_settings.
TEST(LoadScriptFile, NestedSections) {
    test::fake_host fake;
    test::fake_host::scope in_place(fake);
    const std::string dir = "/s";
    // The option after #in and the extra section both matter: the first must still be applied once
    // b.txt is done, the second must not be.
    fake.add_file(dir + "/a.txt", "#tralvik\n#begin\n#in=" + (dir + "/b.txt") + "\n#chk_2=-\n#begin x\n#chk_12=-\n");
    fake.add_file(dir + "/b.txt", "#tralvik\n#begin\n#chk_1=-\n");
    fake.add_file(dir + "/c.txt", "#tralvik\n#begin\n#in=" + (dir + "/a.txt") + "\n");
    auto r = test::run_code([&] {
        tables();
        std::string option = "-in=" + (dir + "/a.txt");
        apply_settings(option.c_str());
        // Equals the value ModeNamedBeforeTheLoad reaches once chk_1 and chk_2 are both off, so
        // b.txt was applied, a.txt was resumed after it, and section x left no mark.
        EXPECT_EQ(settings.flag_word, 0x11B);
        EXPECT_EQ(settings.lead_char, '-');
        EXPECT_EQ(set.nesting_depth, 0);
    });
    EXPECT_EQ(r.code, -1) << r.err;

    r = test::run_code([&] {
        tables();
        // c.txt loads a.txt, which loads b.txt: three levels, one more than the two allowed, hence
        // code 5.
        std::string option = "-in=" + (dir + "/c.txt");
        apply_settings(option.c_str());
    });
    EXPECT_EQ(r.code, 5);
    EXPECT_EQ(r.err, "Too many nesting of #in:\n");
}

TEST(LoadScriptFile, ModeNamedBeforeTheLoad) {
    test::fake_host fake;
    test::fake_host::scope in_place(fake);
    const std::string dir = "/s";
    fake.add_file(dir + "/a.txt", "#tralvik\n#begin\n#chk_1=-\n#begin backup\n#chk_2=-\n");
    auto r = test::run_code([&] {
        tables();
        std::string in = "-in=" + (dir + "/a.txt");
        run.mode_state = 1;  // as the first pass counts -m=backup
        apply_settings("-m=backup");
        apply_settings(in.c_str());
        // Only the backup section has been applied. The second load then turns chk_1 off as well,
        // clearing 0x20: 0x13B becomes 0x11B, with chk_2 still off from before.
        EXPECT_EQ(settings.flag_word, 0x13B);
        // The load emptied the name: the next load takes the unnamed section.
        apply_settings(in.c_str());
        EXPECT_EQ(settings.flag_word, 0x11B);
    });
    EXPECT_EQ(r.code, -1) << r.err;
}

// A null short name means it depends on the host, and the test asks dos_name_of for it instead.
struct listing_case {
    const char *name;        // the saved listing's file name
    const char *fresh;       // the fresh listing's file name
    const char *saved_83;    // the names the scan lists them under
    const char *fresh_83;
};

// The fresh listing sits beside the saved one with extension "new", or "$$$" when the saved one
// already ends in "new" in either case; otherwise both would be the same file.
TEST(LoadScriptFile, SavedListing) {
    const listing_case cases[] = {
        {"old.lst", "old.new", "OLD.LST", "OLD.NEW"},
        {"OLD.NEW", "OLD.$$$", "OLD.NEW", "OLD.$$$"},
        {"old.New", "old.$$$", "OLD.NEW", "OLD.$$$"},
        {"old", "old.new", "OLD", "OLD.NEW"},
        {"old-listing.txt", "old-listing.new", nullptr, nullptr},  // kept whole, not cut to 8.3
    };
    for (const auto &c : cases) {
        test::temp_dir dir;
        const std::string saved = dir / c.name;
        test::make_file(saved, "#dir C:\\X\\  2020-01-02  03:04:06\n  \\A.TXT \t2020-01-02  03:04:06 1\n");
        test::make_file(dir / c.fresh, "stale contents");
        test::make_file(dir / "other.txt", "");
        std::string saved_83, fresh_83;
        auto r = test::run_code([&] {
            tables();
            // Set beforehand so the drive check below shows that the listing's own path replaces
            // it.
            apply_settings("-drive2=E:");
            // Two names fill entries 0 and 1 of the name table, which puts the saved listing at 2
            // and the fresh one at 3.
            apply_settings("-skp_file=A B");
            std::string option = "-in=" + saved;
            apply_settings(option.c_str());
            EXPECT_NE(run.saved_listing, nullptr);
            EXPECT_NE(run.fresh_listing, nullptr);
            EXPECT_EQ(settings.lead_char, '-');
            EXPECT_EQ(set.nesting_depth, 0);
            EXPECT_EQ(cmp.name_count, 4);  // the listings' names after the skp_file names
            // A Windows host path has its drive.
            const std::string host = dir.path();
            const size_t drive = has_drive(host.c_str()) ? 2 : 0;
            EXPECT_EQ(cmp.drive_2, host.substr(0, drive));
            EXPECT_EQ(cmp.dir_part_2, host.substr(drive) + "/");
            EXPECT_EQ(cmp.full_path_2, dir / c.fresh);
            // Neither listing is ever found by a search; other files are.
            find_record rec;
            std::vector<std::string> found;
            for (bool ok = find_first((dir / "*.*").c_str(), 0x20, rec); ok; ok = find_next(rec))
                found.push_back(rec.name);
            EXPECT_EQ(found, std::vector<std::string>{"OTHER.TXT"}) << c.name;
            saved_83 = cmp.name_table[2];
            fresh_83 = cmp.name_table[3];
            // Once a listing is open nothing more is loaded.
            run.mode_state = 0;
            // An attempted load would fail to open the file and end the run with code 8, so the
            // final -1 also proves this option was passed over.
            apply_settings("-in=no-such-file.txt");
            apply_settings("-=no-such-mode");
            EXPECT_EQ(run.mode_state, 0);
            if (run.saved_listing) std::fclose(run.saved_listing);
            // The fresh listing takes its name when it is closed, not
            // before: what was there is whole until then.
            EXPECT_EQ(test::read_file(dir / c.fresh), "stale contents") << c.name;
            if (run.fresh_listing) {
                EXPECT_TRUE(close_output(run.fresh_listing));
            }
            run.saved_listing = run.fresh_listing = nullptr;
        });
        EXPECT_EQ(r.code, -1) << c.name << r.err;
        // Nothing was written to the fresh listing, so closing it replaces the stale contents with
        // an empty file.
        EXPECT_EQ(test::read_file(dir / c.fresh), "") << c.name;
        // Eight characters, a dot, three more and the terminator make 13.
        char expected[13];
        ASSERT_TRUE(dos_name_of(saved.c_str(), expected));
        EXPECT_EQ(saved_83, c.saved_83 ? c.saved_83 : expected) << c.name;
        ASSERT_TRUE(dos_name_of((dir / c.fresh).c_str(), expected));
        EXPECT_EQ(fresh_83, c.fresh_83 ? c.fresh_83 : expected) << c.name;
        EXPECT_NE(saved_83, fresh_83);
    }
}

TEST(LoadScriptFile, SavedListingFoundInTheProgramDirectory) {
    // The name as written places the fresh listing; the name table holds
    // the saved one under the name it has where it was found.
    test::temp_dir dir;
    test::make_file(dir / "bin/x/old.lst", "#dir C:\\X\\  2020-01-02  03:04:06\n");
    // The fresh listing goes here, under the working directory, so the folder must exist although
    // the saved listing is found under bin.
    test::make_dir(dir / "work/x");
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    // The working directory belongs to the whole process, so it is put back right after the run,
    // before the temporary directory goes away or another test starts.
    ASSERT_EQ(chdir((dir / "work").c_str()), 0);
    std::string saved_83, fresh_83;
    auto r = test::run_code([&] {
        tables();
        std::snprintf(run.program_dir, sizeof run.program_dir, "%s/bin/", dir.path().c_str());
        apply_settings("-in=x/old.lst");
        EXPECT_NE(run.saved_listing, nullptr);
        EXPECT_STREQ(cmp.full_path_2, "x/old.new");
        // Guards the two lookups below, which count back from the end and would go below zero in a
        // shorter table.
        ASSERT_GE(cmp.name_count, 2);
        saved_83 = cmp.name_table[cmp.name_count - 2];
        fresh_83 = cmp.name_table[cmp.name_count - 1];
        EXPECT_TRUE(close_output(run.fresh_listing));
        run.fresh_listing = nullptr;
    });
    EXPECT_EQ(chdir(here), 0);
    EXPECT_EQ(r.code, -1) << r.err;
    EXPECT_EQ(saved_83, "OLD.LST");
    EXPECT_EQ(fresh_83, "OLD.NEW");
    EXPECT_TRUE(std::ifstream(dir / "work/x/old.new").good());
}

// Reaches depth 2 through a real #in line, where the Errors test sets the depth by hand; both must
// end with code 4 and name the inner file.
TEST(LoadScriptFile, ListingSectionIsTakenAsAScript) {
    // A "#dir" first line is a listing only at depth 1.
    test::temp_dir dir;
    test::make_file(dir / "list.lst", "#dir C:\\X\\\n");
    test::make_file(dir / "a.txt", "#tralvik\n#begin\n#in=" + (dir / "list.lst") + "\n");
    auto r = test::run_code([&] {
        tables();
        std::string option = "-in=" + (dir / "a.txt");
        apply_settings(option.c_str());
    });
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(r.err, (dir / "list.lst") + " is not correct input file\n");
}

}  // namespace
