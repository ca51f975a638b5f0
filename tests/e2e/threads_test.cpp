// Reading ahead on threads changes nothing a run shows: the same report,
// the same messages and the same exit code as the run on one thread, on
// trees with every kind of entry the walk meets; and a tree that changes
// while the threads read it never crashes the run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "processes.h"
#include "same_on_threads.h"
#include "tree_fixtures.h"

namespace fs = std::filesystem;

namespace {

using args = std::vector<std::string>;

// Two trees with what makes the walk and the pairing work: many
// directories (so that the threads start), nesting, directories on one side
// only, names that differ in case only, long names that get mangled 8.3
// names, hidden entries, links (one a loop), a FIFO, a dangling link,
// files that differ in time, in size, or only in contents, big and small.
void make_trees(const test::temp_dir &tmp) {
    for (int d = 0; d < 12; ++d) {
        const std::string dir = "D" + std::to_string(d);
        for (int f = 0; f < 6; ++f) {
            const std::string name = "/" + dir + "/SUB" + std::to_string(f % 3) + "/F" + std::to_string(f) + ".TXT";
            const std::string text(static_cast<size_t>(100 * f + d), static_cast<char>('a' + f));
            test::make_file(tmp / "one" + name, text);
            if ((d + f) % 5 == 0) continue;  // only in dir_1
            std::string other = text;
            if ((d + f) % 7 == 0 && !other.empty()) other.back() = 'z';  // same size, other contents
            if ((d + f) % 11 == 0) other += "+";                         // other size
            test::make_file(tmp / "two" + name, other, (d + f) % 13 == 0 ? "2021-05-06 07:08:10" : "2020-01-02 03:04:06");
        }
        test::make_file(tmp / "two/" + dir + "/NEW.TXT", "new");
    }
    test::make_file(tmp / "one/ONLY1/DEEP/A.TXT", "a");
    test::make_file(tmp / "two/ONLY2/B.TXT", "b");
    test::make_file(tmp / "one/Case/readme.txt", "r");
    test::make_file(tmp / "two/CASE/README.TXT", "R");
    test::make_file(tmp / "one/a very long directory name/some long file name.text", "long");
    test::make_file(tmp / "two/a very long directory name/some long file name.text", "lonG");
    test::make_file(tmp / "one/.hidden/H.TXT", "h");
    test::make_file(tmp / "one/D1/.dot", "h");
    const std::string big(300000, 'q');
    test::make_file(tmp / "one/BIG/LARGE.BIN", big);
    test::make_file(tmp / "two/BIG/LARGE.BIN", big.substr(1) + "x");
    test::make_file(tmp / "one/BIG/SAME.BIN", big);
    test::make_file(tmp / "two/BIG/SAME.BIN", big);
    ASSERT_EQ(symlink("..", (tmp / "one/D2/UP").c_str()), 0);
    ASSERT_EQ(symlink("../D4", (tmp / "one/D3/TOD4").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (tmp / "one/D5/DANGLE").c_str()), 0);
    ASSERT_EQ(mkfifo((tmp / "one/D6/FIFO").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo((tmp / "two/D6/FIFO").c_str(), 0644), 0);
}

test::run_result run(const args &arguments, const std::string &cwd, const std::string &threads) {
    args full;
    if (!threads.empty()) full.push_back("-threads=" + threads);
    full.insert(full.end(), arguments.begin(), arguments.end());
    test::run_result r = test::run_timed(full, cwd);
    r.out = test::mask_now(r.out);
    return r;
}

TEST(Threads, EveryRunIsTheSameOnOneThreadAndOnMany) {
    test::temp_dir tmp;
    make_trees(tmp);
    test::make_file(tmp / "stamp", "s", "2020-06-01 00:00:00");
    const std::vector<args> cases = {
        {"C:one", "C:two"},
        {"-cmp_dif=+", "C:one", "C:two"},
        {"-cmp_time=-", "-cmp_dif=+", "C:one", "C:two"},
        {"-cmp_time=-", "-cmp_size=-", "-cmp_dif=+", "-flg_same=+", "C:one", "C:two"},
        {"-m=#2", "C:one", "C:two"},
        {"-m=#3", "C:one", "C:two"},
        {"-=short", "C:one", "C:two"},
        {"-=sizes", "-cmp_dif=+", "C:one", "C:two"},
        {"-skp_dir=SUB1", "-skp_file=F2.TXT", "-cmp_dif=+", "C:one", "C:two"},
        {"-def_file=*.BIN", "-cmp_dif=+", "C:one", "C:two"},
        {"-chk_sb=-", "-cmp_dif=+", "C:one", "C:two"},
        {"-flg_sb=+", "-chk_1=-", "-chk_2=-", "C:one", "C:two"},
        {"-org_file=stamp", "C:one", "C:two"},
        {"-org_file=stamp", "-flg_new=+", "-cmp_dif=+", "C:one", "C:two"},
        {"-org_file=stamp", "-flg_old=+", "-cmp_time=-", "-cmp_dif=+", "C:one", "C:two"},
        {"-lfn=+", "-cmp_dif=+", "C:one", "C:two"},
        {"-lfn=+", "-cmp_time=-", "-cmp_dif=+", "-def_file=*.text", "C:one", "C:two"},
        {"C:one"},
        {"C:one", "C:one"},           // a tree with itself
        {"C:one", "C:one/D1"},        // with one of its own subtrees
        {"C:two", "C:one"},
        {"C:one", "C:nowhere"},
        {"-max_file=5", "C:one", "C:two"},  // ends the run part way
        {"-max_sb=3", "C:one", "C:two"},
        // Digests: a listing, a two-tree comparison by digest, both sides
        // printed.
        {"-digest=xxh128", "C:one"},
        {"-digest=sha256", "-lfn=+", "C:one"},
        {"-digest=xxh128", "-lfn=+", "-dirs=+", "C:one"},
        {"-digest=xxh128", "-skp_dir=SUB1", "-skp_file=F2.TXT", "C:one"},
        {"-digest=xxh128", "-cmp_time=-", "-cmp_dif=+", "C:one", "C:two"},
        {"-digest=sha256", "-flg_same=+", "-script=^h1 ^h2 ^f^r", "C:one", "C:two"},
    };
    e2e::expect_same_on_one_thread_and_many(
        cases, [&](const args &arguments) { return test::run_timed(arguments, tmp.path()); });
}

// What a run on one thread reports of a directory it cannot read, the
// threads report too, and where the walk comes to it.
TEST(Threads, UnreadableDirectoriesAsOnOneThread) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give up its rights";
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv";
    test::temp_dir tmp;
    make_trees(tmp);
    chmod((tmp / "one/D3/SUB1").c_str(), 0);
    chmod((tmp / "two/D7").c_str(), 0311);
    chmod((tmp / "one/D8/SUB0/F0.TXT").c_str(), 0);
    const std::string program = test::public_copy(tmp);
    auto as_nobody = [&](const std::string &threads) {
        test::run_result r =
            test::run_as_nobody(program, {"-threads=" + threads, "-cmp_dif=+", "C:one", "C:two"}, tmp.path());
        r.out = test::mask_now(r.out);
        return r;
    };
    const test::run_result one = as_nobody("1");
    ASSERT_NE(one.out.find("\\D3\\"), std::string::npos) << one.out << one.err;
    for (const char *threads : {"4", "0"}) {
        const test::run_result many = as_nobody(threads);
        EXPECT_EQ(many.code, one.code) << threads;
        EXPECT_EQ(many.out, one.out) << threads;
        EXPECT_EQ(many.err, one.err) << threads;
    }
}

// A file that cannot be read gets "-" for its digest and is told of, and
// the run is no success, on one thread and on many alike.
TEST(Threads, AnUnreadableFileInADigestListing) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give up its rights";
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv";
    test::temp_dir tmp;
    for (int d = 0; d < 6; ++d)
        for (const char *name : {"/A.TXT", "/B.TXT"}) test::make_file(tmp / "t/D" + std::to_string(d) + name, "abc");
    chmod((tmp / "t/D2/B.TXT").c_str(), 0);
    const std::string program = test::public_copy(tmp);
    const std::string line = "  T\\D2\\B.TXT         \t2020-01-02  03:04:06        3 ";
    for (const char *threads : {"1", "4", "0"}) {
        test::run_result r = test::run_as_nobody(program, {"-threads=" + std::string(threads), "-digest=xxh128", "C:t"},
                                                 tmp.path());
        EXPECT_NE(r.out.find(line + "-\n"), std::string::npos) << threads << "\n" << r.out;
        EXPECT_NE(r.out.find("  T\\D2\\A.TXT         \t2020-01-02  03:04:06        3 06b05ab6733a618578af5f94892f3950\n"),
                  std::string::npos)
            << threads;
        EXPECT_EQ(r.err, "Cannot read C:T\\D2\\B.TXT: Permission denied\n") << threads;
        EXPECT_EQ(r.code, 8) << threads;
    }
}

