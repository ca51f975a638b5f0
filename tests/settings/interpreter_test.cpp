/*
 * Checks what apply_settings does with command-line options and section texts: which fields of the
 * shared globals settings, cmp, set, run and scr they change, and with what exit code and message
 * a bad statement ends the run. The tests work inside test::run_code, whose result has code -1
 * when its body returned normally. The usual order in a run is tables(), then apply(), then a look
 * at the globals before the body ends; run_statements() wraps the first two for tests that need
 * just the code and message. The last test feeds seeded random texts to the same entry point and
 * asks for a known exit code, with a message exactly when the run ended in an error.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "compare.h"
#include "posix_shim.h"
#include "processes.h"
#include "run.h"
#include "script.h"
#include "settings.h"
#include "tree_fixtures.h"

namespace {

// A statement list: a command-line option each, or (when it begins with
// "#") a whole section text.
using statements = std::vector<std::string>;

// Hands the texts to apply_settings one at a time, in order, so a later one sees what the earlier
// ones set. The lead character comes from the first byte: "#" makes the text a section, anything
// else an option, an empty text included. If apply_settings throws, the remaining texts are not
// applied.
void apply(const statements &list) {
    for (const auto &text : list) {
        settings.lead_char = static_cast<int16_t>(text[0] == '#' ? '#' : '-');
        apply_settings(text.c_str());
        settings.lead_char = '-';
    }
}

// Tables as the run sequence allocates them before the second pass.
void tables() {
    // The sizes are read here, so a test that wants tables for other limits must change settings
    // before it calls tables(), as RaisedLimitResizesTheTable does.
    alloc_tables(settings.max_file, settings.max_sb);
}

// Allocates the tables first, as the name lists are written into them, and returns the exit code
// with the error text. State set by the statements is not checked here; a test that needs it calls
// tables() and apply() in its own body.
test::run_result run_statements(const statements &list) {
    return test::run_code([&] {
        tables();
        apply(list);
    });
}

// Copies the half-open range [first, end) of the name table, so an empty list (first equal to end)
// gives an empty vector.
std::vector<std::string> names(int first, int end) {
    std::vector<std::string> v;
    for (int i = first; i < end; ++i) v.emplace_back(cmp.name_table[i]);
    return v;
}

// The place of a keyword in the array is its bit number, so the order must not change: "chk_1" at
// index 5 owns 1 << 5, or 0x20. Setting starts from 0 and clearing from 0xFFFF, so a statement
// that touches a second bit fails too. The option form is tried for "+", the section form for "-".
TEST(ApplySettings, EveryFlagKeywordSetsAndClearsItsBit) {
    const char *keywords[] = {"cmp_time", "cmp_size", "cmp_dif", "chk_12", "chk_sb", "chk_1",
                              "chk_2",    "flg_same", "flg_new", "flg_old", "flg_sb"};
    for (int i = 0; i < 11; ++i) {
        unsigned bit = 1u << i;
        test::run_code([&] {
            settings.flag_word = 0;
            apply({std::string("-") + keywords[i] + "=+"});
            EXPECT_EQ(settings.flag_word, bit) << keywords[i];
            settings.flag_word = 0xFFFF;
            apply({std::string("#") + keywords[i] + " -\n"});
            EXPECT_EQ(settings.flag_word, 0xFFFF & ~bit) << keywords[i];
        });
    }
}

// The expected words are all derived from the starting value 0x17B. Clearing chk_1 (0x20) gives
// 0x15B, clearing chk_2 (0x40) gives 0x13B and clearing both gives 0x11B; setting flg_sb (0x400)
// gives 0x57B. The word therefore tells which of the statements in a text were carried out.
TEST(ApplySettings, FlagStatements) {
    struct {
        statements list;
        unsigned flag_word;
    } cases[] = {
        {{"-chk_1=-"}, 0x15B},
        {{"-chk_12=+", "-chk_1=-"}, 0x15B},
        {{"-chk_1:-"}, 0x15B},
        {{"-chk_1 -"}, 0x15B},
        {{"-chk_1=-#chk_2=-"}, 0x15B},            // an option is one statement
        {{"#chk_1=- #chk_2=-\n"}, 0x15B},         // the rest of a section line is ignored
        {{"#chk_1=-\n#chk_2=-"}, 0x11B},
        {{"#max_file=#chk_2=-\n"}, 0x13B},        // "#" right where the number was looked for
        {{"#chk_1=-\n#begin x\n#chk_2=-\n"}, 0x15B},  // begin ends the text
        {{"# #chk_1=-\n#\n#chk_2=-\n"}, 0x13B},   // comment statements
        {{"text #chk_1=-\n  #chk_2=-\n"}, 0x17B}, // only a "#" at a line start begins one
        {{"#comment\n#chk_1=-\nx\n#endcomment\n#chk_2=-\n"}, 0x13B},
        {{"#comment\n#chk_1=-\n#endcomment #chk_2=-\n#flg_sb=+\n"}, 0x57B},
        {{"#comment\n#chk_1=-\n"}, 0x17B},        // an open comment ends the statements
        {{"-comment"}, 0x17B},
    };
    for (const auto &c : cases) {
        test::run_code([&] {
            tables();
            apply(c.list);
            EXPECT_EQ(settings.flag_word, c.flag_word) << c.list[0];
        });
    }
}

// The other half of the "#max_file=#chk_2=-" case in FlagStatements: with no digits before the "#"
// the number reads as 0, and the "#" still begins the next statement.
TEST(ApplySettings, MaxFileFromASectionLine) {
    test::run_code([] {
        tables();
        apply({"#max_file=#chk_2=-\n"});
        EXPECT_EQ(settings.max_file, 0);
    });
}

// The columns a text does not name show the starting limits: 2000, 300 and 1000. Numbers too large
// are cut rather than refused: 4294967306 is 2^32 + 10 and 65546 is 2^16 + 10, so both give 10. A
// value without digits counts as 0.
TEST(ApplySettings, Limits) {
    struct {
        const char *text;
        int max_file, max_sb, max_skp;
    } cases[] = {
        {"-max_file=100", 100, 300, 1000},
        {"-max_sb:5", 2000, 5, 1000},
        {"#max_skp 7\n", 2000, 300, 7},
        {"-max_sb=4294967306", 2000, 10, 1000},  // low 32 bits: 10
        {"-max_skp=65546", 2000, 300, 10},       // then low 16 bits: 10
        {"-max_file=x", 0, 300, 1000},
    };
    for (const auto &c : cases) {
        auto r = test::run_code([&] {
            tables();
            apply({c.text});
            EXPECT_EQ(settings.max_file, c.max_file) << c.text;
            EXPECT_EQ(settings.max_sb, c.max_sb) << c.text;
            EXPECT_EQ(settings.max_skp, c.max_skp) << c.text;
        });
        // Checked outside the body: had the statement ended the run, the expectations after
        // apply() would have been skipped without a failure.
        EXPECT_EQ(r.code, -1) << c.text << r.err;
    }
}

// 0 and 64 are the ends of the accepted range; Errors has -1 and 65 refused. Unlike the limits, a
// thread count is not cut to its low bits: 4294967297, which is 2^32 + 1, is an error there and
// not 1.
TEST(ApplySettings, Threads) {
    struct {
        const char *text;
        int threads;
    } cases[] = {{"-threads=1", 1}, {"-threads=0", 0}, {"#threads 64\n", 64}, {"-threads:8", 8}};
    for (const auto &c : cases) {
        auto r = test::run_code([&] {
            tables();
            apply({c.text});
            EXPECT_EQ(settings.threads, c.threads) << c.text;
        });
        EXPECT_EQ(r.code, -1) << c.text << r.err;
    }
}

TEST(ApplySettings, RaisedLimitResizesTheTable) {
    // A name list may grow to the raised limit without writing past the
    // table that was sized for the old one.
    test::run_code([] {
        // Set before tables(), so that the limit is already small when the tables are allocated
        // and the option below has to raise it.
        settings.max_skp = 2;
        tables();
        // Five names stay one below the new limit of 6, which is as long as a list may get (see
        // ListUpToOneBelowTheLimit).
        apply({"-max_skp=6", "-skp_file=A B C D E"});
        EXPECT_EQ(names(cmp.skp_first, cmp.skp_end), (std::vector<std::string>{"A", "B", "C", "D", "E"}));
    });
}

// Exit code 5 stands for a limit passed, 6 for a bad parameter or a dir2 without its dir1, and 8
// for a file that cannot be opened. The message repeats the rest of the text from the bad
// statement to the end of its line, line end included, and adds its own: "#chk_1=x\n" therefore
// ends in two line ends, "-chk_1=x" in one. In a name list the message starts at the line that
// holds the bad name.
TEST(ApplySettings, Errors) {
    // The case that uses it appends a "b", which makes a dir1 value of 68 characters.
    const std::string long_67(67, 'a');
    struct {
        statements list;
        const char *err;
        int code;
    } cases[] = {
        {{"-chk_1=x"}, "Error in parameter: -chk_1=x\n", 6},
        {{"-chk_1"}, "Error in parameter: -chk_1\n", 6},
        {{"-nothing=1"}, "Error in parameter: -nothing=1\n", 6},
        {{"-CHK_1=+"}, "Error in parameter: -CHK_1=+\n", 6},
        {{"#chk_2=-\n#chk_1=x\n#chk_2=+\n"}, "Error in parameter: #chk_1=x\n\n", 6},
        {{"#chk_1=x"}, "Error in parameter: #chk_1=x\n", 6},
        {{"#endcomment\n"}, "Error in parameter: #endcomment\n\n", 6},
        {{"-x=10=1"}, "Error in parameter: -x=10=1\n", 6},
        {{"-x=-1=1"}, "Error in parameter: -x=-1=1\n", 6},
        {{"-x=3"}, "Error in parameter: -x=3\n", 6},
        {{"-drive1=ABC"}, "Error in parameter: -drive1=ABC\n", 6},
        {{"-dir1=" + long_67 + "b"}, nullptr, 6},
        {{"-m=" + std::string(33, 'm')}, nullptr, 6},
        {{"-in=" + std::string(80, 'i')}, nullptr, 6},
        {{"#skp_file A.TXT\n  VERYLONGNAME.TXT B\n"}, "Error in parameter: VERYLONGNAME.TXT B\n\n", 6},
        {{"-dir2=X"}, "No pair #dir1 for #dir2\n", 6},
        {{"#dir1\n#dir2 X\n"}, "No pair #dir1 for #dir2\n", 6},
        {{"-org_file=no-such-file.dat"}, "Cannot open no-such-file.dat: No such file or directory\n", 8},
        {{"-in=no-such-file.txt"}, "Cannot open no-such-file.txt: No such file or directory\n", 8},
        {{"-max_file=3000"}, "Bad maxfile number", 5},
        {{"-max_sb=-1"}, "Bad maxsubdir number", 5},
        {{"-max_skp=5041"}, "Bad maxskip number", 5},
        {{"-max_skp=3", "-skp_file=A B C"}, "Too many skip_files in script\n", 5},
        {{"-max_skp=3", "-skp_file=A B", "-def_file=C"}, "Too many skip_files in script\n", 5},
        {{"-threads=65"}, nullptr, 6},
        {{"-threads=-1"}, nullptr, 6},
        {{"-threads"}, nullptr, 6},
        {{"-threads=x"}, nullptr, 6},
        {{"-threads=1x"}, nullptr, 6},
        {{"-threads=8.5"}, nullptr, 6},
        {{"-threads=4294967297"}, nullptr, 6},
    };
    for (const auto &c : cases) {
        auto r = run_statements(c.list);
        EXPECT_EQ(r.code, c.code) << c.list.back();
        // A null err stands for the usual parameter message on the last statement. That fits cases
        // whose last text is an option; a section text with a line end needs its message written
        // out, because of the second line end.
        std::string expected = c.err ? c.err : "Error in parameter: " + c.list.back() + "\n";
        EXPECT_EQ(r.err, expected) << c.list.back();
    }
}

TEST(ApplySettings, NameListsFillTheirRanges) {
    test::run_code([] {
        tables();
        // A list in a section goes on over line ends until a line begins with "#", which starts
        // the next statement. The two flag statements are there to end a list, and the flag word
        // 0x11B below shows that both were still carried out. An option list ends with its text,
        // and two spaces between names do not make an empty one.
        apply({"#skp_file *.BAK *.TMP\n*.OBJ\n#chk_1=-\n", "-skp_dir=CVS  tmp", "#def_file\n#chk_2=-\n"});
        EXPECT_EQ(names(cmp.skp_first, cmp.skp_end), (std::vector<std::string>{"*.BAK", "*.TMP", "*.OBJ"}));
        EXPECT_EQ(names(cmp.skd_first, cmp.skd_end), (std::vector<std::string>{"CVS", "tmp"}));
        // A keyword followed by no names leaves an empty range, not an error.
        EXPECT_EQ(cmp.def_first, cmp.def_end);
        EXPECT_EQ(settings.flag_word, 0x11B);
        // A later list of the same keyword replaces the range; the old names
        // stay in the table.
        apply({"-skp_file=X.Y"});
        EXPECT_EQ(names(cmp.skp_first, cmp.skp_end), (std::vector<std::string>{"X.Y"}));
        // Three skp_file names, two skp_dir names, none for def_file and the one added now: 3 + 2
        // + 0 + 1 = 6. Replaced names still count, so repeated lists use up the table.
        EXPECT_EQ(cmp.name_count, 6);
    });
}

// With a limit of 3, two names pass, while Errors shows that a third ends the run, also when it
// comes from a list of another keyword.
TEST(ApplySettings, ListUpToOneBelowTheLimit) {
    auto r = run_statements({"-max_skp=3", "-skp_file=A B"});
    EXPECT_EQ(r.code, -1) << r.err;
}

// Each dir1 opens a new pair and dir2 fills the latest one, so the second dir2 replaces \OLD with
// \BACKUP, and the last dir1 keeps an empty partner. In "-drive2:E:" just the first colon is the
// separator; the other belongs to the value.
TEST(ApplySettings, Pairs) {
    test::run_code([] {
        tables();
        apply({"#dir1 \\SRC\n#dir2 \\OLD\n#dir2 \\BACKUP\n#dir1 C:\\X\n", "-drive1=D:", "-drive2:E:"});
        // A fatal check, as the lines below index both pairs; it leaves the lambda, not the whole
        // test.
        ASSERT_EQ(set.pair_count, 2);
        EXPECT_STREQ(set.pairs[0].dir_1, "\\SRC");
        EXPECT_STREQ(set.pairs[0].dir_2, "\\BACKUP");
        EXPECT_STREQ(set.pairs[1].dir_1, "C:\\X");
        EXPECT_STREQ(set.pairs[1].dir_2, "");
        EXPECT_STREQ(cmp.drive_1, "D:");
        EXPECT_STREQ(cmp.drive_2, "E:");
    });
}

// The 49 statements run to a normal end; the same text with one more dir1 ends with code 5.
TEST(ApplySettings, FortyNinePairsAtMost) {
    std::string section;
    for (int i = 0; i < 49; ++i) section += "#dir1 \\D" + std::to_string(i) + "\n";
    auto r = run_statements({section});
    EXPECT_EQ(r.code, -1) << r.err;
    r = run_statements({section + "#dir1 \\LAST\n"});
    EXPECT_EQ(r.code, 5);
    EXPECT_EQ(r.err, "Too many #dir1\n");
}

// In a section the script begins on the line after the keyword, whatever else the keyword's line
// holds, and runs up to a line that begins with "#" or to the end of the text. A "#" inside a
// line, as in "x#y", is part of the script. In an option the value itself is the script, and one
// that starts with "#" gives an empty script.
TEST(ApplySettings, ScriptTexts) {
    struct {
        const char *text;
        const char *run_state::*slot;
        const char *script;
    } cases[] = {
        {"#script\n^F\nx#y\n#chk_1=-\n", &run_state::script, "^F\nx#y\n"},
        {"#head_script ignored here\nH\n# a comment line\nnot this\n", &run_state::head_script, "H\n"},
        {"#sub_script\n\n^s1\n", &run_state::sub_script, "\n^s1\n"},
        {"#foot_script\nF", &run_state::foot_script, "F"},
        {"#foot_script\n#chk_1=-\n", &run_state::foot_script, ""},
        {"#script", &run_state::script, ""},
        {"-script=#abc", &run_state::script, ""},
        {"-script=^F ^L1", &run_state::script, "^F ^L1"},
        {"-head_script=", &run_state::head_script, ""},
    };
    for (const auto &c : cases) {
        test::run_code([&] {
            tables();
            // Installs the built-in scripts first, so that an empty script in the result comes
            // from the statement.
            select_mode(0);
            // The slot is a pointer to a member of run_state, which lets one table check four
            // different script fields.
            apply({c.text});
            ASSERT_NE(run.*c.slot, nullptr) << c.text;
            EXPECT_STREQ(run.*c.slot, c.script) << c.text;
        });
    }
    // The "#" line that ends a script is a statement of its own: chk_1 is cleared, 0x17B becoming
    // 0x15B.
    test::run_code([] {
        tables();
        apply({"#script\n^F\nx#y\n#chk_1=-\n"});
        EXPECT_EQ(settings.flag_word, 0x15B);
    });
}

// The statement is an index, a separator and a value. Both numbers wrap: index 65541 is 65536 + 5
// and sets variable 5, and 4294967295 stored in 32 bits is -1.
TEST(ApplySettings, ScriptVariables) {
    struct {
        const char *text;
        int index;
        int32_t value;
    } cases[] = {
        {"-x=9=-1", 9, -1},
        {"-x:0:7", 0, 7},
        {"#x 3=100\n", 3, 100},
        {"#x 2\n=\n  5\n", 2, 5},        // line ends are passed over
        {"#x 1 xyz : 42", 1, 42},        // as is anything before the separator
        {"-x=65541=8", 5, 8},            // the index keeps its low 16 bits
        {"-x=4=4294967295", 4, -1},
    };
    for (const auto &c : cases) {
        test::run_code([&] {
            tables();
            apply({c.text});
            EXPECT_EQ(scr.script_vars[c.index], c.value) << c.text;
        });
    }
    // x leaves the position on the number it sets.
    test::run_code([] {
        tables();
        // Starts from a value other than 0, so that the 0 below is known to be written by the
        // statement. No number follows the "=", and the "#" found there begins the next statement,
        // which clears chk_1.
        scr.script_vars[4] = 9;
        apply({"#x 4=#chk_1=-\n"});
        EXPECT_EQ(scr.script_vars[4], 0);
        EXPECT_EQ(settings.flag_word, 0x15B);
    });
}

// "#" and a number select a built-in mode by the number's low 16 bits: 65539 is 65536 + 3 and
// selects 3, and no digits select 0. Numbers 4 and -1 match no built-in mode, so the text is kept
// in mode_name like any other name. An empty keyword, as in "-=#2", acts like m.
TEST(ApplySettings, ModeSelection) {
    struct {
        const char *text;
        int mode;          // built-in mode installed, or -1 for none
        const char *name;  // mode_name afterwards
        int state;         // mode_state afterwards (it starts at 5)
    } cases[] = {
        {"-m=#3", 3, "", 0},
        {"-m=#", 0, "", 0},
        {"-m=#65539", 3, "", 0},
        {"-=#2", 2, "", 0},
        {"#m #1\n", 1, "", 0},
        {"-m=#4", -1, "#4", 5},
        {"-m=#-1", -1, "#-1", 5},
        {"-m=backup", -1, "backup", 5},
        {"-m", -1, "", 5},
    };
    for (const auto &c : cases) {
        test::run_code([&] {
            tables();
            select_mode(0);
            // The name and the state start from values no case expects together, so the checks
            // tell a field that was reset from one left alone: a built-in mode clears both, a name
            // replaces the first and leaves the state at 5.
            std::strcpy(run.mode_name, "old");
            run.mode_state = 5;
            apply({c.text});
            // Pointers are compared, not texts: selecting a mode must install the very scripts of
            // mode_table. For a name, the head script must still be that of mode 0 from the call
            // above.
            if (c.mode >= 0) {
                EXPECT_EQ(run.head_script, mode_table[c.mode].head) << c.text;
                EXPECT_EQ(run.script, mode_table[c.mode].file) << c.text;
                EXPECT_EQ(run.sub_script, mode_table[c.mode].sub) << c.text;
                EXPECT_EQ(run.foot_script, mode_table[c.mode].foot) << c.text;
            } else {
                EXPECT_EQ(run.head_script, mode_table[0].head) << c.text;
            }
            EXPECT_STREQ(run.mode_name, c.name) << c.text;
            EXPECT_EQ(run.mode_state, c.state) << c.text;
        });
    }
}

// Runs body with standard output on a pseudo-terminal, so that the more
// statement sees a terminal. False when the host has no pseudo-terminals.
bool with_terminal_stdout(const std::function<void()> &body) {
#ifdef _WIN32
    (void)body;
    return false;
#else
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) return false;
    // The slave side can be opened only after grantpt and unlockpt have succeeded. O_NOCTTY keeps
    // the terminal from becoming the controlling terminal of the test process.
    int slave = grantpt(master) == 0 && unlockpt(master) == 0 ? open(ptsname(master), O_RDWR | O_NOCTTY) : -1;
    if (slave < 0) {
        close(master);
        return false;
    }
    // Text still buffered belongs to the real standard output; without the flush it would be
    // written to the pseudo-terminal after the switch.
    std::fflush(stdout);
    // Keeps a second descriptor for the real standard output, as the dup2 that follows closes
    // descriptor 1 before reusing it.
    int saved = dup(1);
    dup2(slave, 1);
    body();
    dup2(saved, 1);
    close(saved);
    close(slave);
    close(master);
    return true;
#endif
}

// No value, 0 and a value without digits give the page length 23. The number is kept in 16 bits,
// signed: 65536 becomes 0 and so 23, while 40000 becomes 40000 - 65536 = -25536, which is kept.
TEST(ApplySettings, MoreOnATerminal) {
    struct {
        const char *text;
        int page_length;
    } cases[] = {
        {"-more", 23},   {"-more=0", 23},      {"-more=x", 23},         {"-more=30", 30},
        {"#more 40\n", 40}, {"-more=65536", 23}, {"-more=40000", -25536},
    };
    for (const auto &c : cases) {
        // Checked after standard output is back, where failures are shown.
        int page_length = 0;
        bool paging = false;
        bool ran = with_terminal_stdout([&] {
            test::run_code([&] {
                tables();
                apply({c.text});
                page_length = settings.page_length;
                paging = scr.paging;
            });
        });
        // Leaves the test at the first case, since page_length and paging were never filled.
        if (!ran) GTEST_SKIP() << "no pseudo-terminal";
        EXPECT_EQ(page_length, c.page_length) << c.text;
        EXPECT_TRUE(paging) << c.text;
    }
}

TEST(ApplySettings, MoreWithoutATerminalDoesNothing) {
    // The statement looks at the real standard output, so this case can be checked just when the
    // tests run with it redirected.
    if (isatty(1)) GTEST_SKIP() << "standard output is a terminal";
    test::run_code([] {
        tables();
        apply({"-more=30"});
        EXPECT_EQ(settings.page_length, 0x7FFF);
        EXPECT_FALSE(scr.paging);
    });
}

// The names a search of dir (a host path) gives, files only.
std::vector<std::string> searched(const std::string &dir) {
    std::vector<std::string> names;
    find_record rec;
    // One record serves the whole search: find_next continues from what find_first left in rec and
    // overwrites it, so the name is copied out before each step. When nothing matches, the vector
    // stays empty.
    for (bool ok = find_first((dir + "/*.*").c_str(), 0x20, rec); ok; ok = find_next(rec)) names.push_back(rec.name);
    return names;
}

// Three parts: a "+" value that appends to the old report, a plain value that replaces it, and
// names that cannot be opened.
TEST(ApplySettings, OutOpensOnceAndAppendsWithPlus) {
    test::temp_dir dir;
    test::make_file(dir / "log.txt", std::string("old") + test::line_end);
    test::make_file(dir / "keep.txt", "");
    std::string log = dir / "log.txt", other = dir / "other.txt";
    auto r = test::run_code([&] {
        tables();
        // The stream that was in place at the start of the body is kept and put back at its end,
        // after the report has been closed.
        FILE *memory = settings.out_stream;
        // An out statement takes effect while the output is still standard output. After the first
        // one it no longer is, so the second is ignored and other.txt is never created.
        settings.out_stream = stdout;
        apply({"-out=+" + log, "#out=" + other + "\n"});
        EXPECT_NE(settings.out_stream, stdout);
        // The report is never in the tree it may describe.
        EXPECT_EQ(searched(dir.path()), std::vector<std::string>{"KEEP.TXT"});
        std::fputs("new\n", settings.out_stream);
        // Closed before the file is read back below, so that buffered text has reached it.
        EXPECT_TRUE(close_output(settings.out_stream));
        settings.out_stream = memory;
    });
    EXPECT_EQ(r.code, -1) << r.err;
    EXPECT_EQ(test::read_text_file(log), "old\nnew\n");
    EXPECT_FALSE(std::ifstream(other).good());

    // The same report without "+": nothing is written this time, so the file must be empty once
    // close_output has put the new report in place.
    r = test::run_code([&] {
        tables();
        FILE *memory = settings.out_stream;
        settings.out_stream = stdout;
        apply({"-out=" + log});
        EXPECT_EQ(searched(dir.path()), std::vector<std::string>{"KEEP.TXT"});
        // The earlier report stays whole until the new one takes its name.
        EXPECT_EQ(test::read_text_file(log), "old\nnew\n");
        EXPECT_TRUE(close_output(settings.out_stream));
        settings.out_stream = memory;
    });
    EXPECT_EQ(test::read_file(log), "");

    // The first value names a directory that does not exist; the second is a "+" with an empty
    // name. The message repeats the value with its "+".
    for (std::string value : {"+" + dir.path() + "/no/such/dir/x", std::string("+")}) {
        r = test::run_code([&] {
            tables();
            settings.out_stream = stdout;
            apply({"-out=" + value});
        });
        EXPECT_EQ(r.code, 8);
        EXPECT_EQ(r.err, "Cannot open " + value + (value == "+" ? ": Is a directory" : ": No such file or directory") + "\n");
    }
}

TEST(ApplySettings, OrgFileTakesTheFirstFileFound) {
    // Time stamps are turned into local dates and times, so the zone is fixed before the files are
    // made and looked up.
    setenv("TZ", "UTC", 1);
    tzset();
    test::temp_dir dir;
    test::make_file(dir / "ref.dat", "x", "2020-01-02 03:04:06");
    test::make_dir(dir / "rdir", "2021-05-06 07:08:10");
    test::make_file(dir / "bin/prog-ref.dat", "y", "1999-12-31 23:59:58");
    // The packed form has the year since 1980 times 512, the month times 32 and the day; the time
    // has hours times 2048, minutes times 32 and half the seconds. For 03:04:06 that is 6144 + 128
    // + 3 = 6275. The seconds in the test are even, so halving loses nothing.
    const uint16_t date_2020 = (2020 - 1980) * 512 + 1 * 32 + 2, time_2020 = 3 * 2048 + 4 * 32 + 3;
    const uint16_t date_1999 = (1999 - 1980) * 512 + 12 * 32 + 31, time_1999 = 23 * 2048 + 59 * 32 + 29;
    struct {
        std::string value;
        uint16_t date, time;
    } cases[] = {
        {dir / "ref.dat", date_2020, time_2020},
        {dir / "R*.*", date_2020, time_2020},  // the directory is never taken
        {"prog-ref.dat", date_1999, time_1999},  // found in the program's directory
    };
    for (const auto &c : cases) {
        auto r = test::run_code([&] {
            tables();
            // The path ends with its separator, and bin is where prog-ref.dat was made; the bare
            // name in the last case is found through it.
            std::snprintf(run.program_dir, sizeof run.program_dir, "%s/bin/", dir.path().c_str());
            apply({"-org_file=" + c.value});
            EXPECT_EQ(run.org_date, c.date) << c.value;
            EXPECT_EQ(run.org_time, c.time) << c.value;
        });
        EXPECT_EQ(r.code, -1) << c.value << r.err;
    }
    // A directory named outright is not taken either: the search ends as if nothing were there.
    auto r = run_statements({"-org_file=" + (dir / "rdir")});
    EXPECT_EQ(r.code, 8);
    EXPECT_EQ(r.err, "Cannot open " + (dir / "rdir") + ": No such file or directory\n");
}

// The second script statement does not free the copy made for the first; both are held until
// reset_settings_state().
TEST(ApplySettings, ScriptCopiesLiveUntilReset) {
    test::run_code([] {
        tables();
        apply({"-script=A", "-script=B"});
        EXPECT_EQ(set.script_copies.size(), 2u);
        reset_settings_state();
        EXPECT_TRUE(set.script_copies.empty());
    });
}

// Random texts from a fixed seed, biased to what the language is made of:
// "#" at line starts, keywords, separators, values, line ends, long words,
// double-byte characters and stray bytes.
class random_text {
public:
    // The C++ standard fixes the numbers mt19937 gives for a seed, so the sequence of draws is the
    // same with any library.
    explicit random_text(uint32_t seed) : rng_(seed) {}

    // Gives 0 to n - 1; n must not be 0. The plain remainder keeps the result independent of the
    // library, which the standard distributions do not promise.
    uint32_t below(uint32_t n) { return rng_() % n; }

    // Joins 0 to max_pieces pieces, so an empty text is possible.
    std::string section(int max_pieces) {
        std::string text;
        int pieces = static_cast<int>(below(static_cast<uint32_t>(max_pieces) + 1));
        for (int i = 0; i < pieces; ++i) text += piece();
        return text;
    }

    // Statements that mostly fit their keywords, so that a text runs long.
    std::string fitting_section(int max_statements) {
        std::string text;
        int statements = static_cast<int>(below(static_cast<uint32_t>(max_statements) + 1));
        for (int i = 0; i < statements; ++i) {
            // k is an index into keyword_table, and the tests on k below rely on the order of that
            // table: a keyword inserted or moved there needs these numbers changed as well.
            int k = static_cast<int>(below(keyword_count));
            // Some statements need another before them: Errors shows an endcomment with no open
            // comment and a dir2 with no dir1 ending the run. The entry at 2 therefore gets a
            // comment opened first and the entry at 8 a dir1, so that the text can go on past
            // them.
            if (k == 2) text += "#comment\n" + section(4) + "\n";
            if (k == 8) text += "#dir1 A\n";
            text += "#" + std::string(keyword_table[k].name) + good_separator();
            // Picks a value of the kind the keyword at k takes: a drive, a sign, a number, an
            // index with a value, script lines on the lines that follow, or a name. Numbers stay
            // below 3000, and below 60 for entry 26.
            if (k == 5 || k == 6)
                text += below(2) ? "D:" : "";
            else if (k >= 12 && k <= 22)
                text += below(2) ? "+" : "-";
            else if (k >= 24 && k <= 26)
                text += std::to_string(below(k == 26 ? 60 : 3000));
            else if (k == 33)
                text += std::to_string(below(10)) + "=" + std::to_string(static_cast<int32_t>(rng_()));
            else if (k >= 27 && k <= 30)
                text += "\n" + section(3);
            else if (k != 1 && k != 2 && (k != 0 || below(4) == 0))
                text += name();
            // Seven times in eight the statement's line ends here; otherwise up to two random
            // pieces are put behind the value first.
            text += below(8) ? "\n" : " " + section(2) + "\n";
        }
        return text;
    }

    // One option: the lead character, a keyword and a random rest.
    std::string option() {
        return "-" + std::string(keyword_table[below(keyword_count)].name) + separator() + section(6);
    }

    // A script file: a first line (mostly "#tralvik") and random sections.
    std::string script_file() {
        // One time in eight the usual first line is replaced by random pieces, to try files that
        // do not start as script files do.
        std::string text = below(8) ? "#tralvik\n" : section(3);
        // Counts down from 0 to 3 through 0, so the file gets one to four sections, about half of
        // them with a name.
        for (int i = static_cast<int>(below(4)); i >= 0; --i)
            text += "#begin" + separator() + (below(2) ? name() : "") + "\n" + section(12);
        return text;
    }

private:
    std::string piece() {
        // Six of the sixteen outcomes are a keyword at a line start with a usable separator and a
        // value, which keeps the texts close to the language. Outcomes 14 and 15 fall to the
        // default, a line of two names.
        switch (below(16)) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
            return "\n#" + std::string(keyword_table[below(keyword_count)].name) + good_separator() + value();
        case 6:
            return "#" + std::string(keyword_table[below(keyword_count)].name) + separator();
        case 7:
            return separator();
        case 8:
        case 9:
            return value() + (below(2) ? " " : "");
        case 10:
            return below(2) ? "\n" : "#";
        case 11:
            // Words of 1 to 100 letters, to go past the lengths that names, drives and paths may
            // have.
            return std::string(1 + below(100), static_cast<char>('a' + below(26)));
        case 12:
            // Either a whole double-byte character or its first byte alone; in the second case
            // whatever follows, even a "#", a line end or the end of the text, stands where the
            // second byte would.
            return below(2) ? "\x83\x41" : "\x83";
        case 13:
            return stray_byte();
        default:
            return "\n" + name() + " " + name();
        }
    }

    // Any byte but the zero and the path separators.
    std::string stray_byte() {
        // A zero would end the text early, and a path separator could name a file outside the
        // working directory, so the first is never drawn and the others become "_".
        char c = static_cast<char>(1 + below(255));
        return std::string(1, c == '/' || c == '\\' ? '_' : c);
    }

    std::string good_separator() {
        const char *separators[] = {"=", ":", " ", "\t", " = "};
        return separators[below(5)];
    }

    std::string separator() {
        // Adds to the usable separators a doubled one, none at all and line ends, so that keywords
        // also run into their values or lose them. The bound of the draw must match the number of
        // entries.
        const char *separators[] = {"=", ":", " ", "\t", " = ", "==", "", "\n", "\v", " :\t"};
        return separators[below(10)];
    }

    std::string name() {
        // Files the random test creates, one it does not, patterns, short names, a mode number, a
        // drive and the empty name.
        const char *names[] = {"s.txt", "t.txt", "r.txt", "l.lst", "tralvik.txt", "ref.dat", "none.txt",
                               "*.*",   "A",     "a",     "#4",    "C:",          "",        "R*.DAT"};
        return names[below(14)];
    }

    std::string value() {
        switch (below(8)) {
        case 0:
            return below(2) ? "+" : "-";
        case 1:
            return std::to_string(below(12));
        case 2:
            return std::to_string(static_cast<int32_t>(rng_()));
        case 3:
            return std::to_string(below(3000));
        case 4:
            // Draws "#0" to "#5": built-in mode numbers, and 4 and 5, which have no built-in mode.
            return "#" + std::to_string(below(6));
        case 5:
            // The index and value form of the script variables, with the wide set of separators
            // between the two.
            return std::to_string(below(10)) + separator() + std::to_string(static_cast<int32_t>(rng_()));
        default:
            return name();
        }
    }

    std::mt19937 rng_;
};

// Runs the body with the working directory moved to dir.
class working_directory {
public:
    explicit working_directory(const std::string &dir) {
        char here[4096];
        // If the current directory cannot be read, the way back leads to the root directory.
        old_ = getcwd(here, sizeof here) ? here : "/";
        // Records a failure but does not stop the test, as a constructor cannot return a fatal
        // check to its caller.
        if (chdir(dir.c_str()) != 0) ADD_FAILURE() << "chdir " << dir;
    }
    // Must run before the temporary directory is removed, so the object has to be declared after
    // the temp_dir it points into.
    ~working_directory() {
        if (chdir(old_.c_str()) != 0) ADD_FAILURE() << "chdir back";
    }

private:
    std::string old_;
};

// Makes a random text readable in a failure message: printable ASCII stays, other bytes become \x
// and two hex digits. The backslash is escaped too, as \x5C, so the result can be turned back into
// the exact bytes.
std::string escaped(const std::string &text) {
    std::string out;
    // Read as unsigned char; a negative char would be widened with its sign and 0x83 printed as
    // FFFFFF83.
    for (unsigned char c : text) {
        char hex[8];
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

TEST(ApplySettings, RandomTextsEndNormallyOrWithAnError) {
    // Whatever bytes a section holds, applying it ends normally or with one
    // of the language's errors, and never reads or writes outside a buffer
    // (the sanitizer build checks that). The texts hold no "/" or "\\", so
    // every file they name, out files included, is in the working
    // directory, a temporary one.
    test::temp_dir dir;
    working_directory cwd(dir.path());
    // s.txt and t.txt name each other in their in statements, and tralvik.txt names s.txt, so
    // nested and circular reading is tried as well.
    const std::pair<const char *, std::string> files[] = {
        {"s.txt", "#tralvik\n#begin\n#in=t.txt\n#chk_1=-\n#begin a\n#skp_file A B\n#=\n"},
        {"t.txt", "#tralvik\n#begin\n#in=s.txt\n#script\n^F\n#begin a\n#=a\n"},
        {"tralvik.txt", "#tralvik\n#begin\n#x 1=2\n#begin a\n#in=s.txt\n#begin #4\n#in\n"},
        {"l.lst", "#dir C:\\X\\  2020-01-02  03:04:06\n"},
        {"ref.dat", "r"},
    };
    for (const auto &[name, contents] : files) test::make_file(name, contents);
    test::make_file("bin/ref.dat", "r");
    random_text random(20240607);
    const int known_codes[] = {-1, 4, 5, 6, 8};
    // Under wine every run zeroes its tables page by page: a tenth of the
    // texts there.
#ifdef _WIN32
    const int texts = 300;
#else
    const int texts = 3000;
#endif
    for (int i = 0; i < texts; ++i) {
        // Ten texts in a row share one random script file, starting with the first.
        if (i % 10 == 0) test::make_file("r.txt", random.script_file(), "");
        bool option = i % 5 == 0;
        // Of every fifteen texts three are options, four are fitting sections (i divisible by 3
        // but not by 5) and eight are free ones.
        std::string text = option ? random.option() : i % 3 ? random.section(60) : random.fitting_section(40);
        // The text lives in a buffer of its own size, so that reading past
        // its end is caught.
        std::unique_ptr<char[]> buffer(new char[text.size() + 1]);
        std::memcpy(buffer.get(), text.c_str(), text.size() + 1);

        auto r = test::run_code([&] {
            tables();
            std::snprintf(run.program_dir, sizeof run.program_dir, "%s/bin/", dir.path().c_str());
            FILE *memory = settings.out_stream;
            // Without this an out statement in the text would find the output already redirected
            // and never open its file.
            settings.out_stream = stdout;
            // Set here instead of through apply(), which judges by the first byte: a random
            // section may begin with any byte and must still be read as a section.
            settings.lead_char = option ? '-' : '#';
            // Closes a file that an out statement opened, but neither standard output nor the
            // stream that was there before. It has to run on both ways out, or each such text
            // would leave a file open.
            auto close_out = [&] {
                if (settings.out_stream != memory && settings.out_stream != stdout) std::fclose(settings.out_stream);
                settings.out_stream = memory;
            };
            try {
                apply_settings(buffer.get());
            } catch (const run_end &) {
                close_out();
                // Thrown on, so that run_code still sees the run end and its exit code can be
                // checked below.
                throw;
            }
            close_out();
        });
        bool known = false;
        for (int code : known_codes) known = known || r.code == code;
        EXPECT_TRUE(known) << "code " << r.code << " for " << escaped(text) << "\n" << r.err;
        // Every error writes its message; a normal end writes none.
        EXPECT_EQ(r.err.empty(), r.code == -1) << escaped(text) << "\n" << r.err;
        if (HasFailure()) break;
        // An out statement may have emptied or appended to one of the files
        // (nothing is written to it).
        for (const auto &[name, contents] : files) {
            // With the error_code form a file that is gone does not throw: the size comes back as
            // the largest value, differs from the contents, and the file is made again.
            std::error_code error;
            if (std::filesystem::file_size(name, error) != contents.size()) test::make_file(name, contents);
        }
    }
}

}  // namespace
