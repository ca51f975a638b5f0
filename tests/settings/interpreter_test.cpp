#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "compare.h"
#include "run.h"
#include "script.h"
#include "settings.h"
#include "test_support.h"

namespace {

// A statement list: a command-line option each, or (when it begins with
// "#") a whole section text.
using statements = std::vector<std::string>;

void apply(const statements &list) {
    for (const auto &text : list) {
        settings.lead_char = static_cast<int16_t>(text[0] == '#' ? '#' : '-');
        apply_settings(text.c_str());
        settings.lead_char = '-';
    }
}

// Tables as the run sequence allocates them before the second pass.
void tables() {
    alloc_tables(settings.max_file, settings.max_sb);
}

test::run_result run_statements(const statements &list) {
    return test::run_code([&] {
        tables();
        apply(list);
    });
}

std::vector<std::string> names(int first, int end) {
    std::vector<std::string> v;
    for (int i = first; i < end; ++i) v.emplace_back(cmp.name_table[i]);
    return v;
}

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

TEST(ApplySettings, MaxFileFromASectionLine) {
    test::run_code([] {
        tables();
        apply({"#max_file=#chk_2=-\n"});
        EXPECT_EQ(settings.max_file, 0);
    });
}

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
        EXPECT_EQ(r.code, -1) << c.text << r.err;
    }
}

TEST(ApplySettings, RaisedLimitResizesTheTable) {
    // A name list may grow to the raised limit without writing past the
    // table that was sized for the old one.
    test::run_code([] {
        settings.max_skp = 2;
        tables();
        apply({"-max_skp=6", "-skp_file=A B C D E"});
        EXPECT_EQ(names(cmp.skp_first, cmp.skp_end), (std::vector<std::string>{"A", "B", "C", "D", "E"}));
    });
}

TEST(ApplySettings, Errors) {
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
        {{"-org_file=no-such-file.dat"}, "Cannot open no-such-file.dat\n", 8},
        {{"-in=no-such-file.txt"}, "Cannot open no-such-file.txt\n", 8},
        {{"-max_file=3000"}, "Bad maxfile number", 5},
        {{"-max_sb=-1"}, "Bad maxsubdir number", 5},
        {{"-max_skp=5041"}, "Bad maxskip number", 5},
        {{"-max_skp=3", "-skp_file=A B C"}, "Too many skip_files in script\n", 5},
        {{"-max_skp=3", "-skp_file=A B", "-def_file=C"}, "Too many skip_files in script\n", 5},
    };
    for (const auto &c : cases) {
        auto r = run_statements(c.list);
        EXPECT_EQ(r.code, c.code) << c.list.back();
        std::string expected = c.err ? c.err : "Error in parameter: " + c.list.back() + "\n";
        EXPECT_EQ(r.err, expected) << c.list.back();
    }
}

TEST(ApplySettings, NameListsFillTheirRanges) {
    test::run_code([] {
        tables();
        apply({"#skp_file *.BAK *.TMP\n*.OBJ\n#chk_1=-\n", "-skp_dir=CVS  tmp", "#def_file\n#chk_2=-\n"});
        EXPECT_EQ(names(cmp.skp_first, cmp.skp_end), (std::vector<std::string>{"*.BAK", "*.TMP", "*.OBJ"}));
        EXPECT_EQ(names(cmp.skd_first, cmp.skd_end), (std::vector<std::string>{"CVS", "tmp"}));
        EXPECT_EQ(cmp.def_first, cmp.def_end);
        EXPECT_EQ(settings.flag_word, 0x11B);
        // A later list of the same keyword replaces the range; the old names
        // stay in the table.
        apply({"-skp_file=X.Y"});
        EXPECT_EQ(names(cmp.skp_first, cmp.skp_end), (std::vector<std::string>{"X.Y"}));
        EXPECT_EQ(cmp.name_count, 6);
    });
}

TEST(ApplySettings, ListUpToOneBelowTheLimit) {
    auto r = run_statements({"-max_skp=3", "-skp_file=A B"});
    EXPECT_EQ(r.code, -1) << r.err;
}

TEST(ApplySettings, Pairs) {
    test::run_code([] {
        tables();
        apply({"#dir1 \\SRC\n#dir2 \\OLD\n#dir2 \\BACKUP\n#dir1 C:\\X\n", "-drive1=D:", "-drive2:E:"});
        ASSERT_EQ(set.pair_count, 2);
        EXPECT_STREQ(set.pairs[0].dir_1, "\\SRC");
        EXPECT_STREQ(set.pairs[0].dir_2, "\\BACKUP");
        EXPECT_STREQ(set.pairs[1].dir_1, "C:\\X");
        EXPECT_STREQ(set.pairs[1].dir_2, "");
        EXPECT_STREQ(cmp.drive_1, "D:");
        EXPECT_STREQ(cmp.drive_2, "E:");
    });
}