// Where the host allows few open files, the threads hold no more of them
// than leaves the walk what it needs, and give back what they hold where
// the walk runs short: a run tells of no file it could not open that the
// run on one thread opens, and a tree too deep for the limit ends where it
// ends on one thread.
TEST(Threads, FewOpenFilesAsOnOneThread) {
    test::temp_dir tmp;
    // Deep chains, each directory held open all the way down...
    for (int c = 0; c < 3; ++c) {
        std::string path = "/C" + std::to_string(c);
        for (int level = 0; level < 110; ++level) {
            path += "/D";
            for (int f = 0; f < 2; ++f) {
                const std::string name = path + "/F" + std::to_string(f) + ".TXT";
                const std::string text(static_cast<size_t>(level + f + 1), 'x');
                test::make_file(tmp / "one" + name, text);
                test::make_file(tmp / "two" + name, f == 1 && level % 7 == 0 ? text + "!" : text);
            }
        }
    }
    // ...and nested ones, so that the threads run well ahead of the walk.
    for (int d = 0; d < 400; ++d)
        for (int f = 0; f < 10; ++f) {
            const std::string name = "/D" + std::to_string(d / 20) + "/S" + std::to_string(d % 20) + "/F" +
                                     std::to_string(f) + ".TXT";
            const std::string text(static_cast<size_t>(10 + f), static_cast<char>('a' + d % 26));
            test::make_file(tmp / "one" + name, text);
            test::make_file(tmp / "two" + name, f == d % 10 ? text.substr(1) + "!" : text);
        }
    auto limited = [&](const char *limit, const char *threads) {
        test::run_result r =
            test::run_limited(std::string("ulimit -n ") + limit,
                              {std::string("-threads=") + threads, "-cmp_time=-", "-cmp_dif=+", "C:one", "C:two"},
                              tmp.path());
        r.out = test::mask_now(r.out);
        return r;
    };
    // Below 300 the deep chains are out of reach even on one thread.
    for (const char *limit : {"64", "256", "320", "400", "600"}) {
        const test::run_result one = limited(limit, "1");
        if (std::string(limit) == "600") {
            EXPECT_EQ(one.code, 0) << limit << one.err;
            EXPECT_EQ(one.err, "") << limit;
        }
        for (const char *threads : {"8", "0"}) {
            const test::run_result many = limited(limit, threads);
            EXPECT_EQ(many.code, one.code) << limit << " threads " << threads;
            EXPECT_EQ(many.out, one.out) << limit << " threads " << threads;
            EXPECT_EQ(many.err, one.err) << limit << " threads " << threads;
        }
    }
}

