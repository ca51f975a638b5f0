// The usage text and the help listing of a script file, through the binary.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "expected_help.h"
#include "own_program.h"
#include "processes.h"
#include "run.h"
#include "terminals.h"
#include "tree_fixtures.h"

namespace {

using expected::introduction;
using expected::pause;
using expected::usage_text;


// Sections A (one comment block of two lines, a statement, a line that
// only looks like a section line), B (two blocks) and the unnamed one.
const char script_file[] =
    "#tralvik\n"
    "#comment\n"
    "before the first section\n"
    "#endcomment\n"
    "#begin A first\n"
    "#comment\n"
    "a1\n"
    "a2\n"
    "#endcomment\n"
    "#chk_1=-\n"
    "#beginner\n"
    " #begin X\n"
    "#begin B\n"
    "#comment\n"
    "b1\n"
    "#endcomment\n"
    "#comment\n"
    "b2\n"
    "#endcomment\n"
    "#begin\n";

const std::string sep = separator_line;
const std::string names = "A\tB\t<NULL>\t";
const std::string all_sections = sep + "-m=A first\n" + "a1\na2\n" + sep + "-m=B\n" + "b1\n" + "b2\n" + sep + "-m=\n";

struct help_case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
};

TEST(Help, EveryRequestOfTheDefaultScriptFile) {
    if (!test::have_terminal()) GTEST_SKIP() << test::no_terminal;
    e2e::own_program tralvik(script_file);
    const help_case cases[] = {
        {{}, introduction + names, usage_text},
        {{"-?"}, introduction + names, usage_text},
        // Three operands: the usage text.
        {{"C:A", "C:B", "C:C"}, introduction + names, usage_text},
        {{"-chk_1=+", "C:A", "C:B", "C:C"}, introduction + names, usage_text},
        // At a terminal, a pause before every header and block that follows
        // written comment lines.
        {{"-h"}, all_sections, pause + pause + pause},
        {{"-h="}, all_sections, pause + pause + pause},
        {{"-h=B"}, "b1\n" "b2\n", pause},
        {{"-h=A"}, "a1\na2\n", ""},
        {{"-h=C"}, "", ""},
        {{"-h=b"}, "", ""},  // letter case counts
        {{"-h", "-m=B"}, "b1\n" "b2\n", pause},
        {{"-m=B", "-?"}, "b1\n" "b2\n", pause},
        // -? with an empty mode name: every section.
        {{"-?", "-m="}, all_sections, pause + pause + pause},
        // Only -out is applied before the help: the limits are still the built-in ones.
        {{"-max_file=3000", "-h=A"}, "a1\na2\n", ""},
        {{"-chk_1=x", "-h=A"}, "a1\na2\n", ""},
    };
    for (const auto &c : cases) {
        std::string label = c.args.empty() ? "(none)" : c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
        auto r = tralvik.run_at_terminal(c.args, "keys");
        EXPECT_EQ(r.out, c.out) << label;
        EXPECT_EQ(r.err, c.err) << label;
        EXPECT_EQ(r.code, 1) << label;
        // Into a pipe (a pager, a file) the listing never pauses; the usage
        // text on standard error keeps its two.
        r = tralvik.run(c.args, "keys");
        EXPECT_EQ(r.out, c.out) << label << " (pipe)";
        EXPECT_EQ(r.err, c.err == usage_text ? usage_text : "") << label << " (pipe)";
        EXPECT_EQ(r.code, 1) << label << " (pipe)";
    }
}

TEST(Help, InFileChoosesTheListedFileButNotForTheUsageText) {
    if (!test::have_terminal()) GTEST_SKIP() << test::no_terminal;
    e2e::own_program tralvik(script_file);
    test::make_file(tralvik.work() + "/my.txt",
                    "#tralvik\n#begin backup\n#comment\nmine\n#endcomment\n#begin other\n");
    const help_case cases[] = {
        {{"-in=my.txt", "-h"}, sep + "-m=backup\nmine\n" + sep + "-m=other\n", pause},
        {{"-h=backup", "-in=my.txt"}, "mine\n", ""},
        {{"-?", "-in=my.txt"}, introduction + names, usage_text},
        // An empty -in= value is the default file.
        {{"-in=", "-h=A"}, "a1\na2\n", ""},
    };
    for (const auto &c : cases) {
        auto r = tralvik.run_at_terminal(c.args, "keys");
        EXPECT_EQ(r.out, c.out) << c.args[0];
        EXPECT_EQ(r.err, c.err) << c.args[0];
        EXPECT_EQ(r.code, 1) << c.args[0];
        r = tralvik.run(c.args, "keys");
        EXPECT_EQ(r.out, c.out) << c.args[0] << " (pipe)";
        EXPECT_EQ(r.err, c.err == usage_text ? usage_text : "") << c.args[0] << " (pipe)";
    }
}

TEST(Help, EscAtAPauseEndsAtOnce) {
    if (!test::have_terminal()) GTEST_SKIP() << test::no_terminal;
    e2e::own_program tralvik(script_file);
    auto usage = tralvik.run({"-?"}, "\x1b");
    EXPECT_EQ(usage.err, usage_text.substr(0, usage_text.find(pause) + pause.size()));
    EXPECT_EQ(usage.out, "");
    EXPECT_EQ(usage.code, 1);

    auto listing = tralvik.run_at_terminal({"-h"}, "\x1b");
    EXPECT_EQ(listing.out, sep + "-m=A first\na1\na2\n");
    EXPECT_EQ(listing.err, pause);
    EXPECT_EQ(listing.code, 1);
}

