#include <gtest/gtest.h>

#include <random>
#include <string>

#include "script_fixture.h"

using script_test::outcome;
using script_test::record;
using script_test::run_case;
using script_test::run_one;
using script_test::variable_case;
using script_test::expect_variable_cases;

namespace {

// A pair whose dir_1 file is newer and smaller, and a file only in dir_2.
const file_entry newer = record("REPORT.TXT", 123, 1999, 12, 31, 23, 59, 58);
const file_entry older = record("REPORT.TXT", 4567, 1980, 12, 31, 23, 59, 58);
const file_entry other = record("README", 4567, 1980, 12, 31, 23, 59, 58);

// The records a side is run with: a pair, or one file for both arguments.
outcome run_side(const char *script, int side) {
    if (side == 0) return run_one(script, newer, older, 0);
    return run_one(script, side == 1 ? newer : other, side == 1 ? newer : other, side);
}

struct text_case {
    const char *script;
    int side;
    const char *expected;
};

void expect_cases(const text_case *begin, const text_case *end) {
    for (const text_case *c = begin; c != end; ++c) {
        outcome r = run_side(c->script, c->side);
        EXPECT_EQ(r.code, -1) << c->script;
        EXPECT_EQ(r.err, "") << c->script;
        EXPECT_EQ(r.out, c->expected) << "script " << c->script << " side " << c->side;
    }
}

TEST(Interpreter, PlainTextAndControlEscapes) {
    const text_case cases[] = {
        {"abc", 0, "abc"},
        {"a\tb\n", 0, "a\tb\n"},
        {"^^^#^_x", 0, "^# x"},
        {"a^!b", 0, "a\tb"},
        {"a^rb", 0, "a\nb"},
        {"a^R\nb", 0, "ab"},
        {"a^Rb", 0, "ab"},
        {"ab^", 0, "ab"},                     // a caret that ends the script
        {"\x83^x", 0, "\x83^x"},              // a second byte 0x5E starts no escape
        {"\x83\n^_", 0, "\x83\n "},           // nor does a second byte 0x0A end the line
        {"ab\x83", 0, "ab\x83"},              // a lead byte at the very end
    };
    expect_cases(std::begin(cases), std::end(cases));
}

TEST(Interpreter, ScriptWithoutLineEndLeavesTheLineOpen) {
    int16_t column = 0;
    outcome r = run_case([&] {
        file_entry e{};
        run_script(e, e, "abc", 0);
        column = scr.out_column;
        run_script(e, e, "def\n", 0);
    });
    EXPECT_EQ(column, 3);
    EXPECT_EQ(r.out, "abcdef\n");
}

TEST(Interpreter, SideConditions) {
    const text_case cases[] = {
        {"^1 only: ^F\n", 0, ""},
        {"^1 only: ^F\n", 1, " only: REPORT.TXT   \n"},
        {"^1 only: ^F\n", 2, ""},
        {"^0both\n^1one\n^2two\n", 0, "both\n"},
        {"^0both\n^1one\n^2two\n", 1, "one\n"},
        {"^0both\n^1one\n^2two\n", 2, "two\n"},
        {"X ^2Y\nZ\n", 1, "X \nZ\n"},        // a begun line is ended
        {"X ^2^RY\nZ\n", 1, "X Z\n"},        // unless ^R follows
        {"X ^2Y", 1, "X \n"},                // the script ends inside the skipped line
        {"^;comment\nline\n", 0, "line\n"},
        {"a^;b\nc", 0, "a\nc"},
        {"^i", 0, ""},
        {"text^i more\nline\n", 0, "text\n"},
        {"text^i^R more\n", 0, "text"},
    };
    expect_cases(std::begin(cases), std::end(cases));
}

TEST(Interpreter, TimeConditions) {
    const text_case cases[] = {
        {"^t1new\n", 0, "new\n"},
        {"^t2new\n", 0, ""},
        {"^t1new\n", 1, ""},                // the same record: equal stamps skip
        {"^t2new\n", 2, ""},
        {"^tn^to^tN^tOall\n", 0, "all\n"},  // no reference time stamp
    };
    expect_cases(std::begin(cases), std::end(cases));
}

// The reference lies between the two stamps; ^tn, ^to, ^tN and ^tO look
// at record_2, as their operand is not "1".
TEST(Interpreter, ReferenceTimeConditions) {
    const file_entry reference = record("REF", 0, 1990, 6, 1, 12, 0, 0);
    struct {
        const char *script;
        file_entry r1, r2;
        const char *expected;
    } const cases[] = {
        {"^tnN\n", older, newer, "N\n"},
        {"^tnN\n", newer, older, ""},
        {"^toO\n", newer, older, "O\n"},
        {"^toO\n", older, newer, ""},
        {"^tNnewer: ^F\nsecond\n", newer, newer, "newer: REPORT.TXT   \nsecond\n"},
        {"^tNnewer: ^F\nsecond\n", older, older, ""},
        {"x^tNy\nz\n", older, older, "x"},      // returns without ending the line
        {"^tOolder\nsecond\n", older, older, "older\nsecond\n"},
        {"^tOolder\nsecond\n", newer, newer, ""},
        {"x^tOy\nz\n", newer, newer, "x\n"},    // ends the begun line
        {"x^tn^Ry\nz\n", older, older, "xz\n"},
        // The exact reference stamp fails all four.
        {"^tnA\n^toB\nC\n", reference, reference, "C\n"},
        {"^tNA\nB\n", reference, reference, ""},
        {"^tOA\nB\n", reference, reference, ""},
    };
    for (const auto &c : cases) {
        outcome r = run_case([&] {
            run.org_date = reference.date;
            run.org_time = reference.time;
            file_entry r1 = c.r1, r2 = c.r2;
            run_script(r1, r2, c.script, 0);
        });
        EXPECT_EQ(r.out, c.expected) << c.script;
    }
}

// A directory record against a file record: the kind conditions, and the
// name fields that end a directory's name in its separator (^n and ^e
// keep to the name).
TEST(Interpreter, KindConditionsAndDirectoryNames) {
    file_entry directory = record("SUB.D", 0, 1999, 12, 31, 23, 59, 58);
    directory.attributes = attr_directory;
    struct {
        const char *script;
        bool is_directory;
        const char *expected;
    } const cases[] = {
        {"^Kddir\n^Kffile\n", true, "dir\n"},
        {"^Kddir\n^Kffile\n", false, "file\n"},
        {"^f^Kd^R\n", true, "SUB.D\\"},
        {"^f^Kd^R\n", false, "README"},
        {"x^Kdy\nz\n", false, "x\nz\n"},          // a begun line is ended
        {"^KDdir\nnext\n", false, ""},              // upper case ends the script
        {"^KFfile\nnext\n", true, ""},
        {"x^KFy\nz\n", true, "x\n"},
        {"^KDa\n^KFb\n", true, "a\n"},
        {"[^F][^n][^e]\n", true, "[SUB.D\\       ][SUB][.D]\n"},
        {"[^F]\n", false, "[README       ]\n"},
    };
    for (const auto &c : cases) {
        const file_entry &chosen = c.is_directory ? directory : other;
        outcome r = run_one(c.script, chosen, chosen, 1);
        EXPECT_EQ(r.code, -1) << c.script;
        EXPECT_EQ(r.out, c.expected) << c.script << (c.is_directory ? " directory" : " file");
    }
}

// The cache bits stand for the content test, so no file is opened.
TEST(Interpreter, ContentConditions) {
    file_entry same_1 = newer, same_2 = newer, differ_1 = newer, differ_2 = newer;
    same_1.attributes = attr_same_contents;
    differ_1.attributes = attr_different_contents;
    struct {
        const char *script;
        file_entry r1, r2;
        int side;
        const char *expected;
    } const cases[] = {
        {"^cdD\n^ceE\n", newer, older, 0, "D\n"},   // sizes differ: no file is read
        {"^cdD\n^ceE\n", same_1, same_2, 0, "E\n"},
        {"^cdD\n^ceE\n", differ_1, differ_2, 0, "D\n"},
        {"^cdD\n^ceE\n", newer, newer, 1, ""},      // one side only
        {"ab^cd^Rx\ny\n", newer, newer, 1, "ab\ny\n"},  // the letter is left: the line is ended
        {"^cxX\nnext\n", newer, older, 0, "next\n"},
        {"^c", newer, older, 0, ""},
    };
    for (const auto &c : cases) {
        outcome r = run_one(c.script, c.r1, c.r2, c.side);
        EXPECT_EQ(r.code, -1) << c.script;
        EXPECT_EQ(r.out, c.expected) << c.script;
    }
}

TEST(Interpreter, VariableConditions) {
    const variable_case cases[] = {
        {{5, 3, 0}, "^u1yes\n", "yes\n"},
        {{3, 3, 0}, "^u1yes\n", "yes\n"},
        {{3, 5, 0}, "^u1yes\n", ""},
        {{-1, 0, 0}, "^u1yes\n", ""},  // signed
        {{0, 0, 0}, "^w0yes\n", ""},
        {{0, -1, 0}, "^w1yes\n", "yes\n"},
        {{0, 3, 3}, "^C1:2ok\n", "ok\n"},
        {{0, 4, 3}, "^C1=2ok\nnext\n", "next\n"},
        {{0, -4, 3}, "^C1:2ok\n", "ok\n"},
        {{0, 4, 3}, "ab^C1:2^Rcd\nef\n", "ab\nef\n"},  // operands not consumed: ^R cannot follow
        {{0, 3, 4}, "ab^I1:2x\nmore\n", "abx\nmore\n"},
        {{0, 4, 3}, "ab^I1:2x\nmore\n", "ab\n"},
        {{0, 2, 0}, "^C1:Cok\n", ""},
        {{7, 0, 0}, "^I0:Sok\n", "ok\n"},            // 7 <= size 123
    };
    expect_variable_cases(cases, newer, older);
}

// The sub script comes once per directory, before the first output, also
// when the script itself is absent or empty, with dir_side as its side.
TEST(Interpreter, LazySubScript) {
    outcome r = run_case([] {
        run.sub_script = "^0both ^d1^s1\n^1one ^f|\n";
        settings.dir_side = 1;
        file_entry e = newer;
        cmp.dir_number = 1;
        run_script(e, e, "file ^f\n", 1);
        run_script(e, e, "file ^f\n", 1);
        cmp.dir_number = 2;
        settings.dir_side = 0;
        run_script(e, e, nullptr, 1);
        run_script(e, e, "file ^f\n", 1);
        cmp.dir_number = 3;
        run_script(e, e, "", 1);
        run_script(e, e, "", 1);
    });
    EXPECT_EQ(r.out,
              "one |\nfile REPORT.TXT\nfile REPORT.TXT\n"
              "both C:\\DATA\\SUB\nfile REPORT.TXT\n"
              "both C:\\DATA\\SUB\n");
}

TEST(Interpreter, SubScriptSeesBlankRecords) {
    outcome r = run_case([] {
        run.sub_script = "<^f1^l1^T1>";
        cmp.dir_number = 1;
        file_entry e = newer;
        run_script(e, e, "^f", 1);
    });
    EXPECT_EQ(r.out, "<101980-00-00  00:00:00>REPORT.TXT");
}

TEST(Interpreter, NoSubScriptBeforeTheRootOrWithoutOne) {
    outcome r = run_case([] {
        run.sub_script = "sub\n";
        file_entry e = newer;
        run_script(e, e, "a", 1);  // dir_number 0: before the walk
        run.sub_script = nullptr;
        cmp.dir_number = 1;
        run_script(e, e, "b", 1);
    });
    EXPECT_EQ(r.out, "ab");
}

// Every error: its message, its exit code, and what reached the output.
TEST(Interpreter, Errors) {
    struct {
        const char *script;
        int code;
        std::string err;
        std::string std_out;
        std::string out;
    } const cases[] = {
        {"ab^kcd\nef", 6, "\nError: ^k in script\n", "kcd\nef", "ab"},
        {"^B", 6, "\nError: ^B in script\n", "B", ""},
        {"^3x", 6, "\nError: ^3 in script\n", "3x", ""},
        {"^ ", 6, "\nError: ^  in script\n", " ", ""},
        {"^d3", 5, "\nError: ^d3 in script\n", "", ""},
        {"^s0", 5, "\nError: ^s0 in script\n", "", ""},
        {"^q", 5, std::string("\nError: ^q\0 in script\n", 22), "", ""},
        {"^px", 5, "\nError: ^px in script\n", "", ""},
        {"^l5", 5, "\nError: ^l5 in script\n", "", ""},
        {"^L0", 5, "\nError: ^L0 in script\n", "", ""},
        {"^T3", 5, "\nError: ^T3 in script\n", "", ""},
        {"^tx", 5, "\nError: ^tx in script\n", "", ""},
        {"^Kx", 5, "\nError: ^Kx in script\n", "", ""},
        {"^K", 5, std::string("\nError: ^K\0 in script\n", 22), "", ""},
        {"^u0", 5, "\nError: ^u0 in script\n", "", ""},
        {"^va", 5, "\nError: ^va in script\n", "", ""},
        {"^V:", 5, "\nError: ^V: in script\n", "", ""},
        {"^z-", 5, "\nError: ^z- in script\n", "", ""},
        {"^w!", 5, "\nError: ^w! in script\n", "", ""},
        {"^xa", 5, "\nError: ^xa in script\n", "", ""},
        {"^y", 5, std::string("\nError: ^y\0 in script\n", 22), "", ""},
        {"^A0:x", 5, "\nError: ^A0 in script\n", "", ""},
        {"^Ax:1", 5, "\nError: ^Ax in script\n", "", ""},
        {"^S1;1", 5, "\nError: ^S1 in script\n", "", ""},
        {"^M2", 5, "\nError: ^M2 in script\n", "", ""},
        {"^E3=", 5, "\nError: ^E3 in script\n", "", ""},
        {"^C4:c", 5, "\nError: ^C4 in script\n", "", ""},
        {"^I5=l", 5, "\nError: ^I5 in script\n", "", ""},
        {"^D0:1", 6, "Divided by 0 in ^D\n", "", ""},
        {"^D0:C", 6, "Divided by 0 in ^D\n", "", ""},
        {"^m^s3", 6, "\nError: ^^ in script\n", "^s3", ""},
        {"^mab^q", 6, "\nError: ^^ in script\n", "^q", ""},
        {"^mabc", 6, "\nError: ^m in script\n", "mabc", ""},
        {"^:%s", 6, "\nError ^: format in script\n", "", ""},
        {"^.%s", 6, "\nError ^. format in script\n", "", ""},
    };
    for (const auto &c : cases) {
        outcome r = run_side(c.script, 0);
        EXPECT_EQ(r.code, c.code) << c.script;
        EXPECT_EQ(r.err, c.err) << c.script;
        EXPECT_EQ(r.std_out, c.std_out) << c.script;
        EXPECT_EQ(r.out, c.out) << c.script;
    }
}

// The texts of the four built-in modes, for a pair, a file only in dir_1
// and a file only in dir_2, the way the walk runs them.
TEST(Interpreter, BuiltInModes) {
    const std::string pair_1 = " 1: REPORT.TXT    1999-12-31  23:59:58      123\n";
    const std::string pair_2 = " 2:               1980-12-31  23:59:58     4567\n";
    const std::string only_2 = " 2: README        1980-12-31  23:59:58     4567\n";
    const std::string head_0 = "# C:\\DATA\\SUB\\ <-> D:\\NEW\\SUB\\  <now>\n";
    const std::string head_2 = "# C:\\DATA\\SUB\\ - D:\\NEW\\SUB\\  <now>\n";
    const std::string sub = "\n\\DATA\\SUB\\\n";
    const std::string expected[4] = {
        head_0 + sub + pair_1 + pair_2 + pair_1 + only_2 + "\ndir_1 and dir_2: 1\tdir_1: 1\tdir_2: 1\n",
        "#dir C:\\DATA\\SUB\\  <now>\n"
        "\nC:\\DATA\\SUB\\\n"
        "  \\DATA\\SUB\\REPORT.TXT    \t1999-12-31  23:59:58      123\n"
        "  \\DATA\\SUB\\REPORT.TXT    \t1999-12-31  23:59:58      123\n"
        "  \\DATA\\SUB\\README        \t1980-12-31  23:59:58     4567\n",
        head_2 + sub + " REPORT.TXT    1999-12-31  23:59:58      123\n" + "\n1 files exist only in dir_1\n",
        head_2 + sub + " REPORT.TXT    1999-12-31  23:59:58      123\n" +
            "\n1 files in dir_1 are renewed from files in dir_2\n",
    };
    for (int mode = 0; mode < 4; ++mode) {
        outcome r = run_case([&] {
            select_mode(mode);
            file_entry pair_a = newer, pair_b = older, only_a = newer, only_b = other;
            run_script(cmp.blank_entry, cmp.blank_entry, run.head_script, 0);
            cmp.dir_number = 1;
            run_script(pair_a, pair_b, run.script, 0);
            run_script(only_a, only_a, run.script, 1);
            run_script(only_b, only_b, run.script, 2);
            cmp.dir_number = 0;
            run_script(cmp.blank_entry, cmp.blank_entry, run.foot_script, 0);
        });
        EXPECT_EQ(r.code, -1) << "mode " << mode;
        EXPECT_EQ(test::mask_now(r.out), expected[mode]) << "mode " << mode;
    }
}

// Scripts of random, escape-heavy bytes, also as the sub script and with
// unusual roots: every one ends normally or through a reported error, and
// none reads or writes outside its buffers (run this under the sanitizers).
TEST(Interpreter, RandomScriptsEndCleanly) {
    // Pieces of well-formed escapes, so that scripts get past their first
    // escape, mixed with single bytes that break them up.
    static const char *const pieces[] = {
        "^f", "^F1", "^n", "^e2", "^d1", "^s2", "^q1", "^p2", "^l1", "^L2", "^T1", "^Tc", "^x0", "^y9",
        "^v1", "^V2", "^z3", "^A1:2", "^S2=C", "^M3:L", "^D4:S", "^E5=0", "^C1:2", "^I2=L", "^u3", "^w4",
        "^0", "^1", "^2", "^;", "^i", "^t1", "^t2", "^tn", "^tO", "^tN", "^cd", "^ce", "^r", "^R", "^!",
        "^^", "^#", "^_", "^:", "^.", "^:%5d^", "^.%-14s^", "^:[%s]^", "^m", "^m>", "^s1", "^q2", "\n",
        "\t", "\x81", "\x81^", "\xfc\n", "%", "%s", "%d", "^", "1", "2", ":", "=", "x",
    };
    static const char bytes[] = "^^^:.%sd0129=CLSmqsRrtnoNOi;\n\t\x81\xe0\x40\x5e\x5c k";
    std::mt19937 random(20240611);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    auto random_script = [&] {
        std::string text;
        for (int n = 1 + pick(30); n > 0; --n) {
            if (pick(4) == 0) {
                text += bytes[pick(sizeof bytes - 1)];
            } else {
                text += pieces[pick(std::size(pieces))];
            }
        }
        return text;
    };
    const std::string longest_dir = "\\" + std::string(257, 'D') + "\\";  // path_size - 1 characters
    const char *dir_parts[] = {"\\DATA\\SUB\\", "\\", ".\\SUB\\X\\", "", "\\\x81\x40\\Y\\", longest_dir.c_str()};
    const char *names[] = {"REPORT.TXT", "", "\x81.A.TX", "ABCDEFGH.TXT", "AB\x81"};
    int ended_by_error = 0;
    for (int i = 0; i < 4000; ++i) {
        const std::string script = random_script();
        const std::string sub = random_script();
        const char *dir_part = dir_parts[pick(std::size(dir_parts))];
        const char *name = names[pick(std::size(names))];
        const int side = pick(3);
        const bool reference = pick(2) != 0;
        const bool new_directory = pick(2) != 0;
        outcome r = run_case([&] {
            std::snprintf(cmp.dir_part_1, sizeof cmp.dir_part_1, "%s", dir_part);
            cmp.root_len_1 = pick(12);
            if (reference) {
                run.org_date = newer.date;
                run.org_time = newer.time;
            }
            run.sub_script = sub.c_str();
            cmp.dir_number = new_directory ? 1 : 0;
            file_entry r1 = newer, r2 = side == 0 ? older : newer;
            r1.attributes = attr_different_contents;  // no file is opened
            std::snprintf(r2.name, sizeof r2.name, "%s", name);
            run_script(r1, r2, script.c_str(), side);
        });
        if (r.code == -1) {
            EXPECT_EQ(r.err, "") << script;
        } else {
            ++ended_by_error;
            EXPECT_TRUE(r.code == 5 || r.code == 6) << r.code << " " << script;
            EXPECT_TRUE(r.err.rfind("\nError", 0) == 0 || r.err == "Divided by 0 in ^D\n") << script;
        }
    }
    // Both ways of ending are exercised.
    EXPECT_GT(ended_by_error, 100);
    EXPECT_LT(ended_by_error, 3900);
}

}  // namespace