TEST(ApplySettings, FortyNinePairsAtMost) {
    std::string section;
    for (int i = 0; i < 49; ++i) section += "#dir1 \\D" + std::to_string(i) + "\n";
    auto r = run_statements({section});
    EXPECT_EQ(r.code, -1) << r.err;
    r = run_statements({section + "#dir1 \\LAST\n"});
    EXPECT_EQ(r.code, 5);
    EXPECT_EQ(r.err, "Too many #dir1\n");
}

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
            select_mode(0);
            apply({c.text});
            ASSERT_NE(run.*c.slot, nullptr) << c.text;
            EXPECT_STREQ(run.*c.slot, c.script) << c.text;
        });
    }
    test::run_code([] {
        tables();
        apply({"#script\n^F\nx#y\n#chk_1=-\n"});
        EXPECT_EQ(settings.flag_word, 0x15B);
    });
}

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
        scr.script_vars[4] = 9;
        apply({"#x 4=#chk_1=-\n"});
        EXPECT_EQ(scr.script_vars[4], 0);
        EXPECT_EQ(settings.flag_word, 0x15B);
    });
}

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
            std::strcpy(run.mode_name, "old");
            run.mode_state = 5;
            apply({c.text});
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
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) return false;
    int slave = grantpt(master) == 0 && unlockpt(master) == 0 ? open(ptsname(master), O_RDWR | O_NOCTTY) : -1;
    if (slave < 0) {
        close(master);
        return false;
    }
    std::fflush(stdout);
    int saved = dup(1);
    dup2(slave, 1);
    body();
    dup2(saved, 1);
    close(saved);
    close(slave);
    close(master);
    return true;
}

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
        bool ran = with_terminal_stdout([&] {
            test::run_code([&] {
                tables();
                apply({c.text});
                page_length = settings.page_length;
            });
        });
        if (!ran) GTEST_SKIP() << "no pseudo-terminal";
        EXPECT_EQ(page_length, c.page_length) << c.text;
    }
}

TEST(ApplySettings, MoreWithoutATerminalDoesNothing) {
    if (isatty(1)) GTEST_SKIP() << "standard output is a terminal";
    test::run_code([] {
        tables();
        apply({"-more=30"});
        EXPECT_EQ(settings.page_length, 0x7FFF);
    });
}

TEST(ApplySettings, OutOpensOnceAndAppendsWithPlus) {
    test::temp_dir dir;
    test::make_file(dir / "log.txt", "old\n");
    std::string log = dir / "log.txt", other = dir / "other.txt";
    auto r = test::run_code([&] {
        tables();
        FILE *memory = settings.out_stream;
        settings.out_stream = stdout;
        apply({"-out=+" + log, "#out=" + other + "\n"});
        EXPECT_NE(settings.out_stream, stdout);
        std::fputs("new\n", settings.out_stream);
        std::fclose(settings.out_stream);
        settings.out_stream = memory;
    });
    EXPECT_EQ(r.code, -1) << r.err;
    EXPECT_EQ(test::read_file(log), "old\nnew\n");
    EXPECT_FALSE(std::ifstream(other).good());

    r = test::run_code([&] {
        tables();
        FILE *memory = settings.out_stream;
        settings.out_stream = stdout;
        apply({"-out=" + log});
        std::fclose(settings.out_stream);
        settings.out_stream = memory;
    });
    EXPECT_EQ(test::read_file(log), "");

    for (std::string value : {"+" + dir.path() + "/no/such/dir/x", std::string("+")}) {
        r = test::run_code([&] {
            tables();
            settings.out_stream = stdout;
            apply({"-out=" + value});
        });
        EXPECT_EQ(r.code, 8);
        EXPECT_EQ(r.err, "Cannot open " + value + "\n");
    }
}

TEST(ApplySettings, OrgFileTakesTheFirstFileFound) {
    setenv("TZ", "UTC", 1);
    tzset();
    test::temp_dir dir;
    test::make_file(dir / "ref.dat", "x", "2020-01-02 03:04:06");
    test::make_dir(dir / "rdir", "2021-05-06 07:08:10");
    test::make_file(dir / "bin/prog-ref.dat", "y", "1999-12-31 23:59:58");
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
            std::snprintf(run.program_dir, sizeof run.program_dir, "%s/bin/", dir.path().c_str());
            apply({"-org_file=" + c.value});
            EXPECT_EQ(run.org_date, c.date) << c.value;
            EXPECT_EQ(run.org_time, c.time) << c.value;
        });
        EXPECT_EQ(r.code, -1) << c.value << r.err;
    }
    auto r = run_statements({"-org_file=" + (dir / "rdir")});
    EXPECT_EQ(r.code, 8);
    EXPECT_EQ(r.err, "Cannot open " + (dir / "rdir") + "\n");
}

TEST(ApplySettings, ScriptCopiesLiveUntilReset) {
    test::run_code([] {
        tables();
        apply({"-script=A", "-script=B"});
        EXPECT_EQ(set.script_copies.size(), 2u);
        reset_settings_state();
        EXPECT_TRUE(set.script_copies.empty());
    });
}

}  // namespace
