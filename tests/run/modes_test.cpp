/*
 * Pins the program's built-in values: the settings and run state after a reset, the order of the
 * keyword table, and the script texts of the four modes. The built_in fixture resets the global
 * state before and after each of its tests, so they may write to settings and run freely. The
 * table tests only read constant data and do without it. Expected values are mostly spelled out as
 * literals, so a changed default, a moved keyword or a single altered byte of a script fails here
 * and has to be changed in both places.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "run.h"

namespace {

class built_in : public ::testing::Test {
protected:
    void SetUp() override { reset_program_state(); }
    void TearDown() override { reset_program_state(); }
};

TEST_F(built_in, SettingsStartAtTheirBuiltInValues) {
    EXPECT_EQ(settings.max_file, 2000);
    EXPECT_EQ(settings.max_sb, 300);
    EXPECT_EQ(settings.max_skp, 1000);
    EXPECT_EQ(settings.max_pairs, 50);
    EXPECT_EQ(settings.buffer_size, 16384);
    EXPECT_EQ(settings.lead_char, '-');
    EXPECT_EQ(settings.dir_side, 1);
    EXPECT_EQ(settings.page_length, 32767);
    EXPECT_EQ(settings.out_stream, stdout);
    EXPECT_EQ(run.mode_state, 0);
    EXPECT_STREQ(run.mode_name, "");
    EXPECT_EQ(run.org_date, 0);
    EXPECT_EQ(run.saved_listing, nullptr);
    EXPECT_EQ(run.fresh_listing, nullptr);
}

TEST_F(built_in, FlagWordHasTheDefaultsOfTheUsageText) {
    // [+] in the usage text: on; [-]: off.
    const uint16_t on = flag_cmp_time | flag_cmp_size | flag_chk_12 | flag_chk_sb | flag_chk_1 | flag_chk_2 | flag_new;
    EXPECT_EQ(settings.flag_word, on);
    // The literal fixes the bit positions too. Renumbering the flag constants could still satisfy
    // the comparison above, but not this one. 0x017B has seven bits set, one for each flag named
    // in on.
    EXPECT_EQ(settings.flag_word, 0x017B);
    EXPECT_EQ(settings.flag_word & (flag_cmp_dif | flag_same | flag_old | flag_sb), 0);
}

// Fields of both settings and run are changed, since one call of reset_program_state has to
// restore the two together.
TEST_F(built_in, ResetUndoesChangedSettings) {
    settings.flag_word = 0;
    settings.max_file = 5;
    settings.lead_char = '#';
    run.mode_state = 3;
    std::strcpy(run.mode_name, "x");
    reset_program_state();
    EXPECT_EQ(settings.flag_word, default_flag_word);
    EXPECT_EQ(settings.max_file, 2000);
    EXPECT_EQ(settings.lead_char, '-');
    EXPECT_EQ(run.mode_state, 0);
    EXPECT_STREQ(run.mode_name, "");
}

TEST(KeywordTable, NumbersAreThePositionsTheInterpreterUses) {
    // A keyword's number is its index, so inserting one in the middle renumbers those after it:
    // "script" is 29 only while 29 entries precede it. A table that grows without this list leaves
    // null entries here, which fail the comparison, and one that shrinks makes the list too long
    // to compile.
    const char *expected[keyword_count] = {
        "begin",    "comment",  "endcomment", "in",          "out",      "drive1",   "drive2",
        "dir1",     "dir2",     "def_file",   "skp_file",    "skp_dir",  "cmp_time", "cmp_size",
        "cmp_dif",  "chk_12",   "chk_sb",     "chk_1",       "chk_2",    "flg_same", "flg_new",
        "flg_old",  "flg_sb",   "org_file",   "max_file",    "max_sb",   "max_skp",  "head_script",
        "sub_script", "script", "foot_script", "m",          "",         "x",        "more",
        "threads", "exit_none", "need_org", "lfn", "digest", "dirs", "time_window", "time_hour", "links", "nfc"};
    for (int k = 0; k < keyword_count; ++k) EXPECT_STREQ(keyword_table[k].name, expected[k]) << "keyword " << k;
    // The two numbers the reader gives besides the table's follow its end.
    EXPECT_EQ(keyword_none, keyword_count);
    EXPECT_EQ(keyword_comment, keyword_count + 1);
}

struct mode_text {
    int mode;
    const char *which;
    size_t bytes;
    const char *text;
};

// Any word other than head, file and sub selects the foot script.
const char *script_of(const mode_scripts &m, const std::string &which) {
    return which == "head" ? m.head : which == "file" ? m.file : which == "sub" ? m.sub : m.foot;
}

TEST(ModeTable, TextsAndByteCounts) {
    // The byte count is stated beside each text because runs of blanks are hard to check by eye.
    // Escapes count as one byte each: "\n^s1\\\n" is a line feed, three characters, a backslash
    // and a line feed, so 6.
    const mode_text cases[] = {
        {0, "head", 27, "# ^d1^s1\\ <-> ^d2^s2\\  ^Tc\n"},
        {0, "file", 88,
         "^0 1: ^F ^T1 ^L1^v0\n^0 2:               ^T2 ^L2\n^1 1: ^F ^T1 ^L1^v1\n^2 2: ^F ^T2 ^L2^v2\n"},
        {0, "sub", 6, "\n^s1\\\n"},
        {0, "foot", 44, "\ndir_1 and dir_2: ^x0\tdir_1: ^x1\tdir_2: ^x2\n"},
        {1, "head", 18, "#dir ^d1^s1\\  ^Tc\n"},
        {1, "file", 18, "  ^s1\\^F \t^T1 ^L1\n"},
        {1, "sub", 9, "\n^d1^s1\\\n"},
        {1, "foot", 0, ""},
        {2, "head", 25, "# ^d1^s1\\ - ^d2^s2\\  ^Tc\n"},
        {2, "file", 17, "^1 ^F ^T1 ^L1^v1\n"},
        {2, "sub", 6, "\n^s1\\\n"},
        {2, "foot", 31, "\n^x1 files exist only in dir_1\n"},
        {3, "head", 25, "# ^d1^s1\\ - ^d2^s2\\  ^Tc\n"},
        {3, "file", 18, "^t1 ^F ^T1 ^L1^v1\n"},
        {3, "sub", 6, "\n^s1\\\n"},
        {3, "foot", 52, "\n^x1 files in dir_1 are renewed from files in dir_2\n"},
    };
    for (const auto &c : cases) {
        const char *text = script_of(mode_table[c.mode], c.which);
        // This has to stop the test on a null script, since strlen below would read through it.
        ASSERT_NE(text, nullptr) << "mode " << c.mode << " " << c.which;
        EXPECT_EQ(std::strlen(text), c.bytes) << "mode " << c.mode << " " << c.which;
        EXPECT_STREQ(text, c.text) << "mode " << c.mode << " " << c.which;
    }
}

TEST(ModeTable, FileScriptOfModeZeroHasFifteenBlanksBeforeTheDir2Time) {
    std::string file = mode_table[0].file;
    // The offsets count from the start of the script's second line: five characters of "^0 2:",
    // fifteen blanks, then the time at offset 20.
    size_t second = file.find('\n') + 1;
    EXPECT_EQ(file.substr(second, 5), "^0 2:");
    EXPECT_EQ(file.substr(second + 5, 15), std::string(15, ' '));
    EXPECT_EQ(file.substr(second + 20, 3), "^T2");
}

TEST(ModeTable, SeparatorIsFiftyThreeUnderscoresAndALineBreak) {
    // The 54 bytes are 53 underscores and the line feed.
    EXPECT_EQ(std::strlen(separator_line), 54u);
    EXPECT_EQ(std::string(separator_line), std::string(53, '_') + "\n");
}

TEST_F(built_in, SelectModeInstallsTheTextsThemselves) {
    for (int n = 0; n < 4; ++n) {
        // This pattern differs from the default 0x017B, so a mode that reset the flags would be
        // noticed as well as one that set or cleared some.
        settings.flag_word = 0x0555;
        select_mode(n);
        // These compare addresses, not characters: select_mode has to point run at the table's own
        // texts, and a copy with equal contents would fail.
        EXPECT_EQ(run.head_script, mode_table[n].head) << n;
        EXPECT_EQ(run.script, mode_table[n].file) << n;
        EXPECT_EQ(run.sub_script, mode_table[n].sub) << n;
        EXPECT_EQ(run.foot_script, mode_table[n].foot) << n;
        EXPECT_EQ(settings.flag_word, 0x0555) << "a mode changes no flag";
    }
}

TEST_F(built_in, ModeOneFootIsAnEmptyTextNotAnAbsentScript) {
    select_mode(1);
    // A null pointer would mean no script at all, so the pointer is checked before its contents
    // are.
    ASSERT_NE(run.foot_script, nullptr);
    EXPECT_STREQ(run.foot_script, "");
}

}  // namespace
