// Symbolic links compared as links (-links=-): a link is an entry whose
// contents are its target text, a link and a file of the same name differ,
// a dangling link is an entry like any other, and nothing outside the trees
// is opened through a link, not even one put in the place of a directory
// while the walk goes on. By default links are followed, as ever.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "processes.h"
#include "terminals.h"
#include "tree_fixtures.h"

namespace {

using args = std::vector<std::string>;
using test::expect_run;

// Both trees hold `out`, a link to a directory outside them that holds
// `secret`; `same` (both "target"), `other` ("aaa" against "bbb", the same
// size), `longer` ("x" against "xy"), `mixed` (a link in one, a file of the
// link's target text in the other) and `gone` (a dangling link, in one
// only). All time stamps are equal.
struct trees {
    test::temp_dir tmp;
    bool made = true;
    trees() {
        const std::string when = "2020-01-02 03:04:06";
        test::make_file(tmp / "outside/secret", "never read\n", when);
        test::make_file(tmp / "one/plain", "p", when);
        test::make_file(tmp / "two/plain", "p", when);
        test::make_file(tmp / "two/mixed", "file", when);
        struct {
            const char *target, *link;
        } const links[] = {
            {"../outside", "one/out"}, {"../outside", "two/out"}, {"target", "one/same"}, {"target", "two/same"},
            {"aaa", "one/other"},      {"bbb", "two/other"},      {"x", "one/longer"},   {"xy", "two/longer"},
            {"file", "one/mixed"},     {"nowhere", "one/gone"},
        };
        for (const auto &l : links) made = made && test::make_symlink(l.target, tmp / l.link);
        // The links' own times, which -links=- compares.
        for (const auto &l : links) test::run_program("/usr/bin/touch", {"-h", "-d", when, tmp / l.link});
    }
};

TEST(Links, ComparedAsLinks) {
#ifdef _WIN32
    GTEST_SKIP() << "made with touch -h; wine shows a link as what it leads to";
#endif
    trees t;
    if (!t.made) GTEST_SKIP() << "no symbolic links on this host";
    struct {
        args options;
        std::string out;
    } const cases[] = {
        // Followed: a dangling link is no file, a link to a directory is
        // walked (out/secret on both sides is the same file).
        {{}, "only in dir_2  mixed\n"},
        {{"-links=-"}, "only in dir_1  gone\nchanged        longer\nchanged        mixed\n"},
        // By contents: the target texts; the link and the file differ
        // whatever is compared.
        {{"-links=-", "-cmp_time=-", "-cmp_size=-", "-cmp_dif=+"},
         "only in dir_1  gone\nchanged        longer\nchanged        mixed\nchanged        other\n"},
        {{"-links=-", "-cmp_time=-", "-cmp_size=-"}, "only in dir_1  gone\nchanged        mixed\n"},
    };
    for (const auto &c : cases) {
        args arguments = {"-=long"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.insert(arguments.end(), {"C:one", "C:two"});
        SCOPED_TRACE(testing::PrintToString(c.options));
        expect_run(test::run_tralvik(arguments, t.tmp.path()), 0, c.out);
    }
    // A listing holds a link with its target's length as its size, and
    // nothing of what it points to.
    auto r = test::run_tralvik({"-links=-", "C:one"}, t.tmp.path());
    EXPECT_EQ(r.code, 0);
    auto line = [](const std::string &name, int size) {
        char size_text[16];
        std::snprintf(size_text, sizeof size_text, "%8d", size);
        return "  ONE\\" + name + std::string(13 - name.size(), ' ') + " \t2020-01-02  03:04:06 " + size_text + "\n";
    };
    EXPECT_EQ(test::mask_now(r.out), "#dir C:ONE\\  <now>\n\nC:ONE\\\n" + line("GONE", 7) + line("LONGER", 1) +
                                         line("MIXED", 4) + line("OTHER", 3) + line("OUT", 10) + line("PLAIN", 1) +
                                         line("SAME", 6));
}

#ifndef _WIN32

// What the host is asked to open, as strace tells it: no open that
// succeeds names a link or the directory outside.
TEST(Links, NothingIsOpenedThroughALink) {
    trees t;
    if (!std::filesystem::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is needed for this check";
    const std::string log = t.tmp / "trace.txt";
    // The leak check of a sanitizer build cannot run under a tracer.
    const char *sanitizer = std::getenv("ASAN_OPTIONS");
    test::child_environment no_leak_check(
        {{"ASAN_OPTIONS", std::string(sanitizer ? sanitizer : "") + (sanitizer && *sanitizer ? ":" : "") +
                              "detect_leaks=0"}});
    auto r = test::run_program("/usr/bin/strace",
                               {"-f", "-qq", "-o", log, "-e", "trace=open,openat,openat2", TRALVIK_BINARY, "-=long",
                                "-links=-", "-cmp_dif=+", "-cmp_time=-", "C:one", "C:two"},
                               t.tmp.path());
    ASSERT_EQ(r.code, 0) << r.err;
    std::ifstream in(log);
    std::string line;
    int opens = 0;
    while (std::getline(in, line)) {
        if (line.find("open") == std::string::npos) continue;
        ++opens;
        const bool failed = line.find("= -1") != std::string::npos;
        for (const char *name : {"\"out\"", "outside", "\"same\"", "\"other\"", "\"mixed\"", "\"gone\""})
            EXPECT_TRUE(failed || line.find(name) == std::string::npos) << line;
    }
    EXPECT_GT(opens, 3);
}

// A directory swapped for a link to a directory outside the tree while the
// walk waits at a page pause: the walk does not go in.
TEST(Links, ADirectorySwappedForALinkIsNotEntered) {
    if (!test::have_terminal()) GTEST_SKIP() << "no pseudo-terminal for the page pause";
    test::temp_dir tmp;
    test::make_file(tmp / "outside/secret", "never read\n");
    test::make_file(tmp / "tree/a/first", "1");
    test::make_file(tmp / "tree/b/second", "2");
    test::make_dir(tmp / "copy");
    test::live_run live({"-=long", "-links=-", "-threads=1", "-more=1", "C:tree", "C:copy"}, tmp.path(),
                        test::live_output::terminal);
    ASSERT_TRUE(live.wait_for("--- more (ESC for Quit)---"));
    std::filesystem::rename(tmp / "tree/b", tmp / "b-was-here");
    std::filesystem::create_directory_symlink(tmp / "outside", tmp / "tree/b");
    live.send(std::string(20, ' '));
    auto r = live.finish();
    EXPECT_EQ(r.code, 8);
    EXPECT_NE(r.err.find("Cannot read C:tree/b/: Too many levels of symbolic links\n"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("only in dir_1  a/first"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("secret"), std::string::npos) << r.out;
}

#endif

}  // namespace