// A run that ends part way stops its threads at once, even one in the
// middle of a pair far too big to finish meanwhile: the threads read the
// huge pair's directory ahead while the walk meets too many files in the
// one before it.
TEST(Threads, RunThatEndsStopsItsThreadsAtOnce) {
    test::temp_dir tmp;
    for (const char *side : {"one", "two"}) {
        for (int f = 0; f < 3000; ++f) test::make_file(tmp / side + "/A/F" + std::to_string(f) + ".TXT", "");
        for (const char *dir : {"/B", "/C", "/D"}) test::make_dir(tmp / side + dir);
        // Sparse: nothing on the disk, but every byte to be read.
        test::make_file(tmp / side + "/Z/HUGE.BIN", "");
        fs::resize_file(tmp / side + "/Z/HUGE.BIN", uintmax_t{64} << 30);
    }
    for (const char *threads : {"", "-threads=2", "-threads=4", "-threads=8", "-threads=1"}) {
        SCOPED_TRACE(threads);
        args c{"-cmp_dif=+", "-max_file=2000", "C:one", "C:two"};
        if (*threads) c.insert(c.begin(), threads);
        test::run_result r = test::run_timed(c, tmp.path(), "5");
        test::expect_run(r, 5, "# C:ONE\\ <-> C:TWO\\  <now>\n", "Too many files in C:ONE\\A\\\n");
    }
}

