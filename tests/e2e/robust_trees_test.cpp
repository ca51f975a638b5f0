// Odd trees: directories and files that cannot be read, one host file
// under two names, roots that are missing or files, files that become FIFOs
// or devices during the walk, link loops, trees deeper than the path
// buffers, the host's PATH_MAX or the open files allowed, and directories
// fuller than the program's lists.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform.h"
#include "processes.h"
#include "robust_runs.h"
#include "run.h"
#include "terminals.h"
#include "tree_fixtures.h"

namespace {

using namespace robust;
using robust::run;
using test::expect_run;

namespace fs = std::filesystem;

const char timeout_program[] = "/usr/bin/timeout";

// The program under a time limit in `cwd`, as the user nobody when the
// tests run as root (else as the user they run as). Code 120 means the
// rights could not be given up.
test::run_result run_without_rights(const std::string &program, const args &arguments, const std::string &cwd) {
    args timed{"20", program};
    timed.insert(timed.end(), arguments.begin(), arguments.end());
    if (geteuid() != 0) return test::run_program(timeout_program, timed, cwd);
    test::run_result r = test::run_as_nobody(timeout_program, timed, cwd);
    if (r.code == 127 || r.err.find("setpriv") != std::string::npos) r.code = 120;
    return r;
}

std::string repeated(const std::string &piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

TEST(RobustTree, UnreadableDirectoriesAndFiles) {
    test::temp_dir tmp;
    const std::string program = test::public_copy(tmp);
    test::make_file(tmp / "one/locked/z.txt", "z");
    test::make_file(tmp / "one/blind/y.txt", "y");
    test::make_file(tmp / "one/open/o.txt", "o");
    test::make_file(tmp / "one/secret.txt", "s");
    test::make_file(tmp / "two/locked/q.txt", "q");
    test::make_file(tmp / "two/locked/sub/w.txt", "w");
    test::make_file(tmp / "two/secret.txt", "s");
    chmod((tmp / "one/locked").c_str(), 0);
    chmod((tmp / "one/blind").c_str(), 0311);  // names can be used, not listed
    chmod((tmp / "one/secret.txt").c_str(), 0);

    // A directory that cannot be read shows nothing of itself, nor is it
    // taken for empty: what the other side has there was compared with
    // nothing and is not reported as only on that side. A file that cannot
    // be read differs from its namesake. Each is told of on standard
    // error, the walk goes on to the end, and the run does not end as a
    // success.
    auto r = run_without_rights(program, {"-cmp_dif=+", "C:one", "C:two"}, tmp.path());
    if (r.code == 120) GTEST_SKIP() << "cannot give up root's rights";
    const std::string denied = ": Permission denied\n";
    expect_run(r, 8,
               head_0() + sub_0("ONE") + pair("SECRET.TXT", 1, 1) + sub_0("ONE\\OPEN") + only_1("O.TXT") +
                   foot_0(1, 1, 0),
               "Cannot read C:ONE\\SECRET.TXT" + denied + "Cannot read C:ONE\\BLIND\\" + denied +
                   "Cannot read C:ONE\\LOCKED\\" + denied);
    // Only entries inside the roots could not be read: the run did its
    // work, and its report takes the earlier one's place.
    fs::create_directories(tmp / "reports");
    chmod((tmp / "reports").c_str(), 0777);
    test::make_file(tmp / "reports/r.txt", "the last report\n", "");
    ASSERT_EQ(chown((tmp / "reports/r.txt").c_str(), 65534, 65534), 0);
    auto to_file = run_without_rights(program, {"-cmp_dif=+", "-out=reports/r.txt", "C:one", "C:two"}, tmp.path());
    EXPECT_EQ(to_file.code, 8);
    EXPECT_EQ(to_file.err, r.err);
    EXPECT_EQ(test::mask_now(test::read_file(tmp / "reports/r.txt")), test::mask_now(r.out));
    // The same on the other side, and in a listing of the tree, which
    // would otherwise be saved without a word as the whole tree.
    expect_run(run_without_rights(program, {"-cmp_dif=+", "C:two", "C:one"}, tmp.path()), 8,
               head_0("C:TWO", "C:ONE") + sub_0("TWO") + pair("SECRET.TXT", 1, 1) + foot_0(1, 0, 0),
               "Cannot read C:ONE\\SECRET.TXT" + denied + "Cannot read C:ONE\\LOCKED\\" + denied);
    // With long names and directories as entries (the shipped long mode).
    fs::copy_file(TRALVIK_SOURCE_DIR "/tralvik.txt", tmp / "bin/tralvik.txt");
    chmod((tmp / "bin/tralvik.txt").c_str(), 0644);
    expect_run(run_without_rights(program, {"-=long", "C:one", "C:two"}, tmp.path()), 8,
               "only in dir_1  blind/\nonly in dir_1  open/\nonly in dir_1  open/o.txt\n",
               "Cannot read C:one/blind/" + denied + "Cannot read C:one/locked/" + denied);
    expect_run(run_without_rights(program, {"C:one"}, tmp.path()), 8,
               "#dir C:ONE\\  <now>\n\nC:ONE\\\n" + listing_line("ONE", "SECRET.TXT") + "\nC:ONE\\OPEN\\\n" +
                   listing_line("ONE\\OPEN", "O.TXT"),
               "Cannot read C:ONE\\BLIND\\" + denied + "Cannot read C:ONE\\LOCKED\\" + denied);
    // A script file and a report that cannot be opened.
    test::make_file(tmp / "mine.txt", "#tralvik\n#begin\n");
    chmod((tmp / "mine.txt").c_str(), 0);
    expect_run(run_without_rights(program, {"-in=mine.txt", "C:one", "C:two"}, tmp.path()), 8, "",
               "Cannot open mine.txt: Permission denied\n");
    // The working directory is root's: nobody cannot write there.
    if (geteuid() == 0)
        expect_run(run_without_rights(program, {"-out=report.txt", "C:one", "C:two"}, tmp.path()), 8, "",
                   "Cannot open report.txt: Permission denied\n");
}

// A pair whose two sides are one host file (hard links, two paths through
// links to one directory) is equal without being read: here it could not
// be read at all (run as nobody, the file closed to all), on one thread or
// many.
TEST(RobustTree, OneHostFileUnderBothNamesIsNotRead) {
    test::temp_dir tmp;
    const std::string program = test::public_copy(tmp);
    test::make_file(tmp / "one/a.txt", "a");
    test::make_file(tmp / "common/g.txt", "g");
    fs::create_directories(tmp / "two");
    ASSERT_EQ(link((tmp / "one/a.txt").c_str(), (tmp / "two/a.txt").c_str()), 0);
    ASSERT_EQ(symlink("../common", (tmp / "one/d").c_str()), 0);
    ASSERT_EQ(symlink("../common", (tmp / "two/d").c_str()), 0);
    for (const char *name : {"one/a.txt", "common/g.txt"}) chmod((tmp / name).c_str(), 0);
    for (const char *threads : {"-threads=1", "-threads=4"}) {
        auto r = run_without_rights(program, {threads, "-cmp_dif=+", "C:one", "C:two"}, tmp.path());
        if (r.code == 120) GTEST_SKIP() << "cannot give up root's rights";
        expect_run(r, 0, head_0() + foot_0(0, 0, 0));
    }
}

// A tree that is not there is not an empty tree: a mistyped dir_1, the
// listing of a tree that does not exist, a root that is a file. Only a
// dir_2 that does not exist yet keeps its meaning: everything is only in
// dir_1 (a copy that has still to be made).
TEST(RobustTree, MissingAndWrongRoots) {
    test::temp_dir tmp;
    test::make_file(tmp / "one/a.txt", "a");
    test::make_file(tmp / "file.txt", "f");
    const std::string missing = ": No such file or directory\n", not_dir = ": Not a directory\n";
    const struct {
        args arguments;
        int code;
        std::string out, err;
    } cases[] = {
        {{"C:typo1", "C:typo2"}, 8, head_0("C:TYPO1", "C:TYPO2") + foot_0(0, 0, 0), "Cannot read C:TYPO1\\" + missing},
        {{"C:typo1", "C:one"}, 8, head_0("C:TYPO1", "C:ONE") + sub_0("TYPO1") + only_2("A.TXT") + foot_0(0, 0, 1),
         "Cannot read C:TYPO1\\" + missing},
        {{"C:nosuch"}, 8, "#dir C:NOSUCH\\  <now>\n", "Cannot read C:NOSUCH\\" + missing},
        {{"C:nosuch\\deeper"}, 8, "#dir C:NOSUCH\\DEEPER\\  <now>\n", "Cannot read C:NOSUCH\\DEEPER\\" + missing},
        {{"C:file.txt", "C:one"}, 8, head_0("C:FILE.TXT", "C:ONE") + sub_0("FILE.TXT") + only_2("A.TXT") + foot_0(0, 0, 1),
         "Cannot read C:FILE.TXT\\" + not_dir},
        {{"C:file.txt"}, 8, "#dir C:FILE.TXT\\  <now>\n", "Cannot read C:FILE.TXT\\" + not_dir},
        {{"C:one", "C:file.txt"}, 8, head_0("C:ONE", "C:FILE.TXT") + sub_0("ONE") + only_1("A.TXT") + foot_0(0, 1, 0),
         "Cannot read C:FILE.TXT\\" + not_dir},
        {{"C:one", "C:backup"}, 0, head_0("C:ONE", "C:BACKUP") + sub_0("ONE") + only_1("A.TXT") + foot_0(0, 1, 0), ""},
    };
    for (const auto &c : cases) {
        auto r = run(c.arguments, tmp.path());
        EXPECT_EQ(r.code, c.code) << c.arguments[0];
        EXPECT_EQ(test::mask_now(r.out), c.out) << c.arguments[0];
        EXPECT_EQ(r.err, c.err) << c.arguments[0];
    }
    // A listing of a tree that is not there is saved as it is, but the
    // run says so.
    expect_run(run({"-out=gone.lst", "C:nosuch"}, tmp.path()), 8, "", "Cannot read C:NOSUCH\\" + missing);
    EXPECT_EQ(test::mask_now(test::read_file(tmp / "gone.lst")), "#dir C:NOSUCH\\  <now>\n");
}

// The prompt of the page pause on standard error, with the line break that
// follows the key.
const char prompt[] = "--- more (ESC for Quit)---";
std::string without_prompts(std::string err) {
    const std::string piece = std::string(prompt) + "\n";
    for (size_t at; (at = err.find(piece)) != std::string::npos;) err.erase(at, piece.size());
    return err;
}

// A file of the tree that becomes a FIFO or a device after its directory
// was read (a tree that changes during the run) is not a file to compare:
// it counts as different and is told of, the run neither blocks in the open
// nor reads without end. The page pause holds the run after the directory
// was scanned and before the pair is compared.
TEST(RobustTree, FileSwappedForAFifoOrDeviceDuringTheWalk) {
    if (!test::have_terminal()) GTEST_SKIP() << "no pseudo-terminal for the page pause";
    const struct {
        std::vector<std::string> swapped;  // the files made into something else
        bool fifo;                         // else links to /dev/zero
        std::string err;
    } cases[] = {
        {{"two/z.txt"}, true, "Cannot read C:TWO\\Z.TXT: Not a regular file\n"},
        {{"one/z.txt"}, true, "Cannot read C:ONE\\Z.TXT: Not a regular file\n"},
        {{"one/z.txt"}, false, "Cannot read C:ONE\\Z.TXT: Not a regular file\n"},
        // Two endless devices would read as equal for ever.
        {{"one/z.txt", "two/z.txt"}, false, "Cannot read C:ONE\\Z.TXT: Not a regular file\n"},
    };
    for (const auto &c : cases) {
        const std::string what = c.swapped[0] + (c.fifo ? " fifo" : " device");
        test::temp_dir tmp;
        test::make_file(tmp / "one/a.txt", "a");
        test::make_file(tmp / "one/z.txt", "z");
        test::make_file(tmp / "two/z.txt", "z");
        // The pause needs a terminal on standard output; the report goes
        // to a file.
        test::live_run live({"-more=1", "-cmp_dif=+", "-out=report.txt", "C:one", "C:two"}, tmp.path(),
                            test::live_output::terminal);
        // The second line is the empty line before the directory's name:
        // both sides have been read by then.
        ASSERT_TRUE(live.wait_for(prompt, 1)) << what;
        live.send(" ");
        ASSERT_TRUE(live.wait_for(prompt, 2)) << what;
        for (const std::string &file : c.swapped) {
            ASSERT_EQ(unlink((tmp / file).c_str()), 0);
            if (c.fifo)
                ASSERT_EQ(mkfifo((tmp / file).c_str(), 0644), 0);
            else
                ASSERT_EQ(symlink("/dev/zero", (tmp / file).c_str()), 0);
        }
        // A writer waits for the FIFO to be opened: it is looked at, never
        // opened, so only the test's own open below lets the writer go.
        const std::string fifo = tmp / c.swapped[0];
        std::atomic<bool> releasing{false}, opened_first{false};
        std::thread writer;
        if (c.fifo)
            writer = std::thread([&] {
                int fd = open(fifo.c_str(), O_WRONLY);
                opened_first = !releasing.load();
                if (fd >= 0) close(fd);
            });
        live.send(std::string(20, ' '));
        auto r = live.finish();
        if (c.fifo) {
            releasing = true;
            int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
            writer.join();
            if (fd >= 0) close(fd);
            EXPECT_FALSE(opened_first) << what << ": the program opened the FIFO";
        }
        EXPECT_EQ(r.code, 8) << what;
        EXPECT_EQ(r.out, "") << what;
        EXPECT_EQ(test::mask_now(test::read_file(tmp / "report.txt")),
                  head_0() + sub_0("ONE") + only_1("A.TXT") + pair("Z.TXT", 1, 1) + foot_0(1, 1, 0))
            << what;
        EXPECT_EQ(without_prompts(r.err), c.err) << what;
    }
}

TEST(RobustTree, LinksAndFifosNeverStopTheWalk) {
    test::temp_dir tmp;
    test::make_file(tmp / "one/a/x.txt", "x");
    test::make_file(tmp / "one/b/y.txt", "y");
    test::make_file(tmp / "one/sub/s.txt", "s");
    test::make_file(tmp / "two/dangle", "d");
    test::make_file(tmp / "two/fifo", "f");
    ASSERT_EQ(symlink("..", (tmp / "one/sub/up").c_str()), 0);       // the parent: a loop
    ASSERT_EQ(symlink("../one", (tmp / "one/self").c_str()), 0);     // the root itself
    ASSERT_EQ(symlink("../b", (tmp / "one/a/tob").c_str()), 0);      // a and b lead into each other
    ASSERT_EQ(symlink("../a", (tmp / "one/b/toa").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (tmp / "one/dangle").c_str()), 0);  // dangling
    ASSERT_EQ(symlink("dangle", (tmp / "one/chain").c_str()), 0);    // dangling through a link
    ASSERT_EQ(mkfifo((tmp / "one/fifo").c_str(), 0644), 0);          // nobody writes to it
    ASSERT_EQ(symlink("fifo", (tmp / "one/tofifo").c_str()), 0);
    ASSERT_EQ(mkfifo((tmp / "two/pipe").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo((tmp / "one/both").c_str(), 0644), 0);  // a FIFO on each side
    ASSERT_EQ(mkfifo((tmp / "two/both").c_str(), 0644), 0);
    ASSERT_EQ(symlink("pipe", (tmp / "two/topipe").c_str()), 0);

    // Each loop is walked until it meets a directory of its own path, the
    // FIFOs and dangling links are never listed, let alone opened.
    const std::string report = head_0() + sub_0("ONE") + only_2("DANGLE") + only_2("FIFO") +
                               sub_0("ONE\\A") + only_1("X.TXT") + sub_0("ONE\\A\\TOB") + only_1("Y.TXT") +
                               sub_0("ONE\\B") + only_1("Y.TXT") + sub_0("ONE\\B\\TOA") + only_1("X.TXT") +
                               sub_0("ONE\\SUB") + only_1("S.TXT") + foot_0(0, 5, 2);
    expect_run(run({"C:one", "C:two"}, tmp.path()), 0, report);
    expect_run(run({"-cmp_dif=+", "C:one", "C:two"}, tmp.path()), 0, report);
    // The same in a listing, and a reference time stamp that names the
    // FIFO is not found.
    expect_run(run({"C:one"}, tmp.path()), 0,
               "#dir C:ONE\\  <now>\n\nC:ONE\\A\\\n" + listing_line("ONE\\A", "X.TXT") + "\nC:ONE\\A\\TOB\\\n" +
                   listing_line("ONE\\A\\TOB", "Y.TXT") + "\nC:ONE\\B\\\n" + listing_line("ONE\\B", "Y.TXT") +
                   "\nC:ONE\\B\\TOA\\\n" + listing_line("ONE\\B\\TOA", "X.TXT") + "\nC:ONE\\SUB\\\n" +
                   listing_line("ONE\\SUB", "S.TXT"));
    expect_run(run({"-org_file=one/fifo", "C:one", "C:two"}, tmp.path()), 8, "", "Cannot open one/fifo: No such file or directory\n");
}

TEST(RobustTree, DeepTreeAndTooLongPath) {
    test::temp_dir tmp;
    // 60 levels of one-letter names fit the path buffers.
    const std::string deep = repeated("/d", 60);
    test::make_file(tmp / "one" + deep + "/f.txt", "f");
    test::make_file(tmp / "two" + deep + "/f.txt", "ff");
    expect_run(run({"C:one", "C:two"}, tmp.path()), 0,
               head_0() + sub_0("ONE" + repeated("\\D", 60)) + pair("F.TXT", 1, 2) + foot_0(1, 0, 0));

    // The search pattern of a directory, "C:ONE\...\*.*", holds at most 259
    // characters: below C:FIT\, 27 levels of eight letters and one of six
    // fit exactly.
    const std::string levels = repeated("/abcdefgh", 27), shown = repeated("\\ABCDEFGH", 27);
    test::make_file(tmp / "fit" + levels + "/abcdef/f.txt", "f");
    test::make_dir(tmp / "two");
    expect_run(run({"C:fit", "C:two"}, tmp.path()), 0,
               head_0("C:FIT") + sub_0("FIT" + shown + "\\ABCDEF") + only_1("F.TXT") + foot_0(0, 1, 0));
    test::make_file(tmp / "too" + levels + "/abcdefg/f.txt", "f");
    expect_run(run({"C:too", "C:two"}, tmp.path()), 5, head_0("C:TOO"),
               "Path too long: C:TOO" + shown + "\\ABCDEFG\n");
}

// A chain of directories with names of 250 bytes, each with one file: the
// host path of the deeper levels is longer than PATH_MAX (4096), while
// their 8.3 paths are short.
struct long_host_chain {
    static constexpr int levels = 20;
    const std::string name = std::string(250, 'n');
    std::string root;
    // Every file holds "x", the deepest one `last`.
    explicit long_host_chain(const std::string &at, const char *last = "x") : root(at) {
        fs::create_directories(root);
        int dir = open(root.c_str(), O_RDONLY | O_DIRECTORY);
        for (int i = 1; i <= levels && dir >= 0; ++i) {
            mkdirat(dir, name.c_str(), 0755);
            int next = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY);
            close(dir);
            dir = next;
            char file[24];
            snprintf(file, sizeof file, "f%02d.txt", i);
            int f = openat(dir, file, O_WRONLY | O_CREAT, 0644);
            if (f >= 0 && write(f, i == levels ? last : "x", 1) == 1) close(f);
        }
        if (dir >= 0) close(dir);
    }
    // Removed bottom up, since no path names the deep levels.
    ~long_host_chain() {
        std::vector<int> dirs{open(root.c_str(), O_RDONLY | O_DIRECTORY)};
        for (int i = 1; i <= levels && dirs.back() >= 0; ++i)
            dirs.push_back(openat(dirs.back(), name.c_str(), O_RDONLY | O_DIRECTORY));
        for (int i = static_cast<int>(dirs.size()) - 1; i >= 1; --i) {
            char file[24];
            snprintf(file, sizeof file, "f%02d.txt", i);
            if (dirs[i] >= 0) unlinkat(dirs[i], file, 0);
            if (dirs[i] >= 0) close(dirs[i]);
            if (dirs[i - 1] >= 0) unlinkat(dirs[i - 1], name.c_str(), AT_REMOVEDIR);
        }
        if (dirs[0] >= 0) close(dirs[0]);
    }
};

// The levels whose host path is longer than 4096 bytes are listed, read
// and compared like the others: nothing on the way needs a whole host path.
TEST(RobustTree, HostPathLongerThanPathMax) {
    test::temp_dir tmp;
    long_host_chain one(tmp / "one"), two(tmp / "two", "y");
    const std::string level = dos_names({one.name})[0];
    std::string dir = "ONE", listing = "#dir C:ONE\\  <now>\n";
    for (int i = 1; i <= long_host_chain::levels; ++i) {
        char file[24];
        snprintf(file, sizeof file, "F%02d.TXT", i);
        dir += "\\" + level;
        listing += "\nC:" + dir + "\\\n  " + dir + "\\" + padded(file) + " \t<now> " + size_field(1) + "\n";
    }
    expect_run(run({"C:one"}, tmp.path()), 0, listing);
    // Only the contents of the deepest file differ.
    expect_run(run({"-cmp_time=-", "-cmp_dif=+", "C:one", "C:two"}, tmp.path()), 0,
               head_0() + sub_0(dir) + " 1: " + padded("F20.TXT") + " <now> " + size_field(1) + "\n 2:" +
                   std::string(15, ' ') + "<now> " + size_field(1) + "\n" + foot_0(1, 0, 0));
    // And the listing reads back as the same tree.
    ASSERT_EQ(run({"-out=old.lst", "C:one"}, tmp.path()).code, 0);
    const std::string head = "#dir C:ONE\\  <now>\n";
    expect_run(run({"-in=old.lst", "C:one"}, tmp.path()), 64, std::string(separator_line) + "- " + head + "+ " + head);
}

// Every directory on the walk's path is held open: where the host allows
// too few open files for a tree that deep, the run ends with a message
// instead of showing the rest of the tree as empty.
TEST(RobustTree, TreeDeeperThanTheOpenFilesAllowed) {
    test::temp_dir tmp;
    const std::string deep = repeated("/a", 120);
    test::make_file(tmp / "one" + deep + "/f.txt", "f");
    test::make_file(tmp / "two" + deep + "/f.txt", "ff");
    for (const char *limit : {"ulimit -n 64", "ulimit -n 30"}) {
        auto r = test::run_limited(limit, {"C:one", "C:two"}, tmp.path());
        EXPECT_EQ(r.code, 5) << limit;
        EXPECT_EQ(test::mask_now(r.out), head_0()) << limit;
        // The directory it could not open, on either side, and the cause
        // by its name: not a path that is too long.
        EXPECT_EQ(r.err.rfind("Too many open files: C:", 0), 0u) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - 6), "\\A\\A\\\n") << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    // With the usual limit the same tree is compared to its end.
    expect_run(run({"C:one", "C:two"}, tmp.path()), 0,
               head_0() + sub_0("ONE" + repeated("\\A", 120)) + pair("F.TXT", 1, 2) + foot_0(1, 0, 0));
}

// The walk holds open the directories of its path and gives back those of
// each subtree it has finished: what a run needs grows with the depth of
// the tree, not with its width. Fifty siblings three deep run where diff
// -rq runs them; two sibling chains, each a quarter of the limit deep, run
// as one chain alone does.
TEST(RobustTree, OpenFilesGrowWithDepthNotWidth) {
    test::temp_dir tmp;
    for (int i = 0; i < 50; ++i) test::make_file(tmp / ("wide/s" + std::to_string(i) + "/a/b/f.txt"), "f");
    const std::string deep = repeated("/d", 100);
    test::make_file(tmp / "sib/A" + deep + "/f.txt", "f");
    test::make_file(tmp / "sib/B" + deep + "/f.txt", "f");
    for (const char *tree : {"wide", "sib"}) fs::copy(tmp / tree, tmp / (std::string(tree) + "2"), fs::copy_options::recursive);
    const struct {
        std::string limit;
        args arguments;
    } cases[] = {
        {"ulimit -n 16", {"C:wide", "C:wide2"}},
        {"ulimit -n 16", {"-lfn=+", "-threads=1", "C:wide", "C:wide2"}},
        {"ulimit -n 300", {"-lfn=+", "C:sib", "C:sib2"}},
        {"ulimit -n 300", {"-lfn=+", "-cmp_dif=+", "-threads=1", "C:sib", "C:sib2"}},
    };
    for (const auto &c : cases) {
        const std::string what = c.limit + " " + c.arguments.back();
        const auto whole = run(c.arguments, tmp.path());
        ASSERT_EQ(whole.code, 0) << what << whole.err;
        auto r = test::run_limited(c.limit, c.arguments, tmp.path());
        EXPECT_EQ(r.code, 0) << what;
        EXPECT_EQ(r.err, "") << what;
        EXPECT_EQ(test::mask_now(r.out), test::mask_now(whole.out)) << what;
    }
}

TEST(RobustTree, FullDirectories) {
    test::temp_dir tmp;
    test::make_dir(tmp / "two");
    auto touch = [&](int first, int last) {
        for (int i = first; i <= last; ++i) {
            int f = open((tmp / "one/f" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT, 0644);
            ASSERT_GE(f, 0);
            close(f);
        }
    };
    test::make_dir(tmp / "one");
    const args counting{"-head_script=", "-sub_script=", "-script=^v1", "-foot_script=^x1"};
    auto with = [&](args front) {
        front.insert(front.end(), counting.begin(), counting.end());
        front.insert(front.end(), {"C:one", "C:two"});
        return front;
    };

    // 2977 entries, "." and ".." among them, fill the largest list exactly.
    touch(1, 2975);
    expect_run(run(with({"-max_file=2977"}), tmp.path()), 0, "2975");
    touch(2976, 2976);
    expect_run(run(with({"-max_file=2977"}), tmp.path()), 5, "", "Too many files in C:ONE\\\n");
    // Without directories "." and ".." are not read.
    expect_run(run(with({"-max_file=2977", "-chk_sb=-"}), tmp.path()), 0, "2976");
    touch(2977, 2978);
    // 2978 files with the default limits, on either side.
    expect_run(run({"C:one", "C:two"}, tmp.path()), 5, head_0(), "Too many files in C:ONE\\\n");
    expect_run(run({"C:two", "C:one"}, tmp.path()), 5, head_0("C:TWO", "C:ONE"), "Too many files in C:ONE\\\n");
    expect_run(run(with({"-max_file=2978"}), tmp.path()), 5, "", "Bad maxfile number");

    // A wide tree: the pending subdirectories reach their limit of 300.
    for (int i = 1; i <= 299; ++i) test::make_dir(tmp / "wide/d" + std::to_string(i));
    expect_run(run({"-m=#2", "C:wide", "C:two"}, tmp.path()), 0, "# C:WIDE\\ - C:TWO\\  <now>\n\n0 files exist only in dir_1\n");
    test::make_dir(tmp / "wide/d300");
    expect_run(run({"-m=#2", "C:wide", "C:two"}, tmp.path()), 5, "# C:WIDE\\ - C:TWO\\  <now>\n",
               "Too many subdirectories\n");
}

}  // namespace
