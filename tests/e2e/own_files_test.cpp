// The files the program writes or reads back: the report, the saved
// listing and the fresh listing. Each is named exactly, none may be
// another, an interrupted run leaves the earlier ones whole and no half
// file behind, and two runs at once never read each other's files.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform.h"
#include "processes.h"
#include "run.h"
#include "terminals.h"
#include "tree_fixtures.h"

namespace fs = std::filesystem;

namespace {

using args = std::vector<std::string>;

// Every run under a time limit and a limit on the size of the files it
// writes: a run that reads back its own report would otherwise fill the
// disk before it is stopped.
test::run_result run(const args &arguments, const std::string &cwd, const std::string &shell_tail = "") {
    args full{"-c", "ulimit -f 4096; exec timeout 20 \"$@\"" + shell_tail, "sh", TRALVIK_BINARY};
    full.insert(full.end(), arguments.begin(), arguments.end());
    return test::run_program("/bin/sh", full, cwd);
}

// The names in a directory, hidden ones included.
std::vector<std::string> entries(const std::string &dir) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

const char stamp[] = "2020-01-02  03:04:06";
const char prompt[] = "--- more (ESC for Quit)---";

std::string listing_line(const std::string &name, long size = 1) {
    char line[200];
    std::snprintf(line, sizeof line, "  TREE\\%-13s \t%s %8ld\n", name.c_str(), stamp, size);
    return line;
}

// A tree of a few files and its saved listing old.lst.
class own_files : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char *name : {"a.txt", "b.txt", "c.txt"}) test::make_file(tmp / (std::string("tree/") + name), "x");
        auto r = run({"-out=old.lst", "C:tree"}, tmp.path());
        ASSERT_EQ(r.code, 0) << r.err;
        saved = test::read_file(tmp / "old.lst");
        ASSERT_EQ(test::mask_now(saved), head + "\nC:TREE\\\n" + listing_line("A.TXT") + listing_line("B.TXT") +
                                             listing_line("C.TXT"));
    }

    test::temp_dir tmp;
    std::string saved;
    const std::string head = "#dir C:TREE\\  <now>\n";
    const std::string heads = std::string(separator_line) + "- " + head + "+ " + head;
};

TEST_F(own_files, NoneOfTheThreeMayBeAnother) {
    // Other names for the saved listing and for the fresh one.
    ASSERT_EQ(symlink("old.lst", (tmp / "link.lst").c_str()), 0);
    ASSERT_EQ(link((tmp / "old.lst").c_str(), (tmp / "hard.lst").c_str()), 0);
    test::make_file(tmp / "x.lst", saved, "");
    ASSERT_EQ(link((tmp / "x.lst").c_str(), (tmp / "x.new").c_str()), 0);
    const std::vector<std::string> before = entries(tmp.path());
    const std::string saved_clash = ": it is the saved listing\n", fresh_clash = ": it is the fresh listing\n";
    const struct {
        args arguments;
        std::string err;
        std::string shell_tail;  // where the shell sends standard output
    } cases[] = {
        // The report appended to the listing it compares: it would read its
        // own lines for ever.
        {{"-in=old.lst", "-out=+old.lst", "C:tree"}, "Cannot write old.lst" + saved_clash, ""},
        {{"-in=old.lst", "-out=old.lst", "C:tree"}, "Cannot write old.lst" + saved_clash, ""},
        {{"-in=old.lst", "-out=link.lst", "C:tree"}, "Cannot write link.lst" + saved_clash, ""},
        {{"-in=old.lst", "-out=+hard.lst", "C:tree"}, "Cannot write hard.lst" + saved_clash, ""},
        {{"-in=old.lst", "C:tree"}, "Cannot write standard output" + saved_clash, " >> old.lst"},
        // The report and the fresh listing would write over each other.
        {{"-in=old.lst", "-out=old.new", "C:tree"}, "Cannot write old.new" + fresh_clash, ""},
        {{"-in=old.lst", "-out=+old.new", "C:tree"}, "Cannot write old.new" + fresh_clash, ""},
        // The fresh listing would be written over the saved one.
        {{"-in=x.lst", "C:tree"}, "Cannot write x.new" + saved_clash, ""},
    };
    for (const auto &c : cases) {
        const std::string what = c.arguments[1] + c.shell_tail;
        auto r = run(c.arguments, tmp.path(), c.shell_tail);
        EXPECT_EQ(r.code, 8) << what;
        EXPECT_EQ(r.out, "") << what;
        EXPECT_EQ(r.err, c.err) << what;
        // Nothing changed on disk: no file emptied, none made, none left.
        EXPECT_EQ(test::read_file(tmp / "old.lst"), saved) << what;
        EXPECT_EQ(test::read_file(tmp / "x.lst"), saved) << what;
        EXPECT_EQ(entries(tmp.path()), before) << what;
    }
    // With the shell's own redirection to the fresh listing's name.
    auto r = run({"-in=old.lst", "C:tree"}, tmp.path(), " > old.new");
    EXPECT_EQ(r.code, 8);
    EXPECT_EQ(r.err, "Cannot write standard output" + fresh_clash);
    EXPECT_EQ(test::read_file(tmp / "old.lst"), saved);
    // The same names apart are fine.
    r = run({"-in=old.lst", "-out=report.txt", "C:tree"}, tmp.path());
    EXPECT_EQ(r.code, 64) << r.err;
    EXPECT_EQ(test::mask_now(test::read_file(tmp / "report.txt")), heads);
}

