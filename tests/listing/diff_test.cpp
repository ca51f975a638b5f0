/*
 * Feeds short directory listings, written out as text, to compare_listings and matches its report,
 * error output and exit code exactly. The texts go into anonymous files, and the comparison runs
 * inside test::run_code, which hands back what was written and the code the run ended with. Table
 * rows hold both texts with the expected result, first without and then with content digests. The
 * last two tests leave the tables: one sends the output to a full device, the other drives
 * take_saved line by line.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "listing.h"
#include "platform.h"
#include "processes.h"
#include "run.h"
#include "tree_fixtures.h"

namespace {

// Lines as built-in mode #1 writes them.
const std::string old_head = "#dir C:SRC\\  2020-01-01  10:00:00\n";
// Only the time differs from old_head, so listings that carry these heads give a "- " and a "+ "
// line for them in the report. That pair alone is no difference: the code stays 64.
const std::string new_head = "#dir C:SRC\\  2020-01-05  11:00:00\n";
const std::string root = "C:SRC\\\n";

// The name is padded to 13 columns, then come a space, a tab, the time and the size in 8 columns,
// so A.TXT has 9 spaces before the tab. A name with a directory, such as A\X, is padded as a
// whole. Expected reports reuse these strings, so they match the listings to the byte.
std::string file_line(const std::string &name, const std::string &when = "2020-01-02  03:04:06",
                      long size = 3) {
    char line[200];
    std::snprintf(line, sizeof line, "  SRC\\%-13s \t%s %8ld\n", name.c_str(), when.c_str(), size);
    return line;
}

// A file of no name as the program makes them (on Windows the C library's
// tmpfile takes names in the drive's root that parallel test runs share).
FILE *listing(const std::string &text) {
    FILE *f = anonymous_file();
    // Thrown rather than asserted: a fatal gtest assertion returns without a value, which a
    // function that gives back a FILE * cannot do.
    if (!f) throw std::runtime_error("no anonymous file");
    std::fputs(text.c_str(), f);
    // Left at its end, as the walk leaves the fresh listing.
    return f;
}

test::run_result compare(const std::string &saved_text, const std::string &fresh_text) {
    FILE *saved = listing(saved_text);
    FILE *fresh = listing(fresh_text);
    auto r = test::run_code([&] {
        alloc_tables(settings.max_file, settings.max_sb);
        compare_listings(saved, fresh);
    });
    // The streams stay open through the comparison and run_code catches the end of the run, so
    // they are closed here whatever code came back.
    std::fclose(saved);
    std::fclose(fresh);
    return r;
}

struct listing_case {
    const char *what;
    std::string saved;
    std::string fresh;
    std::string report;  // after the separator line
    // 64 when nothing counted as a difference, 0 when something did. The report alone cannot tell:
    // an empty line met against a file line gives the same heads-only report as an unchanged tree,
    // but code 0.
    int code;
};

// Neighbours of a changed entry are kept in both listings to show that the merge finds its place
// again: A, B, C against A, C must report B alone, not C as well.
TEST(CompareListings, Cases) {
    const std::string a = file_line("A.TXT"), b = file_line("B.TXT"), c = file_line("C.TXT");
    const std::string heads = "- " + old_head + "+ " + new_head;
    const listing_case cases[] = {
        {"unchanged tree: only the head lines", old_head + "\n" + root + a + b, new_head + "\n" + root + a + b,
         heads, 64},
        {"changed time: one ! pair", old_head + "\n" + root + a + b,
         new_head + "\n" + root + file_line("A.TXT", "2021-06-07  08:09:10") + b,
         heads + "! " + a + "! " + file_line("A.TXT", "2021-06-07  08:09:10"), 0},
        {"changed size: one ! pair", old_head + root + a, new_head + root + file_line("A.TXT", "2020-01-02  03:04:06", 4),
         heads + "! " + a + "! " + file_line("A.TXT", "2020-01-02  03:04:06", 4), 0},
        {"deleted file", old_head + root + a + b + c, new_head + root + a + c, heads + "- " + b, 0},
        {"new file", old_head + root + a + c, new_head + root + a + b + c, heads + "+ " + b, 0},
        {"deleted last file counts", old_head + root + a + b, new_head + root + a, heads + "- " + b, 0},
        {"new last file counts", old_head + root + a, new_head + root + a + b, heads + "+ " + b, 0},
        {"a longer name is another entry, in the order of the bytes",
         old_head + root + file_line("ABC.TXT"), new_head + root + file_line("AB"),
         heads + "+ " + file_line("AB") + "- " + file_line("ABC.TXT"), 0},
        {"an empty line against a file line counts but is not written", old_head + "\n" + root + a,
         new_head + root + a, heads, 0},
        {"a directory line is never half of a ! pair", old_head + "\nC:SRC\\SUB\\\n", new_head + "\nC:SRC\\SUC\\\n",
         heads + "- C:SRC\\SUB\\\n" + "+ C:SRC\\SUC\\\n", 0},
        // The walk writes A.TXT before A-B.TXT and A\X before A-B: the lines
        // are merged in that order, so the unchanged neighbours of what is
        // gone are never reported.
        {"a deleted file and directory between neighbours the bytes would order otherwise",
         old_head + "\n" + root + a + file_line("A-B.TXT") + "\nC:SRC\\A\\\n" + file_line("A\\X") +
             "\nC:SRC\\A-B\\\n" + file_line("A-B\\Y"),
         new_head + "\n" + root + file_line("A-B.TXT") + "\nC:SRC\\A-B\\\n" + file_line("A-B\\Y"),
         heads + "- " + a + "- C:SRC\\A\\\n" + "- " + file_line("A\\X"), 0},
        {"a new file and directory between such neighbours",
         old_head + "\n" + root + file_line("A-B.TXT") + "\nC:SRC\\A-B\\\n" + file_line("A-B\\Y"),
         new_head + "\n" + root + a + file_line("A-B.TXT") + "\nC:SRC\\A\\\n" + file_line("A\\X") +
             "\nC:SRC\\A-B\\\n" + file_line("A-B\\Y"),
         heads + "+ " + a + "+ C:SRC\\A\\\n" + "+ " + file_line("A\\X"), 0},
        // A\X\ comes before A-B\ in the walk (a directory's subdirectories
        // follow it), though "-" is before "\" in bytes.
        {"a deleted subdirectory between a directory and its byte-order neighbour",
         old_head + "\n" + root + "\nC:SRC\\A\\\n" + file_line("A\\F") + "\nC:SRC\\A\\X\\\n" +
             file_line("A\\X\\G") + "\nC:SRC\\A-B\\\n" + file_line("A-B\\Y"),
         new_head + "\n" + root + "\nC:SRC\\A\\\n" + file_line("A\\F") + "\nC:SRC\\A-B\\\n" + file_line("A-B\\Y"),
         heads + "- C:SRC\\A\\X\\\n" + "- " + file_line("A\\X\\G"), 0},
        {"headers and empty lines left over are no difference", old_head, new_head + "\n", heads, 64},
        {"both listings empty", "", "", "", 64},
    };
    for (const auto &c : cases) {
        auto r = compare(c.saved, c.fresh);
        // The separator is expected before every report, even for two empty listings.
        EXPECT_EQ(r.out, separator_line + c.report) << c.what;
        EXPECT_EQ(r.err, "") << c.what;
        EXPECT_EQ(r.code, c.code) << c.what;
    }
}

// Listings with a digest after each size.
TEST(CompareListings, DigestCases) {
    // 32 characters, as a 128-bit digest takes in hexadecimal. The two differ so that A.TXT and
    // B.TXT never match by contents in the move case.
    const std::string d1(32, 'a'), d2(32, 'b');
    auto with = [](const std::string &line, const std::string &digest) {
        return line.substr(0, line.size() - 1) + " " + digest + "\n";
    };
    // The fresh line is the one reported. It keeps its own two leading spaces after the mark, so
    // the result starts with "X", three spaces and "SRC\".
    auto damaged = [](const std::string &line) { return "X " + line.substr(0, line.size() - 1) + " damaged\n"; };
    const std::string a = with(file_line("A.TXT"), d1), b = with(file_line("B.TXT"), d2);
    const std::string heads = "- " + old_head + "+ " + new_head;
    const std::string sub = "\nC:SRC\\SUB\\\n";
    // Spelled out because file_line would pad "SUB\A.TXT" as a whole, leaving 5 spaces before the
    // tab; here the file name alone is padded, leaving 9.
    const std::string moved_a = with("  SRC\\SUB\\A.TXT         \t2020-01-02  03:04:06        3\n", d1);
    const listing_case cases[] = {
        {"other contents under the same time and size: damaged", old_head + root + a + b,
         new_head + root + with(file_line("A.TXT"), d2) + b, heads + damaged(with(file_line("A.TXT"), d2)), 0},
        {"a file that cannot be read now: damaged, its digest -", old_head + root + a,
         new_head + root + with(file_line("A.TXT"), "-"), heads + damaged(with(file_line("A.TXT"), "-")), 0},
        {"another size, no digest on the lines: changed, not damaged", old_head + root + file_line("A.TXT", "2020-01-02  03:04:06", 3000),
         new_head + root + file_line("A.TXT", "2020-01-02  03:04:06", 3001),
         heads + "! " + file_line("A.TXT", "2020-01-02  03:04:06", 3000) + "! " + file_line("A.TXT", "2020-01-02  03:04:06", 3001), 0},
        {"moved into a subdirectory, the last line of the fresh listing", old_head + root + a + b,
         new_head + root + b + sub + moved_a,
         heads + "+ C:SRC\\SUB\\\n>   SRC\\A.TXT -> " + moved_a.substr(2), 0},
        {"gone and new, both unread: not moved", old_head + root + with(file_line("A.TXT"), "-"),
         new_head + root + with(file_line("C.TXT"), "-"),
         heads + "- " + with(file_line("A.TXT"), "-") + "+ " + with(file_line("C.TXT"), "-"), 0},
        {"unchanged: nothing differs", old_head + root + a + b, new_head + root + a + b, heads, 64},
    };
    for (const auto &c : cases) {
        FILE *saved = listing(c.saved);
        FILE *fresh = listing(c.fresh);
        auto r = test::run_code([&] {
            alloc_tables(settings.max_file, settings.max_sb);
            // Set in the same run and before the comparison, which is why these cases do not go
            // through compare.
            run.listing_digest = digest_kind::xxh128;
            compare_listings(saved, fresh);
        });
        std::fclose(saved);
        std::fclose(fresh);
        EXPECT_EQ(r.out, separator_line + c.report) << c.what;
        EXPECT_EQ(r.err, "") << c.what;
        EXPECT_EQ(r.code, c.code) << c.what;
    }
}

TEST(CompareListings, FailedWriteEndsTheRunWithCodeTen) {
    if (!test::have_full_device) GTEST_SKIP() << test::no_full_device;
    FILE *saved = listing(old_head + root + file_line("A.TXT"));
    FILE *fresh = listing(new_head + root);
    auto r = test::run_code([&] {
        alloc_tables(settings.max_file, settings.max_sb);
        FILE *full = std::fopen("/dev/full", "w");
        ASSERT_NE(full, nullptr);
        // Without a buffer the first write reaches the device and fails there; buffered, the error
        // could stay unseen until a flush or the close.
        std::setvbuf(full, nullptr, _IONBF, 0);
        settings.out_stream = full;
        try {
            compare_listings(saved, fresh);
        } catch (...) {
            // The failure arrives as an exception. It is passed on after the close, since run_code
            // has to see it to give the code 10 checked below.
            std::fclose(full);
            throw;
        }
    });
    std::fclose(saved);
    std::fclose(fresh);
    EXPECT_EQ(r.err, "Error in writing a file\n");
    EXPECT_EQ(r.code, 10);
}

// The newline counts as a character: the empty line has one and is skipped, "X" has two and is
// written.
TEST(TakeLines, OnlyLinesOfMoreThanOneCharacterAreReported) {
    FILE *saved = listing("\nX\n");
    auto r = test::run_code([&] {
        alloc_tables(settings.max_file, settings.max_sb);
        std::rewind(saved);
        // take_saved works on the line already in block_buffer_1, so the first is read by hand,
        // after a rewind because listing leaves the stream at its end. Each call deals with the
        // held line, then reads the next and tells whether there was one.
        ASSERT_NE(read_line(run.block_buffer_1, settings.buffer_size, saved), nullptr);
        EXPECT_TRUE(take_saved(saved));   // the empty line: nothing written
        EXPECT_FALSE(take_saved(saved));  // "X": written, then the end
        EXPECT_FALSE(take_saved(saved));  // nothing left to write
    });
    std::fclose(saved);
    EXPECT_EQ(r.out, "- X\n");
    // The body came to its end without ending the run, unlike the comparisons above, which end it
    // with 0, 10 or 64.
    EXPECT_EQ(r.code, -1);
}

}  // namespace
