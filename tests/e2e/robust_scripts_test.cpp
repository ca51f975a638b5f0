// Script files and statements a user can get wrong: files that are not
// text, lines and option values far beyond any limit, faults inside a
// section, and sections of noise that must never crash the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "processes.h"
#include "robust_runs.h"
#include "tree_fixtures.h"

namespace {

using namespace robust;
using robust::run;
using test::expect_run;

// For runs whose report is not defined byte for byte: no crash, no hang,
// an exit code of the program's table, and a message exactly when the run
// failed.
void expect_sound(const test::run_result &r, const std::string &what) {
    const int known[] = {0, 2, 3, 4, 5, 6, 7, 8, 10, 64};  // 1 is help or ESC only
    EXPECT_NE(std::find(std::begin(known), std::end(known), r.code), std::end(known))
        << what << ": exit code " << r.code << "\n" << r.err;
    if (r.code == 0 || r.code == 64)
        EXPECT_EQ(r.err, "") << what;
    else
        EXPECT_NE(r.err, "") << what << ": exit code " << r.code << " without a message";
}

TEST(RobustInput, ScriptFileThatIsNotText) {
    test::temp_dir tmp;
    test::make_file(tmp / "one/a.txt", "a");
    test::make_dir(tmp / "two");
    std::mt19937 random(20240312);
    std::string noise(5000, '\0');
    for (auto &c : noise) c = static_cast<char>(random());
    noise[0] = '\xA5';
    const std::string wide = "#tralvik " + std::string(100000, 'x') +
                             "\n#begin\n#head_script\nH\n#sub_script\n#script\n#foot_script\nF\n";
    const struct {
        const char *name;
        std::string contents;
        int code;
        std::string out;
    } cases[] = {
        // NUL bytes before the mark.
        {"nul.bin", std::string("\0\0\0#tralvik\0\n#begin\n", 20), 4, ""},
        {"noise.bin", noise, 4, ""},
        {"empty.txt", "", 4, ""},
        // A first line of 100,000 bytes without the mark, and the mark
        // glued to 100,000 more bytes.
        {"long.txt", std::string(100000, 'x') + "\n#tralvik\n#begin\n", 4, ""},
        {"glued.txt", "#tralvik" + std::string(100000, 'x') + "\n#begin\n", 4, ""},
        // The mark, a blank and 100,000 bytes: the rest of the line is read
        // in pieces, none of which heads a section; the section after it is
        // found and applied.
        {"wide.txt", wide, 0, "H\nF\n"},
    };
    for (const auto &c : cases) {
        test::make_file(tmp / c.name, c.contents);
        auto r = run({std::string("-in=") + c.name, "C:one", "C:two"}, tmp.path());
        expect_run(r, c.code, c.out, c.code == 4 ? std::string(c.name) + " is not correct input file\n" : "");
    }
    // Not files: a directory cannot be opened as one, and an endless
    // device is not a script file.
    test::make_dir(tmp / "adir");
    expect_run(run({"-in=adir", "C:one", "C:two"}, tmp.path()), 8, "", "Cannot open adir: Is a directory\n");
    expect_run(run({"-in=.", "C:one", "C:two"}, tmp.path()), 8, "", "Cannot open .: Is a directory\n");
    expect_run(run({"-in=/dev/zero", "C:one", "C:two"}, tmp.path()), 4, "", "/dev/zero is not correct input file\n");
}

TEST(RobustInput, SectionTextIsCutAtItsLimit) {
    // A 20,000-byte script line: the text after the head is read up to
    // 16383 bytes, so the script keeps what fits of it, and the statements
    // after the cut are never seen.
    test::temp_dir tmp;
    test::make_file(tmp / "one/a.txt", "a");
    test::make_dir(tmp / "two");
    const std::string before = "#head_script\n#sub_script\n#foot_script\n#script\n";
    test::make_file(tmp / "big.txt",
                    "#tralvik\n#begin big\n" + before + std::string(20000, 'A') + "\n#foot_script\nEND\n");
    expect_run(run({"-in=big.txt", "-m=big", "C:one", "C:two"}, tmp.path()), 0,
               std::string(16383 - before.size(), 'A'));
}

TEST(RobustInput, HugeOptionValues) {
    test::temp_dir tmp;
    test::make_file(tmp / "one/a.txt", "a");
    test::make_dir(tmp / "two");
    const std::string huge(100000, 'B');
    const std::string empty_scripts[] = {"-head_script=", "-sub_script=", "-foot_script="};

    // A script value is taken whole, however long.
    args script_run(std::begin(empty_scripts), std::end(empty_scripts));
    script_run.insert(script_run.end(), {"-script=" + huge + "^f", "C:one", "C:two"});
    expect_run(run(script_run, tmp.path()), 0, huge + "A.TXT");

    // Words with a limit refuse the value and echo the whole statement.
    for (const char *option : {"-dir1=", "-drive1=", "-m=", "-=", "-out=", "-in=", "-org_file=", "-x=", "-chk_1="}) {
        const std::string statement = option + huge;
        expect_run(run({statement, "C:one", "C:two"}, tmp.path()), 6, "",
                   "Error in parameter: " + statement + "\n");
    }
    // A name list echoes from the name that is too long.
    expect_run(run({"-skp_file=" + huge, "C:one", "C:two"}, tmp.path()), 6, "", "Error in parameter: " + huge + "\n");
    // A help request for a section that no file has: nothing to show.
    expect_run(run({"-h=" + huge}, tmp.path()), 1, "");
    // Numbers of 100,000 digits keep their low 32 bits (all ones here),
    // which no limit accepts.
    const std::string nines(100000, '9');
    expect_run(run({"-max_file=" + nines, "C:one", "C:two"}, tmp.path()), 5, "", "Bad maxfile number");
    expect_run(run({"-max_sb=" + nines, "C:one", "C:two"}, tmp.path()), 5, "", "Bad maxsubdir number");
    expect_run(run({"-max_skp=" + nines, "C:one", "C:two"}, tmp.path()), 5, "", "Bad maxskip number");
    args variable_run(std::begin(empty_scripts), std::end(empty_scripts));
    variable_run.insert(variable_run.end(), {"-x=5=" + nines, "-script=^x5", "C:one", "C:two"});
    expect_run(run(variable_run, tmp.path()), 0, "-1");
}

TEST(RobustInput, ScriptErrorsInsideASection) {
    test::temp_dir tmp;
    test::make_file(tmp / "one/a.txt", "a");
    test::make_dir(tmp / "two");
    const struct {
        const char *line;  // the file script's first line
        int code;
        std::string out, err;
    } cases[] = {
        // An undefined escape: the rest of the script follows the message.
        {"file ^f^k rest", 6, "head\nfile A.TXTk rest\nnext line\n", "\nError: ^k in script\n"},
        {"file ^", 6, "head\nfile \nnext line\n", "\nError: ^\n in script\n"},
        {"file ^mabc", 6, "head\nfile mabc\nnext line\n", "\nError: ^m in script\n"},
        {"file ^m^s3", 6, "head\nfile ^s3\nnext line\n", "\nError: ^^ in script\n"},
        // Operand errors.
        {"file ^d3 rest", 5, "head\nfile ", "\nError: ^d3 in script\n"},
        {"file ^A1:x", 5, "head\nfile ", "\nError: ^A1 in script\n"},
        // Format prefixes that must never reach printf.
        {"file ^:%n^L1 rest", 6, "head\nfile ", "\nError ^: format in script\n"},
        {"file ^:%s^L1", 6, "head\nfile ", "\nError ^: format in script\n"},
        {"file ^:%d%d^L1", 6, "head\nfile ", "\nError ^: format in script\n"},
        {"file ^:%*d^L1", 6, "head\nfile ", "\nError ^: format in script\n"},
        {"file ^.%q^f", 6, "head\nfile ", "\nError ^. format in script\n"},
        {"file ^:%5d", 6, "head\nfile ", "\nError ^: format in script\n"},
        // A field wider than any report line would write gigabytes of blanks.
        {"file ^:%2147483647d^x0", 6, "head\nfile ", "\nError ^: format in script\n"},
        {"file ^.%.1000s^f", 6, "head\nfile ", "\nError ^. format in script\n"},
        {"file ^D1:0 rest", 6, "head\nfile ", "Divided by 0 in ^D\n"},
    };
    for (const auto &c : cases) {
        test::make_file(tmp / "bad.txt", std::string("#tralvik\n#begin bad\n#head_script\nhead\n#sub_script\n#script\n") +
                                             c.line + "\nnext line\n#foot_script\nfoot\n");
        auto r = run({"-in=bad.txt", "-m=bad", "C:one", "C:two"}, tmp.path());
        EXPECT_EQ(r.code, c.code) << c.line;
        EXPECT_EQ(r.out, c.out) << c.line;
        EXPECT_EQ(r.err, c.err) << c.line;
    }
    // The same kind of fault in the head and the foot script.
    test::make_file(tmp / "bad.txt", "#tralvik\n#begin\n#head_script\nH ^Z\n");
    expect_run(run({"-in=bad.txt", "C:one", "C:two"}, tmp.path()), 6, "H Z\n", "\nError: ^Z in script\n");
    test::make_file(tmp / "bad.txt", "#tralvik\n#begin\n#head_script\n#sub_script\n#script\n#foot_script\nF ^x\n");
    expect_run(run({"-in=bad.txt", "C:one", "C:two"}, tmp.path()), 5, "F ", "\nError: ^x\n in script\n");
    // A file that loads itself.
    test::make_file(tmp / "self.txt", "#tralvik\n#begin\n#in self.txt\n");
    expect_run(run({"-in=self.txt", "C:one", "C:two"}, tmp.path()), 5, "", "Too many nesting of #in:\n");
}

// Section texts made of statements, escapes and noise from a fixed seed.
// No value names a file to write or a tree to walk, so every run stays in
// its temporary directory.
std::string noisy_section(unsigned seed) {
    std::mt19937 random(seed);
    const char *statements[] = {
        "#script\n", "#head_script\n", "#sub_script\n", "#foot_script\n", "#chk_1=", "#chk_2=-\n", "#x 1=",
        "#x 9=", "#max_file=", "#max_skp=", "#comment\n", "#endcomment\n", "#skp_file ", "#def_file *.TXT\n",
        "#cmp_dif=+\n", "#flg_same=+\n", "#more\n", "#in tralvik.txt\n", "#org_file one/a.txt\n",
        "#dir1 one\n", "#dir2 two\n", "#begin\n", "# a comment\n", "#",
    };
    std::string text = "#tralvik\n#begin\n";
    for (int i = 0; i < 60; ++i) {
        unsigned pick = random() % 10;
        if (pick < 3) {
            text += statements[random() % std::size(statements)];
        } else if (pick < 6) {
            text += '^';
            text += static_cast<char>(32 + random() % 95);
            text += static_cast<char>(32 + random() % 95);
        } else if (pick < 8) {
            text += '\n';
        } else {
            for (unsigned n = 1 + random() % 10; n > 0; --n) {
                char c = static_cast<char>(random());
                text += c == '#' ? 'x' : c;
            }
        }
    }
    return text;
}

TEST(RobustInput, NoisySectionsNeverCrash) {
    test::temp_dir tmp;
    test::make_file(tmp / "one/a.txt", "a");
    test::make_file(tmp / "one/sub/b.txt", "bb");
    test::make_file(tmp / "two/a.txt", "aa");
    for (unsigned seed = 1; seed <= 120; ++seed) {
        test::make_file(tmp / "noise.txt", noisy_section(seed));
        expect_sound(run({"-in=noise.txt", "C:one", "C:two"}, tmp.path()), "seed " + std::to_string(seed));
    }
}

}  // namespace
