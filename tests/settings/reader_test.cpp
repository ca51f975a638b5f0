#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "processes.h"
#include "run.h"
#include "script.h"
#include "settings.h"

namespace {

struct keyword_case {
    const char *text;
    int keyword;
    int value_at;  // offset of the position after match_keyword
};

TEST(MatchKeyword, NumbersAndPositions) {
    const keyword_case cases[] = {
        {"-chk_12=+", 15, 8},             // chk_12 itself, not chk_1
        {"-chk_1 : +", 17, 9},            // blanks on both sides of the separator
        {"-chk_1\t+", 17, 7},             // a tab alone separates too
        {"-chk_1+", keyword_none, 0},     // nothing between keyword and value
        {"-chk_1", 17, 6},                // keyword at the end: empty value
        {"-chk_1\n+", 17, 6},             // keyword before a line feed
        {"#chk_1==+", 17, 7},             // only one separator is stepped over
        {"#begin   =   backup", 0, 13},
        {"#begin\nx", 0, 6},
        {"# any text", keyword_comment, 1},
        {"#\n", keyword_comment, 1},
        {"#\tx", keyword_comment, 1},
        {"-=short", 32, 2},               // the empty keyword
        {"-", 32, 1},
        {"-:x", 32, 2},
        {"-CHK_1=+", keyword_none, 0},    // letter case counts
        {"-more=30", 34, 6},              // more, not m
        {"-m", 31, 2},
        {"-m=x", 31, 3},
        {"#x3=5", keyword_none, 0},       // x must be followed by a blank or separator
        {"#x 3=5", 33, 3},
        {"-in", 3, 3},
        {"-input", keyword_none, 0},
        {"#dir1 C:\\WORK", 7, 6},
        {"#dir2=C:\\W", 8, 6},
        {"-max_file=5", 24, 10},
        {"-foot_script=x", 30, 13},
        {"-script=^F", 29, 8},
        {"#endcomment", 2, 11},
        {"-threads=4", 35, 9},
        {"-thread=4", keyword_none, 0},
    };
    for (const auto &c : cases) {
        test::run_code([&] {
            // The lead character is taken from the case itself, because a text that starts with a
            // different one ends the run with code 2. It has to be set inside the body: run_code
            // resets the settings before it calls it.
            settings.lead_char = static_cast<int16_t>(c.text[0]);
            const char *p = c.text;
            EXPECT_EQ(match_keyword(p), c.keyword) << c.text;
            // For keyword_none the expected offset is 0, so a failed match must leave the position
            // where it was.
            EXPECT_EQ(p - c.text, c.value_at) << c.text;
        });
    }
}

// The return value is of no interest here: the call must not return. Had it returned, run_code
// would give code -1 instead of 2.
TEST(MatchKeyword, WrongLeadCharacter) {
    auto r = test::run_code([] {
        settings.lead_char = '#';
        const char *p = "-chk_1=+";
        match_keyword(p);
    });
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "Expected # for option: -chk_1=+\n");
}

// The result is 0 for a match and 1 for none. The word must be followed by a blank, a separator or
// the end of the text, so #dir does not match the start of #dir1.
TEST(MatchWord, Table) {
    struct {
        const char *text, *word;
        int result;
    } cases[] = {
        {"#dir C:\\WORK", "#dir", 0}, {"#dir1 x", "#dir", 1},  {"#dir", "#dir", 0},
        {"#dir:x", "#dir", 0},        {"#dir=x", "#dir", 0},   {"#dir\n", "#dir", 0},
        {"#di", "#dir", 1},           {"#DIR x", "#dir", 1},   {"", "", 0},
        {" x", "", 0},                {"x", "", 1},            {"#tralvik2", "#tralvik", 1},
        {"#dir\xA0", "#dir", 1},  // no byte from 0x80 up is a blank
    };
    for (const auto &c : cases) EXPECT_EQ(match_word(c.text, c.word), c.result) << c.text << " / " << c.word;
}