TEST_F(own_files, FilesWrittenAreNamedExactly) {
    test::make_file(tmp / "Report.txt", "precious\n", "");
    test::make_file(tmp / "my long file.txt", "precious too\n", "");
    const std::string short_name = dos_names({"my long file.txt"})[0];
    for (const std::string &name : {std::string("report.txt"), short_name}) {
        auto r = run({"-out=" + name, "C:tree"}, tmp.path());
        EXPECT_EQ(r.code, 0) << name << r.err;
        EXPECT_EQ(test::mask_now(test::read_file(tmp / name)), test::mask_now(saved)) << name;
    }
    EXPECT_EQ(test::read_file(tmp / "Report.txt"), "precious\n");
    EXPECT_EQ(test::read_file(tmp / "my long file.txt"), "precious too\n");
    // The fresh listing takes the saved listing's host name, however the
    // saved one was named, and goes nowhere else.
    test::make_file(tmp / "OLD.new", "precious\n", "");
    auto r = run({"-in=OLD.LST", "C:tree"}, tmp.path());
    EXPECT_EQ(r.code, 64) << r.err;
    EXPECT_EQ(test::mask_now(test::read_file(tmp / "old.new")), test::mask_now(saved));
    EXPECT_EQ(test::read_file(tmp / "OLD.new"), "precious\n");
}

