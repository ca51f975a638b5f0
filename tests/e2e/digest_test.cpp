// Listings that hold a digest of every file, and what comparing a tree with
// one tells: a changed file, a damaged one (same time stamp and size, other
// contents), one moved to another name, through the binary.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "own_program.h"
#include "processes.h"
#include "run.h"
#include "tree_fixtures.h"

namespace fs = std::filesystem;

namespace {

// The digests of the contents the tests use, as xxhsum -H2 and sha256sum
// give them.
const std::string xxh_abc = "06b05ab6733a618578af5f94892f3950";
// The part of a name after "_" is the text that was hashed.
const std::string xxh_abd = "ec4af3fc0b1f44fe6b4467b443c76228";
const std::string xxh_abcd = "8d6b60383dfa90c21be79eecd1b1353d";
const std::string xxh_xyz = "f518eef73f5fb9de6276d2656f411f1f";
const std::string sha_abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string sha_xyz = "3608bca1e44ea6c4d268eb6db02260269892c0b42b86bbf1e77a6fa16c3c9282";

// Listings put two blanks between date and time, while make_file takes its time with one.
const std::string stamp = "2020-01-02  03:04:06";
// A listing with long names records UTC.
const std::string utc_stamp = "2020-01-02T03:04:06Z";

// Builds one expected file line of a listing with short names. The path is split at its last
// backslash and the name padded to 13 characters: SRC\A.TXT gives "  SRC\A.TXT", 8 blanks of
// padding, a blank and a tab, then time, size and digest. The path must hold a backslash, or
// directory and name would both be the whole path.
std::string line(const std::string &path, const std::string &digest, long size = 3, const std::string &when = stamp) {
    char text[400];
    size_t slash = path.rfind('\\');
    std::snprintf(text, sizeof text, "  %s\\%-13s \t%s %8ld %s\n", path.substr(0, slash).c_str(),
                  path.substr(slash + 1).c_str(), when.c_str(), size, digest.c_str());
    return text;
}

// Gives each test a fresh tree of three files with different contents. The usual course is save(),
// then a change to the tree, then expect_check() with the lines that change must cause.
class digest_listing : public ::testing::Test {
protected:
    void SetUp() override {
        test::make_file(src("A.TXT"), "abc");
        test::make_file(src("B.TXT"), "abd");
        test::make_file(src("SUB/C.TXT"), "xyz");
    }
    std::string work() const { return tralvik.work(); }
    std::string src(const std::string &name) const { return work() + "/src/" + name; }
    test::run_result run(const std::vector<std::string> &args) const { return tralvik.run(args); }

    // Saves old.lst with the digest, and checks the run that wrote it.
    void save(const std::string &digest = "xxh128") {
        auto r = run({"-digest=" + digest, "-out=old.lst", "C:src"});
        ASSERT_EQ(r.err, "");
        ASSERT_EQ(r.code, 0);
    }
    // The comparison with the saved listing, by a run without the
    // statement: the listing's head says which digest it holds.
    void expect_check(int code, const std::string &report) {
        // The report opens with the separator and both heads, so `report` holds only the lines
        // after them. Since head names xxh128, this fits a listing saved with the default digest.
        // The code is 64 when nothing differs and 0 when something does.
        auto r = run({"-in=old.lst", "C:src"});
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(test::mask_now(r.out), separator_line + std::string("- ") + head + "+ " + head + report);
        EXPECT_EQ(r.code, code);
    }