TEST(ReadWord, StopsAtBlankAndEnd) {
    struct {
        const char *text;
        int max;
        const char *word;
    } cases[] = {
        {"C: rest", 2, "C:"},
        {"ab", 2, "ab"},
        {"", 5, ""},
        {" x", 5, ""},         // on a blank: empty, the position stays
        {"a\tb", 5, "a"},
        {"a\nb", 5, "a"},
        {"\x83\x5c\x82\xa0.txt x", 12, "\x83\x5c\x82\xa0.txt"},  // double-byte characters are read whole
    };
    for (const auto &c : cases) {
        test::run_code([&] {
            // Sixteen bytes hold the longest limit in the table, 12, and the closing zero. The
            // limit passed to read_word does not count that zero.
            char buffer[16];
            const char *p = c.text;
            int n = read_word(p, buffer, c.max);
            EXPECT_STREQ(buffer, c.word);
            EXPECT_EQ(n, static_cast<int>(std::string(c.word).size()));
            EXPECT_EQ(p, c.text + n);
        });
    }
}

TEST(ReadWord, LongerWordIsAParameterError) {
    char buffer[3] = {'x', 'x', 'x'};
    auto r = test::run_code([&] {
        const char *text = "-drive1=C:\\WORK";
        set.statement_start = text;
        // Eight characters, "-drive1=", are stepped over, so reading starts at C:\WORK. That is 7
        // characters against a limit of 2. The message still shows the statement from
        // statement_start, not from this position.
        const char *p = text + 8;
        read_word(p, buffer, 2);
    });
    EXPECT_EQ(r.code, 6);
    EXPECT_EQ(r.err, "Error in parameter: -drive1=C:\\WORK\n");
}

// The echo ends with the first statement's own line feed and the message adds another, hence two
// at the end. The second statement is not shown.
TEST(ParameterError, SectionStatementIsEchoedWithItsLineFeed) {
    auto r = test::run_code([] {
        set.statement_start = "#chk_1=x\n#chk_2=-\n";
        parameter_error();
    });
    EXPECT_EQ(r.code, 6);
    EXPECT_EQ(r.err, "Error in parameter: #chk_1=x\n\n");
}

TEST(SkipToLine, NeverStopsOnTheCurrentLine) {
    const char *text = "#endcomment a\nx\n#endcommentx\n#endcomment b\n";
    const char *p = text;
    // The first line matches but is the current one, and #endcommentx is a longer word, so the
    // search ends at the line with b. The next call leaves that line too and reaches the end of
    // the text, where a further call stays.
    skip_to_line(p, "#endcomment");
    EXPECT_STREQ(p, "#endcomment b\n");
    skip_to_line(p, "#endcomment");
    EXPECT_EQ(*p, '\0');
    skip_to_line(p, "#endcomment");
    EXPECT_EQ(*p, '\0');
}

TEST(SkipBlanks, SixBlanksOnly) {
    const char *text = " \t\n\v\f\rX";
    const char *p = text;
    skip_blanks(p);
    EXPECT_EQ(p, text + 6);
    const char *high = "\xA0 x";
    p = high;
    skip_blanks(p);
    EXPECT_EQ(p, high);
}

TEST(SetFlag, PlusMinusAndAnythingElse) {
    test::run_code([] {
        settings.flag_word = 0;
        set_flag('+', 0x400);
        EXPECT_EQ(settings.flag_word, 0x400);
        set_flag('-', 0x400);
        EXPECT_EQ(settings.flag_word, 0);
    });
    // Neither a zero byte nor the digit 1 counts as plus or minus; each must end the run with code
    // 6.
    for (char c : {'x', '\0', '1'}) {
        auto r = test::run_code([&] {
            set.statement_start = "-flg_sb=x";
            set_flag(c, 0x400);
        });
        EXPECT_EQ(r.code, 6);
        EXPECT_EQ(r.err, "Error in parameter: -flg_sb=x\n");
    }
}

// Values too large for 32 bits wrap round: 4294967297 is 2^32 + 1 and gives 1, and 2147483648
// gives INT32_MIN. Leading blanks are skipped, but a blank after the sign leaves no number, so the
// result is 0.
TEST(ParseNumber, LowThirtyTwoBits) {
    struct {
        const char *text;
        int32_t value;
    } cases[] = {
        {"123", 123},
        {"  -5", -5},
        {"\n\t+7x", 7},
        {"abc", 0},
        {"", 0},
        {"- 5", 0},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"2147483648", INT32_MIN},
        {"4294967297", 1},
        {"-4294967297", -1},
        {"99999999999999999999", 1661992959},  // 10^20 mod 2^32
    };
    for (const auto &c : cases) EXPECT_EQ(parse_number(c.text), c.value) << c.text;
}

}  // namespace