// A directory of very many subdirectories costs memory by their names,
// not by the longest path each could have: under 16 MiB for 10,000
// waiting at once, on one thread and on many, with the same report.
TEST(Threads, ManyWaitingSubdirectoriesTakeLittleMemory) {
    test::temp_dir tmp;
    for (const char *side : {"one", "two"})
        for (int d = 0; d < 10000; ++d) fs::create_directories(tmp / side + "/WIDE/D" + std::to_string(d));
    test::make_file(tmp / "one/WIDE/D7/F.TXT", "x");
    const args c{"-lfn=+", "C:one", "C:two"};
    const test::run_result one = run(c, tmp.path(), "1");
    EXPECT_EQ(one.code, 0) << one.err;
    EXPECT_EQ(one.err, "");
    EXPECT_NE(one.out.find("F.TXT"), std::string::npos);
    for (const char *threads : {"1", "4", ""}) {
        SCOPED_TRACE(threads);
        const test::run_result r = run(c, tmp.path(), threads);
        EXPECT_EQ(r.code, one.code);
        EXPECT_EQ(r.out, one.out);
        EXPECT_EQ(r.err, one.err);
        if (!test::sanitized) {
            EXPECT_LT(r.peak_kb, 16 * 1024);
        }
    }
}

// Files and directories come and go while the threads read: every run
// ends on its own, with a report, however much of the change it saw.
TEST(Threads, TreeChangingDuringTheRun) {
    test::temp_dir tmp;
    make_trees(tmp);
    std::atomic<bool> stop{false};
    std::thread changer([&] {
        for (unsigned k = 0; !stop.load(); ++k) {
            const std::string dir = tmp / ("one/D" + std::to_string(k % 12) + "/CHURN");
            const std::string other = tmp / ("two/D" + std::to_string((k + 5) % 12) + "/SUB1/F1.TXT");
            std::error_code ignored;
            if (k % 2 == 0) {
                fs::create_directories(dir + "/X", ignored);
                test::make_file(dir + "/X/F.TXT", std::string(k % 5000, 'c'));
                fs::remove(other, ignored);
            } else {
                fs::remove_all(dir, ignored);
                test::make_file(other, std::string(k % 700, 'd'));
            }
            fs::rename(tmp / "one/D9", tmp / "one/D9X", ignored);
            fs::rename(tmp / "one/D9X", tmp / "one/D9", ignored);
        }
    });
    for (int round = 0; round < 12; ++round) {
        const args c = round % 3 == 0 ? args{"C:one"} : round % 3 == 1 ? args{"C:one", "C:two"}
                                                                          : args{"-cmp_dif=+", "C:one", "C:two"};
        const test::run_result r = run(c, tmp.path(), "4");
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
        EXPECT_FALSE(r.out.empty());
    }
    stop.store(true);
    changer.join();
}

}  // namespace