// The usage text as --help writes it: the same bytes, without the pauses.
std::string usage_without_pauses() {
    std::string text = usage_text;
    for (size_t at; (at = text.find(pause)) != std::string::npos;) text.erase(at, pause.size());
    return text;
}

TEST(Help, HelpAndVersionAnswerOnStandardOutputWithSuccess) {
    e2e::own_program tralvik(script_file);
    const std::string help = usage_without_pauses() + introduction + names + "\n";
    const std::string version =
        "tralvik 1.0\n"
        "Copyright (c) 2027 the tralvik developers\n"
        "MIT License: free to use, copy, change and pass on, without warranty.\n";
    const struct {
        std::vector<std::string> args;
        std::string out;
        std::string err;
        int code;
    } cases[] = {
        {{"--help"}, help, "", 0},
        {{"--version"}, version, "", 0},
        // Wherever they stand among the options, and before anything else
        // is applied or counted.
        {{"-chk_1=x", "--help", "C:A"}, help, "", 0},
        {{"-out=report.txt", "--version", "C:A", "C:B", "C:C"}, version, "", 0},
        {{"-h=A", "--help"}, help, "", 0},
        {{"--version", "--help"}, version, "", 0},
        // Only the whole words.
        {{"--helpme"}, "", "Error in parameter: --helpme\n", 6},
        {{"--versio", "C:A"}, "", "Error in parameter: --versio\n", 6},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0]);
        test::expect_run(tralvik.run(c.args), c.code, c.out, c.err);
        // No pause at a terminal either: nobody asked for one.
        if (test::have_terminal()) test::expect_run(tralvik.run_at_terminal(c.args), c.code, c.out, c.err);
    }
    EXPECT_FALSE(std::filesystem::exists(tralvik.work() + "/report.txt"));

    // The licence that --version names is the one the sources carry.
    const std::string licence = test::read_file(TRALVIK_SOURCE_DIR "/LICENSE");
    EXPECT_EQ(licence.substr(0, licence.find("\n\nPermission")),
              "MIT License\n\nCopyright (c) 2027 the tralvik developers");

    e2e::own_program without_script;
    test::expect_run(without_script.run({"--help"}), 8, usage_without_pauses(), "Cannot open tralvik.txt: No such file or directory\n");
    test::expect_run(without_script.run({"--version"}), 0, version);
}

TEST(Help, MissingScriptFile) {
    e2e::own_program tralvik;  // no tralvik.txt beside the program
    auto none = tralvik.run({}, "keys");
    EXPECT_EQ(none.err, usage_text + "Cannot open tralvik.txt: No such file or directory\n");
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.code, 8);

    auto help = tralvik.run({"-h"});
    EXPECT_EQ(help.err, "Cannot open tralvik.txt: No such file or directory\n");
    EXPECT_EQ(help.code, 8);

    auto other = tralvik.run({"-in=gone.txt", "-h"});
    EXPECT_EQ(other.err, "Cannot open gone.txt: No such file or directory\n");
    EXPECT_EQ(other.code, 8);
}

TEST(Help, SectionNames) {
    const std::string name_32(32, 'N');
    struct name_case {
        std::string script;
        std::vector<std::string> args;
        std::string out;
        std::string err;
        int code;
    } cases[] = {
        // A name of 32 characters is listed, one more is an error.
        {"#tralvik\n#begin " + name_32 + "\n", {"-?"}, introduction + name_32 + "\t", usage_text, 1},
        {"#tralvik\n#begin x\n#begin " + name_32 + "Z\n#begin y\n",
         {"-?"},
         introduction + "x\t",
         usage_text + "Error in parameter: #begin " + name_32 + "Z\n\n",
         6},
        // The first pass keeps the first 32 characters of a longer -h value.
        {"#tralvik\n#begin " + name_32 + "\n#comment\nlong\n#endcomment\n", {"-h=" + name_32 + "ABCDEFGH"}, "long\n",
         "", 1},
        // The file ends inside a comment block.
        {"#tralvik\n#begin z\n#comment\nend\n", {"-h=z"}, "end\n", "", 1},
        {"#tralvik\n#begin z\n#comment\n", {"-h"}, sep + "-m=z\n", "", 1},
    };
    for (const auto &c : cases) {
        e2e::own_program tralvik(c.script.c_str());
        auto r = tralvik.run(c.args, "keys");
        EXPECT_EQ(r.out, c.out) << c.script;
        EXPECT_EQ(r.err, c.err) << c.script;
        EXPECT_EQ(r.code, c.code) << c.script;
    }
}

TEST(Help, ListingOnAFullStandardOutputIsAWriteError) {
    if (!test::have_full_device) GTEST_SKIP() << test::no_full_device;
    e2e::own_program tralvik(script_file);
    for (const char *request : {"-h=A", "--help", "--version"}) {
        auto r = test::run_program("/bin/sh", {"-c", "exec \"$0\" \"$1\" >/dev/full", tralvik.program(), request},
                                   tralvik.work());
        EXPECT_EQ(r.err, "Error in writing a file\n") << request;
        EXPECT_EQ(r.code, 10) << request;
    }
}

}  // namespace