    const std::string head = "#dir -digest=xxh128 C:SRC\\  <now>\n";
    // The only section is empty, so what a test sees comes from its own arguments; seal_mode below
    // loads the shipped text instead.
    e2e::own_program tralvik{"#tralvik\n#begin\n"};
};

// The digest shows in two places, the statement in the head and the last column; the rest of the
// two listings is the same. A directory's own files come before the block of its subdirectory.
TEST_F(digest_listing, EveryFileLineEndsInItsDigest) {
    struct {
        const char *digest;
        std::string listing;
    } cases[] = {
        {"xxh128", "#dir -digest=xxh128 C:SRC\\  <now>\n\nC:SRC\\\n" + line("SRC\\A.TXT", xxh_abc) +
                       line("SRC\\B.TXT", xxh_abd) + "\nC:SRC\\SUB\\\n" + line("SRC\\SUB\\C.TXT", xxh_xyz)},
        {"sha256", "#dir -digest=sha256 C:SRC\\  <now>\n\nC:SRC\\\n" + line("SRC\\A.TXT", sha_abc) +
                       line("SRC\\B.TXT", "a52d159f262b2c6ddb724a61840befc36eb30c88877a4030b65cbe86298449c9") +
                       "\nC:SRC\\SUB\\\n" + line("SRC\\SUB\\C.TXT", sha_xyz)},
    };
    for (const auto &c : cases) {
        auto r = run({std::string("-digest=") + c.digest, "C:src"});
        EXPECT_EQ(r.err, "") << c.digest;
        EXPECT_EQ(test::mask_now(r.out), c.listing) << c.digest;
        EXPECT_EQ(r.code, 0) << c.digest;
    }
}

// Long names are not padded: one blank and a tab follow the path directly, and the time is the UTC
// form.
TEST_F(digest_listing, LongNamesKeepTheirFormWithTheDigestAfterTheSize) {
    test::make_file(src("SUB/long name.txt"), "xyz");
    auto r = run({"-lfn=+", "-digest=sha256", "C:src/SUB"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(test::mask_now(r.out), "#dir -lfn=+ -digest=sha256 C:src/SUB/  <now>\n\nC:src/SUB/\n"
                                     "  src/SUB/C.TXT \t" + utc_stamp + "        3 " + sha_xyz + "\n"
                                     "  src/SUB/long name.txt \t" + utc_stamp + "        3 " + sha_xyz + "\n");
    EXPECT_EQ(r.code, 0);
}

// The later statement wins over the -digest=xxh128 before it. Both an empty value and "-" switch
// the digest off, and then neither the head nor the file lines show a trace of it.
TEST_F(digest_listing, NoDigestIsTheListingAsEver) {
    for (const char *none : {"-digest=", "-digest=-"}) {
        auto r = run({"-digest=xxh128", none, "C:src/SUB"});
        EXPECT_EQ(r.err, "") << none;
        EXPECT_EQ(test::mask_now(r.out), "#dir C:SRC\\SUB\\  <now>\n\nC:SRC\\SUB\\\n  SRC\\SUB\\C.TXT         \t" +
                                             stamp + "        3\n")
            << none;
        EXPECT_EQ(r.code, 0) << none;
    }
}

TEST_F(digest_listing, AnUnknownDigestIsAParameterError) {
    // Names must match exactly: other case fails, and so does one character too many, which a
    // comparison of the beginning alone would let through.
    for (const char *bad : {"-digest=md5", "-digest=XXH128", "-digest=sha2566", "-digest=xxh128x"}) {
        test::expect_run(run({bad, "C:src"}), 6, "", std::string("Error in parameter: ") + bad + "\n");
    }
}

TEST_F(digest_listing, UnchangedTreeIsNothingDiffers) {
    save();
    expect_check(64, "");
}

TEST_F(digest_listing, OneByteFlippedUnderTheSameTimeAndSizeIsDamaged) {
    save();
    // As a bad copy or bit rot leaves it: the time stamp put back (touch -r).
    auto when = fs::last_write_time(src("B.TXT"));
    test::make_file(src("B.TXT"), "abc", "");
    // Writing the file gave it a new time, so the old one can go back only afterwards. Without
    // this step the time stamp would give the change away and the digest would not be what finds
    // it.
    fs::last_write_time(src("B.TXT"), when);
    // The line shows the digest the file has now; the listing still holds xxh_abd for it.
    std::string damaged = line("SRC\\B.TXT", xxh_abc);
    // The line ends in a newline, so the word goes in one character before the end.
    damaged.insert(damaged.size() - 1, " damaged");
    expect_check(0, "X " + damaged);
}

TEST_F(digest_listing, AnEditIsChangedWithBothDigests) {
    save();
    test::make_file(src("B.TXT"), "abcd", "2021-05-06 07:08:10");
    // An edit gives a pair of lines, the listing's first and the tree's second, here with size 3
    // and then 4.
    expect_check(0, "! " + line("SRC\\B.TXT", xxh_abd) + "! " + line("SRC\\B.TXT", xxh_abcd, 4, "2021-05-06  07:08:10"));
}

TEST_F(digest_listing, ARenameIsMovedWithTheOldAndTheNewPath) {
    save();
    fs::rename(src("A.TXT"), src("SUB/D.TXT"));
    std::string now = line("SRC\\SUB\\D.TXT", xxh_abc);
    // A rename keeps time, size and contents, so one ">" line stands in place of a "-" and a "+".
    // substr(2) drops the two blanks that line() puts in front, as the new path follows the arrow
    // directly.
    expect_check(0, ">   SRC\\A.TXT -> " + now.substr(2));
}

TEST_F(digest_listing, FilesSharingADigestMoveInTheListingsOrder) {
    test::make_file(src("E.TXT"), "abc");
    // E.TXT must exist before the listing is saved, or it could not be missed later.
    save();
    // A.TXT and E.TXT hold the same; both go, three of the same come.
    fs::remove(src("A.TXT"));
    fs::remove(src("E.TXT"));
    for (const char *name : {"F.TXT", "SUB/G.TXT", "SUB/H.TXT"}) test::make_file(src(name), "abc");
    // Old and new names pair up in listing order: A.TXT with F.TXT, E.TXT with SUB\G.TXT. No old
    // name is left for SUB\H.TXT, so it is simply new.
    expect_check(0, ">   SRC\\A.TXT -> " + line("SRC\\F.TXT", xxh_abc).substr(2) + ">   SRC\\E.TXT -> " +
                        line("SRC\\SUB\\G.TXT", xxh_abc).substr(2) + "+ " + line("SRC\\SUB\\H.TXT", xxh_abc));
}

TEST_F(digest_listing, AFileOfAnotherSizeOrDigestIsNotMoved) {
    save();
    fs::remove(src("A.TXT"));
    // D.TXT has A.TXT's size but B.TXT's contents. B.TXT is still in its place, so D.TXT counts as
    // new and not as moved. E.TXT differs from A.TXT in size as well.
    test::make_file(src("D.TXT"), "abd");
    test::make_file(src("E.TXT"), "abcd");
    expect_check(0, "- " + line("SRC\\A.TXT", xxh_abc) + "+ " + line("SRC\\D.TXT", xxh_abd) + "+ " +
                        line("SRC\\E.TXT", xxh_abcd, 4));
}

// Leaving the statement out takes the digest from the listing's head, as expect_check() does.
// Naming another one is an error, and so is "-", which asks for none.
TEST_F(digest_listing, AListingWithADigestCannotBeComparedWithAnother) {
    save();
    struct {
        const char *statement;
        std::string shown;
    } cases[] = {{"-digest=sha256", "sha256"}, {"-digest=-", "-"}};
    for (const auto &c : cases) {
        test::expect_run(run({"-in=old.lst", c.statement, "C:src"}), 6, "",
                         "old.lst is a listing written with -digest=xxh128: it cannot be compared with -digest=" +
                             c.shown + "\n");
    }
}

TEST_F(digest_listing, AHeadWithAnUnknownDigestIsNoListing) {
    test::make_file(work() + "/odd.lst", "#dir -digest=md5 C:SRC\\  2020-01-02  03:04:06\n");
    // Here the file is refused with code 4, unlike the code 6 for an unknown digest among the
    // parameters.
    test::expect_run(run({"-in=odd.lst", "C:src"}), 4, "", "odd.lst is not correct input file\n");
}

TEST_F(digest_listing, ScriptsPrintTheDigestOfEitherSide) {
    test::make_file(work() + "/two/A.TXT", "xyz", "2021-01-01 00:00:00");
    // With the other scripts empty, the output is that of -script alone. ^h1 and ^h2 give the
    // digest of each side, and ^0 limits the line to files on both sides, so B.TXT and SUB\C.TXT,
    // which TWO lacks, print nothing.
    auto r = run({"-digest=sha256", "-head_script=", "-sub_script=", "-foot_script=",
                  "-script=^0^h1  ^p1^r^h2  ^p2\n", "C:src", "C:two"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, sha_abc + "  SRC\\A.TXT\n" + sha_xyz + "  TWO\\A.TXT\n");
    EXPECT_EQ(r.code, 0);
}

TEST_F(digest_listing, ContentsCompareByDigestInATwoTreeRun) {
    // B.TXT the same time and size on both sides but other contents, A.TXT
    // the same contents.
    test::make_file(work() + "/two/A.TXT", "abc");
    test::make_file(work() + "/two/B.TXT", "abc");
    for (const char *digest : {"-digest=xxh128", "-digest=sha256", "-digest=-"}) {
        // -cmp_dif=+ must find B.TXT whether a digest is named or switched off. The two -chk
        // statements keep out files on one side only, such as SUB\C.TXT.
        auto r = run({digest, "-cmp_dif=+", "-chk_1=-", "-chk_2=-", "-head_script=", "-sub_script=",
                      "-foot_script=", "-script=^f^r", "C:src", "C:two"});
        test::expect_run(r, 0, "B.TXT\n");
    }
}

TEST_F(digest_listing, ALinkSeenAsALinkHasTheDigestOfItsTarget) {
#ifdef _WIN32
    GTEST_SKIP() << "a link made here is none that the Windows host lists";
#endif
    // The target is relative to the link's own directory, SUB.
    if (!test::make_symlink("C.TXT", src("SUB/L"))) GTEST_SKIP() << "no symbolic links here";
    // Followed, the link is the file it names; as a link, its contents are
    // the text of its target, and nothing is read through it.
    auto followed = run({"-digest=xxh128", "C:src/SUB"});
    EXPECT_NE(followed.out.find("SUB\\L             \t" + stamp + "        3 " + xxh_xyz + "\n"), std::string::npos)
        << followed.out;
    // As a link the size is 5, the length of the text "C.TXT", where the followed link had the 3
    // bytes of the file. The check begins at the size column and leaves the link's own time open.
    auto as_link = run({"-links=-", "-digest=xxh128", "C:src/SUB"});
    EXPECT_NE(as_link.out.find("        5 ae180cc30f70ebbfe76d4514440a3a96\n"), std::string::npos) << as_link.out;
    EXPECT_EQ(as_link.err, "");
    EXPECT_EQ(as_link.code, 0);
}

// The shipped mode: a listing under the host's own names, with every
// directory, and xxh128, and the check of it, which needs no statement at
// all (the directory a file moved out of is still there: no "-" line).
TEST(seal_mode, ListsWithDigestsUnderLongNamesAndChecksWithoutAStatement) {
    const std::string shipped = test::read_file(TRALVIK_SOURCE_DIR "/tralvik.txt");
    e2e::own_program tralvik{shipped.c_str()};
    const std::string data = tralvik.work() + "/data";
    test::make_file(data + "/Notes.txt", "abc");
    test::make_file(data + "/photos/img 1.jpg", "xyz");
    auto r = tralvik.run({"-=seal", "-out=data.lst", "C:data"});
    test::expect_run(r, 0, "");
    // The seal mode's settings are written into the head as statements, which is why the later
    // runs can leave out -=seal.
    const std::string head = "#dir -lfn=+ -dirs=+ -digest=xxh128 C:data/  <now>\n";
    const std::string notes = "  data/Notes.txt \t" + utc_stamp + "        3 " + xxh_abc + "\n";
    EXPECT_EQ(test::mask_now(test::read_text_file(tralvik.work() + "/data.lst")),
              head + "\nC:data/\n" + notes + "\nC:data/photos/\n  data/photos/img 1.jpg \t" + utc_stamp +
                  "        3 " + xxh_xyz + "\n");

    r = tralvik.run({"-in=data.lst", "C:data"});
    EXPECT_EQ(test::mask_now(r.out), separator_line + ("- " + head) + "+ " + head);
    // The output was compared just above with its times masked, so an empty text takes its place
    // and only the code and the errors are checked here.
    test::expect_run({r.code, "", r.err}, 64, "");

    // One run must tell two kinds of change apart: a file moved up out of photos, and Notes.txt
    // with other contents under its old time and size.
    fs::rename(data + "/photos/img 1.jpg", data + "/img 1.jpg");
    auto when = fs::last_write_time(data + "/Notes.txt");
    test::make_file(data + "/Notes.txt", "abd", "");
    fs::last_write_time(data + "/Notes.txt", when);
    r = tralvik.run({"-in=data.lst", "C:data"});
    // The damaged file carries its new digest, xxh_abd, and the moved one its old path before the
    // arrow and the full new entry after it.
    EXPECT_EQ(test::mask_now(r.out), separator_line + ("- " + head) + "+ " + head +
                                         "X   data/Notes.txt \t" + utc_stamp + "        3 " + xxh_abd + " damaged\n" +
                                         ">   data/photos/img 1.jpg -> data/img 1.jpg \t" + utc_stamp + "        3 " +
                                         xxh_xyz + "\n");
    test::expect_run({r.code, "", r.err}, 0, "");
}

}  // namespace
