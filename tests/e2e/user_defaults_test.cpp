// A user's own defaults: statements in the environment variable TRALVIK,
// applied before the command line, and a script file of their own in their
// configuration directory, looked for after the working directory and
// before the program's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "processes.h"
#include "tree_fixtures.h"

namespace {

using args = std::vector<std::string>;
using test::expect_run;

// ONE holds Mixed.txt and an empty directory; TWO holds nothing.
struct trees {
    test::temp_dir tmp;
    trees() {
        test::make_file(tmp / "one/Mixed.txt", "1");
        test::make_dir(tmp / "one/empty", "2020-01-02 03:04:06");
        test::make_dir(tmp / "two");
    }
};

const char script[] = "-script=^1^f\n";

// The separator a report shows after a directory's long name: the host's.
#ifdef _WIN32
const std::string sep = "\\";
#else
const std::string sep = "/";
#endif

TEST(UserDefaults, TestsRunWithoutTheUsersOwn) {
    EXPECT_EQ(std::getenv("TRALVIK"), nullptr);
    EXPECT_EQ(std::getenv("XDG_CONFIG_HOME"), nullptr);
    ASSERT_NE(std::getenv("HOME"), nullptr);
    EXPECT_EQ(std::string(std::getenv("HOME")), test::test_home());
}

TEST(UserDefaults, EnvironmentStatementsComeBeforeTheCommandLine) {
    trees t;
    const args quiet = {"-head_script=", "-sub_script=", "-foot_script=", script};
    struct {
        const char *value;
        args options;
        int code;
        std::string out, err;
    } const cases[] = {
        {"", {}, 0, "MIXED.TXT\n", ""},
        {"  \t ", {}, 0, "MIXED.TXT\n", ""},
        {"-lfn=+ -dirs=+", {}, 0, "Mixed.txt\nempty" + sep + "\n", ""},
        {" -lfn=+\t-dirs=+ ", {"-dirs=-"}, 0, "Mixed.txt\n", ""},  // the command line has the last word
        {"-chk_1=-", {"-exit_none=+"}, 64, "", ""},
        {"-lfn=x", {}, 6, "", "TRALVIK: Error in parameter: -lfn=x\n"},
        {"-dirs=+ oops", {}, 2, "", "TRALVIK: Wrong parameter oops\n"},
        {"-in=missing.txt", {}, 8, "", "TRALVIK: Cannot open missing.txt: No such file or directory\n"},
        // The same mistakes on the command line are told as ever.
        {"", {"-lfn=x"}, 6, "", "Error in parameter: -lfn=x\n"},
    };
    for (const auto &c : cases) {
        test::child_environment environment({{"TRALVIK", std::string(c.value)}});
        args arguments = quiet;
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.insert(arguments.end(), {"C:one", "C:two"});
        SCOPED_TRACE(std::string("TRALVIK=") + c.value);
        expect_run(test::run_tralvik(arguments, t.tmp.path()), c.code, c.out, c.err);
    }
    // Without operands the usage text comes, whatever the defaults say.
    test::child_environment environment({{std::string("TRALVIK"), std::string("-lfn=+")}});
    EXPECT_EQ(test::run_tralvik({}, t.tmp.path()).code, 1);
}

// A script file whose unnamed section and section "mine" say where they
// were found.
std::string script_file(const std::string &where) {
    return "#tralvik\n#begin\n#head_script\n" + where + "\n#sub_script\n#script\n#foot_script\n#\n#begin mine\n"
           "#head_script\nmine from " + where + "\n#sub_script\n#script\n#foot_script\n#\n";
}

TEST(UserDefaults, UserScriptFileComesAfterTheWorkingDirectory) {
    trees t;
    const std::string home = t.tmp / "home", config = t.tmp / "config";
#ifdef _WIN32
    // There the user's own directory is %APPDATA%\tralvik\.
    const std::string own = "APPDATA";
    test::make_file(home + "/tralvik/tralvik.txt", script_file("home"));
#else
    const std::string own = "HOME";
    test::make_file(home + "/.config/tralvik/tralvik.txt", script_file("home"));
#endif
    test::make_file(config + "/tralvik/tralvik.txt", script_file("config"));
    test::make_file(config + "/tralvik/other.txt", script_file("other"));
    struct one_case {
        std::vector<std::pair<std::string, std::string>> environment;
        args options;
        std::string out;
    };
    std::vector<one_case> cases = {
        {{{own, home}}, {"-=mine"}, "mine from home\n"},
        {{{own, home}}, {"-="}, "home\n"},
        // TRALVIK may choose the user's mode.
        {{{own, home}, {"TRALVIK", "-=mine"}}, {}, "mine from home\n"},
    };
#ifndef _WIN32
    cases.push_back({{{"HOME", home}, {"XDG_CONFIG_HOME", config}}, {"-=mine"}, "mine from config\n"});
    cases.push_back({{{"HOME", home}, {"XDG_CONFIG_HOME", config}}, {"-in=other.txt", "-m=mine"}, "mine from other\n"});
    // A relative XDG_CONFIG_HOME counts as none.
    cases.push_back({{{"HOME", home}, {"XDG_CONFIG_HOME", "config"}}, {"-=mine"}, "mine from home\n"});
#endif
    for (const auto &c : cases) {
        test::child_environment environment(c.environment);
        args arguments = c.options;
        arguments.insert(arguments.end(), {"C:one", "C:two"});
        SCOPED_TRACE(testing::PrintToString(c.options));
        expect_run(test::run_tralvik(arguments, t.tmp.path()), 0, c.out);
    }
    // One in the working directory comes first.
    test::make_file(t.tmp / "tralvik.txt", script_file("here"));
    test::child_environment environment({{own, home}});
    expect_run(test::run_tralvik({"-=mine", "C:one", "C:two"}, t.tmp.path()), 0, "mine from here\n");
}

TEST(UserDefaults, WithoutAUserFileTheProgramsOwnIsRead) {
    trees t;
    test::child_environment environment({{std::string("HOME"), t.tmp / "nobody"}});
    auto r = test::run_tralvik({"-=long", "C:one", "C:two"}, t.tmp.path());
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "only in dir_1  Mixed.txt\nonly in dir_1  empty" + sep + "\n");
}

}  // namespace