TEST_F(own_files, WhatIsNoRegularFileIsWrittenInPlace) {
    // Standard output named as a file: the report comes out there.
    auto r = run({"-out=/dev/stdout", "C:tree"}, tmp.path());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(test::mask_now(r.out), test::mask_now(saved));
    const std::vector<std::string> dev = entries("/dev");
    r = run({"-out=/dev/null", "C:tree"}, tmp.path());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(entries("/dev"), dev);
    // A link is written through: the link stays, its file holds the report.
    fs::create_directories(tmp / "keep");
    test::make_file(tmp / "keep/target.txt", "old\n", "");
    ASSERT_EQ(symlink("keep/target.txt", (tmp / "out.txt").c_str()), 0);
    r = run({"-out=out.txt", "C:tree"}, tmp.path());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(tmp / "out.txt"));
    EXPECT_EQ(test::mask_now(test::read_file(tmp / "keep/target.txt")), test::mask_now(saved));
    // A new report keeps the permissions of the one it replaces.
    test::make_file(tmp / "private.txt", "", "");
    ASSERT_EQ(chmod((tmp / "private.txt").c_str(), 0600), 0);
    r = run({"-out=private.txt", "C:tree"}, tmp.path());
    EXPECT_EQ(r.code, 0) << r.err;
    struct stat st;
    ASSERT_EQ(stat((tmp / "private.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A directory where the user may not make a file, with a report in it the
// user may write: written in place, as it always could be.
TEST_F(own_files, ReportInADirectoryClosedToNewFilesIsWrittenInPlace) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the files to nobody";
    const std::string program = test::public_copy(tmp);
    ASSERT_EQ(chmod(tmp.path().c_str(), 0755), 0);
    fs::create_directories(tmp / "closed");
    test::make_file(tmp / "closed/report.txt", "the last report\n", "");
    ASSERT_EQ(chmod((tmp / "closed/report.txt").c_str(), 0666), 0);
    ASSERT_EQ(chmod((tmp / "tree").c_str(), 0755), 0);
    auto r = test::run_as_nobody(program, {"-out=closed/report.txt", "C:tree"}, tmp.path());
    if (r.code == 127 || r.err.find("setpriv") != std::string::npos) GTEST_SKIP() << "cannot give up root's rights";
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(test::mask_now(test::read_file(tmp / "closed/report.txt")), test::mask_now(saved));
    EXPECT_EQ(entries(tmp / "closed"), std::vector<std::string>{"report.txt"});
    // A run that stops early leaves it as it was there too.
    const std::string written = test::read_file(tmp / "closed/report.txt");
    r = test::run_as_nobody(program, {"-out=closed/report.txt", "C:nosuch"}, tmp.path());
    EXPECT_EQ(r.code, 8);
    EXPECT_EQ(test::read_file(tmp / "closed/report.txt"), written);
    EXPECT_EQ(entries(tmp / "closed"), std::vector<std::string>{"report.txt"});
}

// Root writing a report over a user's file: the file stays the user's,
// with its bits, and a file of two names is written in place, so that
// both names see the new report (as a shell's ">" does).
TEST_F(own_files, ReplacedReportKeepsItsOwnerAndItsLinks) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
    test::make_file(tmp / "report.txt", "the last report\n", "");
    ASSERT_EQ(chown((tmp / "report.txt").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod((tmp / "report.txt").c_str(), 0640), 0);
    test::make_file(tmp / "one.txt", "the last report\n", "");
    ASSERT_EQ(link((tmp / "one.txt").c_str(), (tmp / "two.txt").c_str()), 0);
    const std::vector<std::string> before = entries(tmp.path());
    for (const char *name : {"report.txt", "one.txt"}) {
        auto r = run({std::string("-out=") + name, "C:tree"}, tmp.path());
        EXPECT_EQ(r.code, 0) << name << r.err;
        EXPECT_EQ(test::mask_now(test::read_file(tmp / name)), test::mask_now(saved)) << name;
    }
    struct stat st;
    ASSERT_EQ(stat((tmp / "report.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(test::mask_now(test::read_file(tmp / "two.txt")), test::mask_now(saved));
    EXPECT_EQ(entries(tmp.path()), before);
    // A run that stops early leaves both names' text as it was.
    const std::string written = test::read_file(tmp / "two.txt");
    auto r = run({"-out=one.txt", "C:nosuch"}, tmp.path());
    EXPECT_EQ(r.code, 8);
    EXPECT_EQ(test::read_file(tmp / "two.txt"), written);
    EXPECT_EQ(entries(tmp.path()), before);
}

// A report that could not be written whole (here: larger than the files
// the run may write) never takes the earlier report's place.
TEST_F(own_files, ReportNotWrittenWholeKeepsTheEarlierOne) {
    for (int i = 0; i < 100; ++i) test::make_file(tmp / ("tree/file" + std::to_string(i) + ".txt"), "x");
    test::make_file(tmp / "report.txt", "the last report\n", "");
    const std::vector<std::string> before = entries(tmp.path());
    args full{"-c", "trap '' XFSZ; ulimit -f 2; exec \"$@\"", "sh", TRALVIK_BINARY, "-out=report.txt", "C:tree"};
    auto r = test::run_program("/bin/sh", full, tmp.path());
    EXPECT_EQ(r.code, 10);
    EXPECT_EQ(r.err, "Error in writing a file\n");
    EXPECT_EQ(test::read_file(tmp / "report.txt"), "the last report\n");
    EXPECT_EQ(entries(tmp.path()), before);
}

// A run that stops early (a wrong statement, a missing root, a limit, a
// saved listing it refuses) leaves the earlier report and fresh listing
// exactly as they were, whether the name is the file or a link to it, and
// no new file beside them. Where there was none, what it wrote stays.
TEST_F(own_files, RunThatStopsEarlyKeepsTheEarlierFiles) {
    for (const char *name : {"s1", "s2", "s3"}) fs::create_directories(tmp / (std::string("tree/") + name));
    fs::create_directories(tmp / "keep");
    test::make_file(tmp / "g.lst", "the last report\n", "");
    test::make_file(tmp / "keep/target.lst", "the last report\n", "");
    test::make_file(tmp / "old.new", "the last fresh listing\n", "");
    ASSERT_EQ(symlink("keep/target.lst", (tmp / "link.lst").c_str()), 0);
    const std::vector<std::string> before = entries(tmp.path()), kept = entries(tmp / "keep");
    const struct {
        args arguments;
        int code;
        std::string err;
    } cases[] = {
        {{"-lfm=+", "-out=NAME", "C:tree"}, 6, "Error in parameter: -lfm=+\n"},
        {{"-out=NAME", "C:nosuch"}, 8, "Cannot read C:NOSUCH\\: No such file or directory\n"},
        {{"-max_sb=1", "-out=NAME", "C:tree"}, 5, "Too many subdirectories\n"},
        {{"-lfn=+", "-in=old.lst", "-out=NAME", "C:tree"}, 6,
         "old.lst is a listing written with -lfn=-: it cannot be compared with -lfn=+\n"},
    };
    for (const char *name : {"g.lst", "link.lst"}) {
        for (const auto &c : cases) {
            args arguments = c.arguments;
            for (std::string &a : arguments)
                if (a == "-out=NAME") a = std::string("-out=") + name;
            const std::string what = name + (" " + arguments[0]);
            auto r = run(arguments, tmp.path());
            EXPECT_EQ(r.code, c.code) << what;
            EXPECT_EQ(r.out, "") << what;
            EXPECT_EQ(r.err, c.err) << what;
            EXPECT_EQ(test::read_file(tmp / "g.lst"), "the last report\n") << what;
            EXPECT_EQ(test::read_file(tmp / "keep/target.lst"), "the last report\n") << what;
            EXPECT_EQ(test::read_file(tmp / "old.new"), "the last fresh listing\n") << what;
            EXPECT_EQ(test::read_file(tmp / "old.lst"), saved) << what;
            EXPECT_EQ(entries(tmp.path()), before) << what;
            EXPECT_EQ(entries(tmp / "keep"), kept) << what;
        }
    }
    // With nothing under the name, the stopped run's output stays there.
    auto r = run({"-out=new.lst", "C:nosuch"}, tmp.path());
    EXPECT_EQ(r.code, 8);
    EXPECT_EQ(test::mask_now(test::read_file(tmp / "new.lst")), "#dir C:NOSUCH\\  <now>\n");
}

// A run stopped by a signal while it writes (held by the page pause, which
// needs a terminal on standard output): the earlier listing and the earlier
// fresh listing are as they were, no half file is under their names, and no
// new file is left beside them.
TEST_F(own_files, InterruptedRunLeavesTheEarlierFilesWhole) {
    if (!test::have_terminal()) GTEST_SKIP() << "no pseudo-terminal for the page pause";
    test::make_file(tmp / "old.new", "the last fresh listing\n", "");
    const std::vector<std::string> before = entries(tmp.path());
    // No core file of the signals that would write one.
    struct rlimit no_core {0, 0}, core;
    ASSERT_EQ(getrlimit(RLIMIT_CORE, &core), 0);
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &no_core), 0);
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXFSZ, SIGXCPU}) {
        for (const args &arguments : {args{"-more=1", "-out=old.lst", "C:tree"}, args{"-more=1", "-in=old.lst", "C:tree"}}) {
            const std::string what = arguments[1] + " signal " + std::to_string(number);
            test::live_run live(arguments, tmp.path(), test::live_output::terminal);
            ASSERT_TRUE(live.wait_for(prompt, 1)) << what;
            live.send(" ");
            ASSERT_TRUE(live.wait_for(prompt, 2)) << what;
            live.signal(number);
            auto r = live.finish();
            EXPECT_EQ(r.code, 128 + number) << what;
            EXPECT_EQ(test::read_file(tmp / "old.lst"), saved) << what;
            EXPECT_EQ(test::read_file(tmp / "old.new"), "the last fresh listing\n") << what;
            EXPECT_EQ(entries(tmp.path()), before) << what;
        }
    }
    setrlimit(RLIMIT_CORE, &core);
    // Run to its end, the new listing takes the old one's place.
    test::make_file(tmp / "tree/d.txt", "x");
    auto r = run({"-out=old.lst", "C:tree"}, tmp.path());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(test::mask_now(test::read_file(tmp / "old.lst")), test::mask_now(saved) + listing_line("D.TXT"));
    EXPECT_EQ(entries(tmp.path()), before);
}

// A report read by a pager or head that stops reading: the run dies of
// SIGPIPE as it would (as find | head does), leaving the earlier fresh
// listing and no new file.
TEST_F(own_files, ReaderThatGoesAwayLeavesNoNewFile) {
    for (int i = 0; i < 1990; ++i) test::make_file(tmp / ("tree/f" + std::to_string(i) + ".txt"), "x");
    test::make_file(tmp / "old.new", "the last fresh listing\n", "");
    const std::vector<std::string> before = entries(tmp.path());
    for (const char *report : {"", "-out=/dev/stdout"}) {
        args full{"-c", "\"$@\" | head -2; exit ${PIPESTATUS[0]}", "bash", TRALVIK_BINARY, "-max_file=2000", "-in=old.lst", "C:tree"};
        if (report[0]) full.insert(full.begin() + 4, report);
        auto r = test::run_program("/bin/bash", full, tmp.path());
        EXPECT_EQ(r.code, 128 + SIGPIPE) << report;
        EXPECT_EQ(test::mask_now(r.out), std::string(separator_line) + "- " + head) << report;
        EXPECT_EQ(r.err, "") << report;
        EXPECT_EQ(test::read_file(tmp / "old.new"), "the last fresh listing\n") << report;
        EXPECT_EQ(test::read_file(tmp / "old.lst"), saved) << report;
        EXPECT_EQ(entries(tmp.path()), before) << report;
    }
}

// Two runs at once against the same saved listing: the second starts while
// the first compares, with the first's fresh listing only partly read. The
// first must go on reading its own fresh listing, whatever the second
// writes meanwhile.
TEST(own_files_at_once, TwoRunsNeverReadEachOthersFreshListing) {
    if (!test::have_terminal()) GTEST_SKIP() << "no pseudo-terminal for the page pause";
    test::temp_dir tmp;
    std::string gone;  // lines of files deleted since: reported first
    for (int i = 0; i < 200; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "z%03d.txt", i);
        test::make_file(tmp / (std::string("tree/") + name), "x");
    }
    auto r = run({"-out=old.lst", "C:tree"}, tmp.path());
    ASSERT_EQ(r.code, 0) << r.err;
    std::string saved = test::read_file(tmp / "old.lst");
    const std::string dir_line = "C:TREE\\\n";
    for (int i = 0; i < 2000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "A%04d.TXT", i);
        gone += listing_line(name);
    }
    saved.insert(saved.find(dir_line) + dir_line.size(), gone);
    test::make_file(tmp / "old.lst", saved, "");
    const std::string head = "#dir C:TREE\\  <now>\n";
    std::string report = std::string(separator_line) + "- " + head + "+ " + head;
    for (size_t at = 0; at < gone.size();) {
        size_t end = gone.find('\n', at) + 1;
        report += "- " + gone.substr(at, end - at);
        at = end;
    }

    // The first run's report is held unread once it has begun: by then it
    // has read the start of its fresh listing, and it cannot read on
    // before the test reads its report.
    test::live_run first({"-in=old.lst", "C:tree"}, tmp.path(), test::live_output::hold);
    ASSERT_TRUE(first.read_output(1));
    // The second run starts its own fresh listing and pauses in it.
    test::live_run second({"-more=1", "-in=old.lst", "-out=second.txt", "C:tree"}, tmp.path(),
                          test::live_output::terminal);
    ASSERT_TRUE(second.wait_for(prompt, 1));
    second.send(" ");
    ASSERT_TRUE(second.wait_for(prompt, 2));
    auto one = first.finish();
    EXPECT_EQ(one.code, 0) << one.err;
    EXPECT_EQ(test::mask_now(one.out), report);
    second.send(std::string(400, ' '));
    auto two = second.finish();
    EXPECT_EQ(two.code, 0) << two.err;
    EXPECT_EQ(test::mask_now(test::read_file(tmp / "second.txt")), report);
}

}  // namespace
