#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "script_fixture.h"

using script_test::outcome;
using script_test::record;
using script_test::run_case;
using script_test::run_one;
using script_test::variable_case;
using script_test::expect_variable_cases;

namespace {

// The two records differ in what the fields depend on: one has an extension and a three-digit
// size, the other no extension and four digits. Expected values below build on them, such as 1 +
// 123 = 124 for ^V0.
const file_entry newer = record("REPORT.TXT", 123, 1999, 12, 31, 23, 59, 58);
const file_entry older = record("README", 4567, 1980, 12, 31, 23, 59, 58);

struct field_case {
    const char *script;
    const char *expected;
};

// Runs each script for the pair (newer, older), variable 0 at 42 and
// variable 1 at -1.
void expect_pair(const field_case *begin, const field_case *end) {
    for (const field_case *c = begin; c != end; ++c) {
        outcome r = run_case([&] {
            scr.script_vars[0] = 42;
            scr.script_vars[1] = -1;
            // Each script gets fresh copies, so no case depends on the one before it.
            file_entry r1 = newer, r2 = older;
            run_script(r1, r2, c->script, 0);
        });
        EXPECT_EQ(r.code, -1) << c->script;
        EXPECT_EQ(r.err, "") << c->script;
        EXPECT_EQ(r.out, c->expected) << c->script;
    }
}

// After ^f, ^F, ^n and ^e the choosing byte is printed as well; after the path, size and time
// letters the digit is used up. ^F fills a name to 13 columns on the right, and ^L sets a size
// flush right in 8, so 123 gets five blanks in front.
TEST(Fields, NamesPathsSizesAndTimes) {
    const field_case cases[] = {
        // The byte after the letter chooses the record, and stays text.
        {"^f1 ^f2 ^f", "REPORT.TXT1 README2 README"},
        {"^F1|^F|", "REPORT.TXT   1|README       |"},
        {"^n1|^e1|^n|^e|", "REPORT1|.TXT1|README||"},
        {"^d1^s1\\ ^d2^s2\\", "C:\\DATA\\SUB\\ D:\\NEW\\SUB\\"},
        {"^q1|^q2|", "SUB|SUB|"},
        {"^p1 ^p2", "\\DATA\\SUB\\REPORT.TXT \\NEW\\SUB\\README"},
        {"^l1 ^L1 ^l2 ^L2|", "123      123 4567     4567|"},
        {"^T1|^T2", "1999-12-31  23:59:58|1980-12-31  23:59:58"},
    };
    expect_pair(std::begin(cases), std::end(cases));
}

TEST(Fields, NameEdges) {
    // The name is split at its last real dot. The 0x2E here belongs to a two-byte character, so
    // "\x81.A" is the name and ".TX" the extension.
    const char sjis_dot[] = "\x81.A.TX";  // a second byte 0x2E is no dot
    // The literal is in two parts because A and B would otherwise be read as digits of the hex
    // escape. The A is a second byte and stays, while the B is a letter of its own and becomes b.
    const char sjis_upper[] = "\x83" "AB.TXT";
    struct {
        const char *name;
        const char *script;
        std::string expected;
    } const cases[] = {
        {"A.B", "^F|", "A.B          |"},
        {"ABCDEFGH.TXT", "^F|", "ABCDEFGH.TXT |"},
        {"README", "[^n][^e]", "[README][]"},
        {"ARC.TAR", "[^n][^e]", "[ARC][.TAR]"},
        {sjis_dot, "[^n][^e]", "[\x81.A][.TX]"},
        {"REPORT.TXT", "^.^f ^f", "report.txt REPORT.TXT"},
        {sjis_upper, "^.^f", "\x83" "Ab.txt"},  // the second byte keeps its value
    };
    for (const auto &c : cases) {
        file_entry e = record(c.name, 1, 1990, 1, 1, 0, 0, 0);
        // The same record is passed on both sides, so the choosing byte makes no difference.
        outcome r = run_one(c.script, e, e, 1);
        EXPECT_EQ(r.out, c.expected) << c.name << " " << c.script;
    }
}

// ^j: the next text or time field as a JSON value, whatever bytes the name
// holds; ^o: the path from the root.
TEST(Fields, JsonValues) {
    struct {
        const char *host;  // the long name of the record
        const char *script;
        std::string expected;
    } const cases[] = {
        {"plain.txt", "^j^f", "\"plain.txt\""},
        {"plain.txt", "^o1 ^j^o2", "SUB\\plain.txt \"SUB\\\\plain.txt\""},
        {"a\"b\\c", "^j^f", "\"a\\\"b\\\\c\""},
        {"\n\t\r\b\f\x01\x1f\x7f", "^j^f", "\"\\n\\t\\r\\b\\f\\u0001\\u001f\\u007f\""},
        // UTF-8 as it is, up to four bytes a character.
        {"\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80", "^j^f", "\"\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80\""},
        // Not UTF-8: a stray continuation byte, a Latin-1 byte, a character
        // cut short, an overlong slash, a surrogate, past U+10FFFF.
        {"\x80|\xe9|\xe2\x82|\xc0\xaf|\xed\xa0\x80|\xf4\x90\x80\x80", "^j^f",
         "\"\\udc80|\\udce9|\\udce2\\udc82|\\udcc0\\udcaf|\\udced\\udca0\\udc80|\\udcf4\\udc90\\udc80\\udc80\""},
        // The flag waits for a field, passing over escapes that print
        // nothing, and is used once.
        {"x", "^j^v0^f ^f", "\"x\" x"},
        {"AB", "^j^.^f", "\"ab\""},
        {"AB", "^.^j^f", "\"ab\""},
        {"x", "^:[%s]^j^f", "[\"x\"]"},
        // Sizes are JSON numbers as they are.
        {"x", "^l1", "123"},
        {"x", "^j^T1|^T1", "\"1999-12-31T23:59:58+00:00\"|1999-12-31  23:59:58"},
    };
    for (const auto &c : cases) {
#ifdef _WIN32
        // A Windows name holds no backslash and no control byte.
        if (std::strpbrk(c.host, "\\\n\t\r\b\f\x01\x1f\x7f")) continue;
#endif
        outcome r = run_case([&] {
            plat.long_names = true;
            file_entry e = newer;
            e.host = c.host;
            run_script(e, e, c.script, 1);
        });
        EXPECT_EQ(r.err, "") << c.script;
        EXPECT_EQ(r.out, c.expected) << c.script;
    }
    // The head, sub and foot scripts have no time stamp: null.
    outcome blank = run_case([&] { run_script(cmp.blank_entry, cmp.blank_entry, "^j^T1", 0); });
    EXPECT_EQ(blank.out, "null");
}

// ^H: the next text field as HTML text that no name can break out of.
TEST(Fields, HtmlText) {
    struct {
        const char *host;  // the long name of the record; null: the 8.3 view
        const char *script;
        std::string expected;
    } const cases[] = {
        {"<a&b>\"q'", "^H^f", "&lt;a&amp;b&gt;&quot;q&#39;"},
        {"x&y", "^H^o1|^H^p2", "SUB\\x&amp;y|\\NEW\\SUB\\x&amp;y"},
        // A control byte is encoded in the name already; a backslash stays.
        {"line\nfeed\\", "^H^f", "line\\nfeed\\\\"},
        // UTF-8 as it is; any other byte as a backslash and three octal
        // digits: a stray continuation byte, Latin-1, a character cut short,
        // an overlong slash, a surrogate.
        {"\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80", "^H^f", "\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80"},
        {"\x80|\xe9|\xe2\x82|\xc0\xaf|\xed\xa0\x80", "^H^f", "\\200|\\351|\\342\\202|\\300\\257|\\355\\240\\200"},
        {"plain text, then \xff", "^H^f", "plain text, then \\377"},
        // The flag waits for a text field, passing over sizes, times and
        // escapes that print nothing, and is used once.
        {"<", "^H^v0^l1 ^T1|^f ^f", "123 1999-12-31  23:59:58|&lt; <"},
        {"A<", "^H^.^f", "a&lt;"},
        {"<", "^:[%s]^H^f", "[&lt;]"},
        // After ^j the JSON string goes into the page as text.
        {"a\"<", "^j^H^f", "&quot;a\\&quot;&lt;&quot;"},
        {nullptr, "^H^d1^H^s1\\", "C:\\DATA\\SUB\\"},
    };
    for (const auto &c : cases) {
#ifdef _WIN32
        if (c.host && std::strpbrk(c.host, "\\\n")) continue;
#endif
        outcome r = run_case([&] {
            file_entry e = newer;
            if (c.host) {
                plat.long_names = true;
                e.host = c.host;
            }
            run_script(e, e, c.script, 1);
        });
        EXPECT_EQ(r.err, "") << c.script;
        EXPECT_EQ(r.out, c.expected) << c.script;
    }
}

TEST(Fields, RootDirectory) {
    outcome r = run_case([] {
        std::strcpy(cmp.dir_part_1, "\\");
        cmp.root_len_1 = 1;
        std::strcpy(cmp.dir_part_2, ".\\");
        // ^q prints what follows the root length, and here the root covers all of ".\", so nothing
        // is left. ^s drops the closing backslash, which leaves "." on this side and an empty text
        // for the "\" of the other.
        cmp.root_len_2 = 2;
        file_entry e = newer;
        run_script(e, e, "^d1^s1\\|^q1|^s2|^q2|^p1", 1);
    });
    EXPECT_EQ(r.out, "C:\\||.||\\REPORT.TXT");
}

TEST(Fields, LargeSizesKeepAllDigits) {
    file_entry big = record("BIG.DAT", 5000000000LL, 2020, 1, 1, 0, 0, 0);
    // The field itself prints all digits, in hexadecimal too. Both ways into a variable, ^E with S
    // and adding with ^V, end at 5000000000 - 4294967296 = 705032704.
    outcome r = run_one("^l1|^L1|^:%X^l1|^E0:S^x0|^V1^x1", big, big, 1);
    // A variable keeps the low 32 bits of a size.
    EXPECT_EQ(r.out, "5000000000|5000000000|12A05F200|705032704|705032704");
}

// ^v adds one and stores it, while ^y prints the value plus one and stores nothing: after three
// ^v0 the output is 3, 4, 3. Division cuts toward zero, so -7 by 2 gives -3. Results wrap at 32
// bits: 65536 * 65536 is 4294967296 and leaves 0. The sources C, L and S give the column, the line
// and the size, with column and line counted from 0.
TEST(Fields, Variables) {
    const variable_case cases[] = {
        {{0, 0, 0}, "^v0^v0^v0^x0 ^y0 ^x0", "3 4 3"},
        {{5, 0, 0}, "^z0^x0", "0"},
        {{1, 0, 0}, "^V0^x0", "124"},               // plus the size of record_1
        {{INT32_MAX, 0, 0}, "^v0^x0 ^y1", "-2147483648 1"},
        {{INT32_MAX, 0, 0}, "^y0", "-2147483648"},
        {{INT32_MAX, 0, 0}, "^V0^x0", "-2147483526"},
        {{-7, 2, 0}, "^D0:1^x0", "-3"},
        {{7, -2, 0}, "^D0=1^x0", "-3"},
        {{INT32_MIN, -1, 0}, "^D0:1^x0", "-2147483648"},  // wraps, never traps
        {{INT32_MIN, -1, 0}, "^M0:1^x0", "-2147483648"},
        {{65536, 65536, 0}, "^M0:1^x0", "0"},
        {{INT32_MIN, 1, 0}, "^S0:1^x0", "2147483647"},
        {{INT32_MAX, 1, 0}, "^A0:1^x0", "-2147483648"},
        {{3, 0, 0}, "^A0:0^x0", "6"},               // the same variable twice
        {{1, 0, 0}, "^A0=2^x0", "1"},               // a digit source is a variable
        {{0, 9, 0}, "^E0:1^x0", "9"},
        {{0, 0, 0}, "abcdefg^E1:C^x1", "abcdefg7"},
        {{0, 0, 0}, "\n\n^E1:L^x1", "\n\n2"},
        {{0, 0, 0}, "^E1:S^x1", "123"},
    };
    expect_variable_cases(cases, newer, older);
}

TEST(Fields, VariablesLastAcrossScripts) {
    int32_t value = 0;
    run_case([&] {
        file_entry e = newer;
        // Both runs are in one run_case body: one step here and two in the next script make 3.
        run_script(e, e, "^v5", 1);
        run_script(e, e, "^v5^v5", 1);
        value = scr.script_vars[5];
    });
    EXPECT_EQ(value, 3);
}

// A prefix lasts until one field has printed through it, so "^:%5ld^x0|^x0" pads only the first
// number. Length letters such as h or ll are accepted but do not decide the size of the value. In
// %-+06.3lld the precision makes 042, the sign makes four characters, and the minus fills up to
// six on the right, which leaves the 0 flag without effect.
TEST(Fields, FormatPrefixes) {
    // 29 letters and the two characters of %s make 31. The test of bad prefixes has one letter
    // more and is refused.
    const std::string thirty_one = std::string(29, 'a') + "%s";
    const std::string script_31 = "^:" + thirty_one + "^f1";
    const std::string expected_31 = std::string(29, 'a') + "REPORT.TXT1";
    // The widest field and the longest precision a format may ask for.
    const std::string widest = "^:%999d^x0|^:%.999d^x0";
    // The two digits of 42 and 997 fill characters make 999, once as blanks for the width and once
    // as zeros for the precision.
    const std::string expected_widest = std::string(997, ' ') + "42|" + std::string(997, '0') + "42";
    const field_case cases[] = {
        {"^:[%s]^d1 ^d1", "[C:] C:"},
        {"^:%5ld^x0|^x0", "   42|42"},
        {"^:%5ld^T1^x0", "1999-12-31  23:59:58   42"},  // ^T keeps the prefix
        {"^:%5ld^v2^_^x0", "    42"},                     // so does an escape that prints nothing
        {"^:^f1", "REPORT.TXT1"},
        {"^.^f1 ^f1", "report.txt1 REPORT.TXT1"},
        {"^.%3d^x0^f1", " 42report.txt1"},              // a number leaves the lower case pending
        {"^:%-12s|^f1", "REPORT.TXT  |1"},
        {"^:%%%d%%^x0", "%42%"},
        {"^:%+6d^x0", "   +42"},
        {"^:%-+06.3lld^x0", "+042  "},
        {"^:%5hd^x0", "   42"},
        {"^:%x^x1 ^:%o^x1", "ffffffff 37777777777"},  // a variable shows its 32 bits
        {"^:%ls^f1", "REPORT.TXT1"},
        {"^:%.3s^f1", "REP1"},
        {"^:plain^x0|", "plain|"},
        {"^:x^:[%s]^f1", "[REPORT.TXT]1"},           // a new prefix replaces the old one
        {"^:%i=^l1", "123="},
        // Flags that mean nothing for a conversion change nothing.
        {"^:%#012s^f1", "  REPORT.TXT1"},
        {"^:%#5d^x0", "   42"},
        {"^:%#x^x0|^:%05d^x0", "0x2a|00042"},
        {script_31.c_str(), expected_31.c_str()},  // 31 characters: the longest
        {widest.c_str(), expected_widest.c_str()},
        {"^:%.0000999s^f1", "REPORT.TXT1"},  // leading zeros of a precision are no digits of its value
    };
    expect_pair(std::begin(cases), std::end(cases));
}

// A format is checked against the kind of field it meets, so %s is refused for a number and %d for
// a text. Forms that ask for more than the field's one value, such as a star or a second
// conversion, are refused too. Width and precision have to be judged without overflow, as the last
// case has more digits than an integer type can hold.
TEST(Fields, BadFormatPrefixes) {
    const std::string thirty_two = "^:" + std::string(30, 'a') + "%s^f1";
    struct {
        std::string script;
        // The character that the message names, ':' or '.', depending on which prefix was pending.
        char letter;
    } const cases[] = {
        {thirty_two, ':'},
        {"^:%s", ':'},       // never closed
        {"^.abc", '.'},
        {"^:%n^x0", ':'},
        {"^:%s^x0", ':'},    // a text conversion for a number
        {"^:%d^f1", ':'},    // and the reverse
        {"^.%d^f1", '.'},
        {"^:%d%d^x0", ':'},
        {"^:%s%s^f1", ':'},
        {"^:%*d^x0", ':'},
        {"^:%1$d^x0", ':'},
        {"^:%.*s^f1", ':'},
        {"^:%hhd^x0", ':'},
        {"^:%c^x0", ':'},
        {"^:%p^x0", ':'},
        {"^:%f^x0", ':'},
        {"^:%Lf^x0", ':'},
        {"^:%zd^x0", ':'},
        {"^:%5^x0", ':'},
        {"^:%^x0", ':'},
        {"^.^:%d^f1", '.'},  // the pending lower case names the "."
        // No report line holds a field wider than 999 characters.
        {"^:%1000d^x0", ':'},
        {"^:%.1000d^x0", ':'},
        {"^.%1000s^f1", '.'},
        {"^:%-01000.5s^f1", ':'},
        {"^:%2147483647d^x0", ':'},
        {"^:%.99999999999999999999s^f1", ':'},  // a value past every integer type
    };
    for (const auto &c : cases) {
        outcome r = run_case([&] {
            file_entry r1 = newer, r2 = older;
            run_script(r1, r2, c.script.c_str(), 0);
        });
        EXPECT_EQ(r.code, 6) << c.script;
        EXPECT_EQ(r.err, std::string("\nError ^") + c.letter + " format in script\n") << c.script;
        // Nothing of the script has been printed when the format is refused.
        EXPECT_EQ(r.out, "") << c.script;
    }
}

// ^m repeats the text up to the next directory field once for each level below the root, from the
// top down: "\A\B\" gives a line for "\A" and one for "\A\B". What follows the field on its line
// is dropped. In the root there are no levels, so even the line feed is left out, and ^R
// suppresses the line feed after each level.
TEST(Fields, LevelEscape) {
    struct {
        const char *dir_part;
        // Counts the bytes of dir_part that belong to the root, with the backslash: 6 for
        // "\DATA\", so ^q1 starts at "SUB".
        int root_len;
        const char *script;
        const char *expected;
    } const cases[] = {
        {"\\A\\B\\", 1, "^m^_^_^s1\nnext\n", "  \\A\n  \\A\\B\nnext\n"},
        {"\\DATA\\SUB\\X\\", 6, "^m>^q1 rest\nnext\n", ">SUB\n>SUB\\X\nnext\n"},
        {"\\DATA\\", 6, "^m text^q1 rest\nnext\n", "next\n"},  // the root: nothing at all
        {"\\", 1, "^m-^s1\n", ""},
        {".\\SUB\\", 2, "^m-^s1\n", "-.\\SUB\n"},
        {"\\A\\B\\", 1, "^m-^s1^R\nnext", "-\\A-\\A\\Bnext"},
        {"\\A\\", 1, "^m[^x0^v0]^s1\n^m[^x0^v0]^s1\n", "[0]\\A\n[1]\\A\n"},
        {"\\A\\", 1, "^m\x81^s1^s1\n", "\x81^s1\\A\n"},  // a second byte never closes it
        {"\\A\\B\\", 1, "^m^s2\n", "\\NEW\n\\NEW\\SUB\n"},
    };
    for (const auto &c : cases) {
        outcome r = run_case([&] {
            // Only the first side is replaced. The script with ^s2 walks the other directory,
            // "\NEW\SUB\", which run_case has set up.
            std::strcpy(cmp.dir_part_1, c.dir_part);
            cmp.root_len_1 = c.root_len;
            file_entry e = newer;
            run_script(e, e, c.script, 1);
        });
        EXPECT_EQ(r.code, -1) << c.script;
        EXPECT_EQ(r.out, c.expected) << c.script;
    }
}

TEST(Fields, LevelTextLength) {
    // The text between ^m and the directory field may be 78 bytes long; the next string has one
    // more.
    const std::string longest = "^m" + std::string(78, 'x') + "^s1";
    const std::string too_long = "^m" + std::string(79, 'x') + "^s1";
    // 77 letters and a two-byte character make 79 bytes, so the limit counts bytes and not
    // characters.
    const std::string sjis_long = "^m" + std::string(77, 'x') + "\x81\x40^s1";
    outcome fits = run_case([&] {
        std::strcpy(cmp.dir_part_1, "\\A\\");
        run_script(cmp.blank_entry, cmp.blank_entry, longest.c_str(), 0);
    });
    EXPECT_EQ(fits.code, -1);
    // The line feed is printed although the script ends right after ^s1.
    EXPECT_EQ(fits.out, std::string(78, 'x') + "\\A\n");
    for (const std::string &script : {too_long, sjis_long}) {
        outcome r = run_case([&] { run_script(cmp.blank_entry, cmp.blank_entry, script.c_str(), 0); });
        EXPECT_EQ(r.code, 6);
        EXPECT_EQ(r.err, "\nError: ^m in script\n");
        // Besides the message, the script's text from the letter m onward goes to standard output,
        // so only the ^ is missing.
        EXPECT_EQ(r.std_out, script.substr(1));
    }
}

TEST(Fields, CountersOfFieldsAndLevels) {
    struct {
        const char *script;
        const char *expected;
    } const cases[] = {
        {"^F^E1:C^x1", "REPORT.TXT   13"},
        {"^:[%s]^d1^E1:C^x1", "[C:]4"},
        {"^T1^E1:C^x1", "1999-12-31  23:59:58" "20"},
        {"^L1^E1:C^x1", "     1238"},
        {"\x83\x40^E1:C^x1", "\x83\x40" "2"},
        {"ab\t^E1:C^x1", "ab\t8"},
        {"^m^s1\nab^E1:L^x1 ^E2:C^x2", "\\DATA\n\\DATA\\SUB\nab2 4"},
        {"^m^s1^R\n^E1:L^x1 ^E2:C^x2", "\\DATA\\DATA\\SUB2 2"},
    };
    for (const auto &c : cases) {
        outcome r = run_case([&] {
            file_entry e = newer;
            run_script(e, e, c.script, 1);
        });
        EXPECT_EQ(r.out, c.expected) << c.script;
    }
}

TEST(Fields, CurrentTime) {
    outcome r = run_case([] { run_script(cmp.blank_entry, cmp.blank_entry, "[^Tc]^E1:C^x1", 0); });
    // The time differs from run to run and is masked before the comparison. Its 20 characters and
    // the two brackets make column 22.
    EXPECT_EQ(test::mask_now(r.out), "[<now>]22");
}

}  // namespace
