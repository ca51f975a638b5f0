// What a user can throw at the built program by mistake or by bad luck:
// binary and oversized input files, huge option values, broken scripts,
// odd trees (unreadable directories, link loops, FIFOs, very deep or very
// wide trees), full output devices, damaged saved listings, names that are
// not 8.3 and files of gigabytes. Every run goes through `timeout`, so that
// a hang ends as exit code 124 and a crash as 128 + the signal; each case
// compares standard output, standard error and the exit code exactly where
// they are defined, and otherwise rules out a crash, a hang, a message with
// exit code 0 and an error without a message.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform.h"
#include "run.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

using args = std::vector<std::string>;

const char stamp[] = "2020-01-02  03:04:06";  // make_file's default time, as shown
const char timeout_program[] = "/usr/bin/timeout";

// The built binary under a time limit, in `cwd`.
test::run_result run(const args &arguments, const std::string &cwd, const std::string &limit = "20") {
    return test::run_timed(arguments, cwd, limit);
}

// The same, with standard output sent to `out_path` (empty: captured), and
// run as nobody when `drop_privileges` is set and we are root. Code 120
// means the rights could not be given up.
test::run_result run_redirected(const std::string &program, const args &arguments, const std::string &cwd,
                                const std::string &out_path, bool drop_privileges = false) {
    test::temp_dir capture;
    const std::string out_file = out_path.empty() ? capture / "out" : out_path;
    const std::string err_file = capture / "err";
    pid_t pid = fork();
    if (pid < 0) return {-1, "", "fork failed"};
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int out = open(out_file.c_str(), O_WRONLY | O_CREAT | (out_path.empty() ? O_TRUNC : 0), 0644);
        int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0) _exit(121);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (chdir(cwd.c_str()) != 0) _exit(122);
        if (drop_privileges && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(120);
        setenv("TZ", "UTC", 1);
        std::vector<std::string> texts{timeout_program, "20", program};
        texts.insert(texts.end(), arguments.begin(), arguments.end());
        std::vector<char *> argv;
        for (auto &t : texts) argv.push_back(t.data());
        argv.push_back(nullptr);
        execv(timeout_program, argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return {code, out_path.empty() ? test::read_file(out_file) : "", test::read_file(err_file)};
}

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

std::string size_field(long long size) {
    char text[32];
    snprintf(text, sizeof text, "%8lld", size);
    return text;
}
std::string padded(const std::string &name) { return name + std::string(13 - name.size(), ' '); }

// Mode #0.
std::string head_0(const std::string &one = "C:ONE", const std::string &two = "C:TWO") {
    return "# " + one + "\\ <-> " + two + "\\  <now>\n";
}
std::string sub_0(const std::string &dir) { return "\n" + dir + "\\\n"; }
std::string only_1(const std::string &name, long long size = 1) {
    return " 1: " + padded(name) + " " + stamp + " " + size_field(size) + "\n";
}
std::string only_2(const std::string &name, long long size = 1) {
    return " 2: " + padded(name) + " " + stamp + " " + size_field(size) + "\n";
}
std::string pair(const std::string &name, long long size_1, long long size_2) {
    return " 1: " + padded(name) + " " + stamp + " " + size_field(size_1) + "\n" + " 2:" + std::string(15, ' ') +
           stamp + " " + size_field(size_2) + "\n";
}
std::string foot_0(int both, int one, int two) {
    return "\ndir_1 and dir_2: " + std::to_string(both) + "\tdir_1: " + std::to_string(one) +
           "\tdir_2: " + std::to_string(two) + "\n";
}
// Mode #1.
std::string listing_line(const std::string &dir, const std::string &name, long long size = 1) {
    return "  " + dir + "\\" + padded(name) + " \t" + stamp + " " + size_field(size) + "\n";
}

std::string repeated(const std::string &piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

// ---------------------------------------------------------------------------
// Script files and statements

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

// ---------------------------------------------------------------------------
// Odd trees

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
    auto r = run_redirected(program, {"-cmp_dif=+", "C:one", "C:two"}, tmp.path(), "", true);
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
    auto to_file = run_redirected(program, {"-cmp_dif=+", "-out=reports/r.txt", "C:one", "C:two"}, tmp.path(), "", true);
    EXPECT_EQ(to_file.code, 8);
    EXPECT_EQ(to_file.err, r.err);
    EXPECT_EQ(test::mask_now(test::read_file(tmp / "reports/r.txt")), test::mask_now(r.out));
    // The same on the other side, and in a listing of the tree, which
    // would otherwise be saved without a word as the whole tree.
    expect_run(run_redirected(program, {"-cmp_dif=+", "C:two", "C:one"}, tmp.path(), "", true), 8,
               head_0("C:TWO", "C:ONE") + sub_0("TWO") + pair("SECRET.TXT", 1, 1) + foot_0(1, 0, 0),
               "Cannot read C:ONE\\SECRET.TXT" + denied + "Cannot read C:ONE\\LOCKED\\" + denied);
    // With long names and directories as entries (the shipped long mode).
    fs::copy_file(TRALVIK_SOURCE_DIR "/tralvik.txt", tmp / "bin/tralvik.txt");
    chmod((tmp / "bin/tralvik.txt").c_str(), 0644);
    expect_run(run_redirected(program, {"-=long", "C:one", "C:two"}, tmp.path(), "", true), 8,
               "only in dir_1  blind/\nonly in dir_1  open/\nonly in dir_1  open/o.txt\n",
               "Cannot read C:one/blind/" + denied + "Cannot read C:one/locked/" + denied);
    expect_run(run_redirected(program, {"C:one"}, tmp.path(), "", true), 8,
               "#dir C:ONE\\  <now>\n\nC:ONE\\\n" + listing_line("ONE", "SECRET.TXT") + "\nC:ONE\\OPEN\\\n" +
                   listing_line("ONE\\OPEN", "O.TXT"),
               "Cannot read C:ONE\\BLIND\\" + denied + "Cannot read C:ONE\\LOCKED\\" + denied);
    // A script file and a report that cannot be opened.
    test::make_file(tmp / "mine.txt", "#tralvik\n#begin\n");
    chmod((tmp / "mine.txt").c_str(), 0);
    expect_run(run_redirected(program, {"-in=mine.txt", "C:one", "C:two"}, tmp.path(), "", true), 8, "",
               "Cannot open mine.txt: Permission denied\n");
    // The working directory is root's: nobody cannot write there.
    if (geteuid() == 0)
        expect_run(run_redirected(program, {"-out=report.txt", "C:one", "C:two"}, tmp.path(), "", true), 8, "",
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
        auto r = run_redirected(program, {threads, "-cmp_dif=+", "C:one", "C:two"}, tmp.path(), "", true);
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

// ---------------------------------------------------------------------------
// Memory

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;  // a sanitizer's shadow needs more than any limit here
#else
constexpr bool sanitized = false;
#endif

// Under a limit of memory (setrlimit RLIMIT_AS, through the shell's
// ulimit -v, in KiB) a run either ends normally or with the memory message
// and exit code 7, never an abort; the earlier report is kept and no new
// file is left; and the threads change nothing: each limit gives on 8
// threads and on the default ones what it gives on one.
TEST(RobustMemory, OutOfMemoryIsExitSevenWhateverTheThreads) {
    if (sanitized) GTEST_SKIP() << "a sanitizer cannot run under a memory limit";
    test::temp_dir tmp;
    for (int d = 0; d < 30; ++d)
        for (int f = 0; f < 60; ++f)
            test::make_file(tmp / ("t/d" + std::to_string(d) + "/f" + std::to_string(f) + ".txt"),
                            std::string(static_cast<size_t>(f) * 37, 'x'));
    fs::copy(tmp / "t", tmp / "u", fs::copy_options::recursive);
    test::make_file(tmp / "u/d7/f9.txt", std::string(9 * 37, 'y'));
    // One flat directory of long names, whose lists grow as they fill.
    for (int f = 0; f < 20000; ++f) {
        int fd = open((tmp / "flat/a_long_file_name_number_" + std::to_string(f) + ".txt").c_str(),
                      O_WRONLY | O_CREAT, 0644);
        if (fd < 0) fs::create_directories(tmp / "flat");
        if (fd < 0) fd = open((tmp / "flat/a_long_file_name_number_" + std::to_string(f) + ".txt").c_str(),
                              O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    test::make_file(tmp / "report.txt", "the last report\n", "");
    const std::vector<std::string> names = {"flat", "report.txt", "t", "u"};
    const args runs[] = {{"-cmp_dif=+", "C:t", "C:u"}, {"-lfn=+", "C:flat"}};
    // Below some limit the program's libraries do not even load: the
    // limits tried start where they do.
    auto limited = [&](int kib, const args &arguments) {
        return test::run_limited("ulimit -v " + std::to_string(kib), arguments, tmp.path());
    };
    int floor = 4000;
    while (floor < 200000 && limited(floor, {"-threads=1", "C:t", "C:u"}).code == 127) floor += 500;
    for (const args &what : runs) {
        const auto whole = run(what, tmp.path());
        ASSERT_EQ(whole.code, 0) << whole.err;
        int ends[2] = {0, 0};  // limits that ran out, that ran through
        for (int above : {0, 1000, 2000, 3000, 4000, 6000, 8000, 10000, 14000, 20000, 60000, 150000, 1500000}) {
            const std::string limit = std::to_string(floor + above);
            std::string first;
            for (const char *threads : {"-threads=1", "-threads=8", "-threads=2"}) {
                args arguments{threads, "-out=report.txt"};
                arguments.insert(arguments.end(), what.begin(), what.end());
                const std::string at = what[0] + " " + limit + " " + threads;
                auto r = limited(floor + above, arguments);
                const std::string report = test::read_file(tmp / "report.txt");
                if (r.code == 7) {
                    ++ends[0];
                    EXPECT_EQ(r.err, "Insufficient memory for 2000 files\n") << at;
                    EXPECT_EQ(report, "the last report\n") << at;
                } else {
                    ++ends[1];
                    EXPECT_EQ(r.code, 0) << at << r.err;
                    EXPECT_EQ(r.err, "") << at;
                    // All but the head line, which holds the time of the run.
                    EXPECT_EQ(report.substr(report.find('\n')), whole.out.substr(whole.out.find('\n'))) << at;
                }
                EXPECT_EQ(r.out, "") << at;
                const std::string outcome = std::to_string(r.code) + r.err;
                if (first.empty()) first = outcome;
                EXPECT_EQ(outcome, first) << at;
                std::vector<std::string> left;
                for (const auto &entry : fs::directory_iterator(tmp.path())) left.push_back(entry.path().filename());
                std::sort(left.begin(), left.end());
                EXPECT_EQ(left, names) << at;
                test::make_file(tmp / "report.txt", "the last report\n", "");
            }
        }
        EXPECT_GT(ends[0], 0) << what[0];
        EXPECT_GT(ends[1], 0) << what[0];
    }
}

// ---------------------------------------------------------------------------
// Full output devices

TEST(RobustOutput, FullDeviceIsAWriteError) {
    test::temp_dir tmp;
    test::make_file(tmp / "one/a.txt", "a");
    test::make_file(tmp / "one/sub/b.txt", "b");
    test::make_file(tmp / "two/a.txt", "aa");
    test::make_dir(tmp / "empty");
    ASSERT_EQ(run({"-out=old.lst", "C:one"}, tmp.path()).code, 0);
    const args cases[] = {
        {"C:one", "C:two"},
        {"C:one"},
        {"-m=#2", "C:one", "C:two"},
        {"-m=#3", "C:one", "C:two"},
        {"-=short", "C:one", "C:two"},
        {"-in=old.lst", "C:one"},
        // A report of one short line, still in the buffer at the end.
        {"C:empty", "C:empty"},
    };
    for (const auto &c : cases) {
        const std::string what = c[0];
        auto on_stdout = run_redirected(TRALVIK_BINARY, c, tmp.path(), "/dev/full");
        EXPECT_EQ(on_stdout.code, 10) << what;
        EXPECT_EQ(on_stdout.err, "Error in writing a file\n") << what;
        for (const char *out : {"-out=/dev/full", "-out=+/dev/full"}) {
            args with_out{out};
            with_out.insert(with_out.end(), c.begin(), c.end());
            expect_run(run(with_out, tmp.path()), 10, "", "Error in writing a file\n");
        }
    }
    // Nothing to write loses nothing.
    expect_run(run_redirected(TRALVIK_BINARY, {"-head_script=", "-foot_script=", "C:empty", "C:empty"}, tmp.path(),
                              "/dev/full"),
               0, "");
    // A report file that is a directory cannot be opened.
    expect_run(run({"-out=empty", "C:one", "C:two"}, tmp.path()), 8, "", "Cannot open empty: Is a directory\n");
}

// ---------------------------------------------------------------------------
// Damaged saved listings

class RobustListing : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char *name : {"a.txt", "b.txt", "c.txt"}) test::make_file(tmp / (std::string("src/") + name), "abc");
        auto r = run({"-out=old.lst", "C:src"}, tmp.path());
        ASSERT_EQ(r.code, 0);
        saved = test::read_file(tmp / "old.lst");
        ASSERT_EQ(test::mask_now(saved), head + "\nC:SRC\\\n" + line("A.TXT") + line("B.TXT") + line("C.TXT"));
        saved_head = saved.substr(0, saved.find('\n') + 1);
    }
    static std::string line(const std::string &name) { return listing_line("SRC", name, 3); }
    // The comparison of `contents` as the saved listing with the tree.
    test::run_result compare(const std::string &contents) {
        test::make_file(tmp / "bad.lst", contents);
        return run({"-in=bad.lst", "C:src"}, tmp.path());
    }

    test::temp_dir tmp;
    std::string saved, saved_head;
    const std::string head = "#dir C:SRC\\  <now>\n";
    // Both head lines are always reported.
    const std::string heads = std::string(separator_line) + "- " + head + "+ " + head;
};

TEST_F(RobustListing, TruncatedMidLine) {
    // A saved line that lost its line break is reported with one, so the
    // next reported line starts a line of its own.
    const size_t in_b = saved.find("SRC\\B") + 5;
    expect_run(compare(saved.substr(0, in_b)), 0, heads + "-   SRC\\B\n" + "+ " + line("B.TXT") + "+ " + line("C.TXT"));
    // Cut inside the time stamp of the last line: still the same entry.
    const std::string cut = saved.substr(0, saved.rfind("03:04"));
    expect_run(compare(cut), 0, heads + "! " + cut.substr(cut.rfind("  SRC")) + "\n! " + line("C.TXT"));
    // Cut inside the head line: still a listing.
    const std::string head_only = saved_head.substr(0, 10);
    expect_run(compare(head_only), 0,
               std::string(separator_line) + "- " + head_only + "\n+ " + head + "+ C:SRC\\\n" + "+ " +
                   line("A.TXT") + "+ " + line("B.TXT") + "+ " + line("C.TXT"));
    // Cut inside the mark: not a listing any more.
    expect_run(compare("#di"), 4, "", "bad.lst is not correct input file\n");
}

TEST_F(RobustListing, BinaryBytes) {
    // A NUL inside B's line ends what is written of it.
    const std::string damaged = saved_head + "\nC:SRC\\\n" + line("A.TXT") +
                                std::string("  SRC\\B.T") + '\0' + "XT\x1b\xff\x81\n" + line("C.TXT");
    expect_run(compare(damaged), 0, heads + "-   SRC\\B.T\n" + "+ " + line("B.TXT"));

    // Noise after the head line: every fresh line is reported as new.
    std::mt19937 random(7);
    std::string noise(4000, '\0');
    for (auto &c : noise) c = static_cast<char>(random());
    auto r = compare(saved_head + noise);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    const std::string out = test::mask_now(r.out);
    EXPECT_EQ(out.rfind(std::string(separator_line) + "- " + head, 0), 0u);
    for (const std::string &fresh : std::vector<std::string>{"+ " + head, "+ C:SRC\\\n", "+ " + line("A.TXT"), "+ " + line("B.TXT"),
                                     "+ " + line("C.TXT")})
        EXPECT_NE(out.find(fresh), std::string::npos) << fresh;
}

TEST_F(RobustListing, LineThatBeginsWithAZeroByte) {
    // One odd line, shown with a "?" for its zero byte: not the end of the
    // saved listing, whose later lines are compared as ever.
    const std::string odd = std::string(1, '\0') + "  SRC\\X.TXT\n";
    expect_run(compare(saved_head + "\nC:SRC\\\n" + line("A.TXT") + odd + line("B.TXT") + line("C.TXT")), 0,
               heads + "- ?  SRC\\X.TXT\n");
    // At the very start, and a line of nothing but a zero byte.
    expect_run(compare(saved_head + std::string(1, '\0') + "\nC:SRC\\\n" + line("A.TXT") + line("B.TXT") + line("C.TXT")),
               0, heads + "- ?\n");
    // The last line, without its line break.
    expect_run(compare(saved + std::string(1, '\0') + "tail"), 0, heads + "- ?tail\n");
}

TEST_F(RobustListing, LineOf20000Bytes) {
    // Read in pieces, each reported as a line of its own: 8191 bytes by the
    // main loop, the rest by the loop over what is left.
    const std::string long_line = "  SRC\\" + std::string(20000 - 7, 'Q') + "\n";
    expect_run(compare(saved + long_line), 0,
               heads + "- " + long_line.substr(0, 8191) + "\n- " + long_line.substr(8191));
    // 20,000 spaces: both pieces sort before every file line.
    const std::string blank_line = std::string(20000 - 1, ' ') + "\n";
    expect_run(compare(saved_head + "\nC:SRC\\\n" + blank_line + line("A.TXT") + line("B.TXT") + line("C.TXT")), 0,
               heads + "- " + blank_line.substr(0, 8191) + "\n- " + blank_line.substr(8191));
}

// ---------------------------------------------------------------------------
// Names that are not 8.3

TEST(RobustNames, PairByTheirStableShortNames) {
    test::temp_dir tmp;
    const struct {
        std::string host, dos;
    } names[] = {
        {"my long file.text", "MYL~B5PS.TEX"},
        {"with space.txt", "WIT~Q1GH.TXT"},
        {"  lead.txt", "LEA~76DD.TXT"},
        {"trail.", "TRA~ISUV"},
        {"a.b.c", "AB~KL8F.C"},
        {"x", "X"},
        // Only case tells these apart; the clean one first in byte order
        // keeps the plain name.
        {"README.TXT", "README.TXT"},
        {"Readme.txt", "REA~IOYP.TXT"},
        {"readme.txt", "REA~LBGH.TXT"},
        // UTF-8: short enough to stay, too long, and a lead byte that would
        // swallow a character; a line feed and a backslash in a name.
        {"\xc3\xa4" "b.txt", "\xc3\xa4" "B.TXT"},
        {"\xc3\xbc" "n\xc3\xaf" "c\xc3\xb8" "d\xc3\xa9" "-long.txt", "NCD~IL9Z.TXT"},
        {"\xef\xbd\xb6\xef\xbe\x85.txt", "_~7VOH.TXT"},
        {"\x81\x5c.txt", "_~SJZA.TXT"},
        {"new\nline.txt", "NEW~FXA5.TXT"},
        {"back\\slash.txt", "BAC~QXH5.TXT"},
        {"\xff\xfe.bin", "\xff\xfe.BIN"},
    };
    for (const auto &n : names) {
        test::make_file(tmp / "one/" + n.host, "x");
        test::make_file(tmp / "two/" + n.host, n.host == "my long file.text" || n.host == "readme.txt" ? "changed" : "x");
    }
    expect_run(run({"C:one", "C:two"}, tmp.path()), 0,
               head_0() + sub_0("ONE") + pair("MYL~B5PS.TEX", 1, 7) + pair("REA~LBGH.TXT", 1, 7) + foot_0(2, 0, 0));

    // The listing holds one line per file, in byte order of the short
    // names, and matches the tree again on the next run.
    std::vector<std::string> sorted;
    for (const auto &n : names) sorted.push_back(n.dos);
    std::sort(sorted.begin(), sorted.end(), [](const std::string &a, const std::string &b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
        });
    });
    std::string listing = "#dir C:ONE\\  <now>\n\nC:ONE\\\n";
    for (const auto &dos : sorted) listing += listing_line("ONE", dos);
    expect_run(run({"-out=names.lst", "C:one"}, tmp.path()), 0, "");
    EXPECT_EQ(test::mask_now(test::read_file(tmp / "names.lst")), listing);
    const std::string head = "#dir C:ONE\\  <now>\n";
    expect_run(run({"-in=names.lst", "C:one"}, tmp.path()), 64, std::string(separator_line) + "- " + head + "+ " + head);
}

// ---------------------------------------------------------------------------
// Large files

// A directory on a memory file system when there is one, where reading the
// holes of a sparse file costs little; else an ordinary temporary one.
class scratch_dir {
public:
    scratch_dir() {
        char pattern[] = "/dev/shm/tralvik-robust-XXXXXX";
        if (mkdtemp(pattern)) path_ = pattern;
    }
    ~scratch_dir() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    std::string path() const { return path_.empty() ? fallback_.path() : path_; }

private:
    std::string path_;
    test::temp_dir fallback_;
};

bool make_sparse(const std::string &path, long long size) {
    fs::create_directories(fs::path(path).parent_path());
    int f = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (f < 0) return false;
    bool done = ftruncate(f, size) == 0;
    close(f);
    struct stat st;
    return done && stat(path.c_str(), &st) == 0 && st.st_blocks * 512LL < (1LL << 20);
}

void write_last_byte(const std::string &path, long long size, char byte) {
    int f = open(path.c_str(), O_WRONLY);
    ASSERT_GE(f, 0);
    ASSERT_EQ(pwrite(f, &byte, 1, size - 1), 1);
    close(f);
}

// Marks the file as not read since it was written: the access time lies
// before the modification time, so the first read moves it.
void age_access_time(const std::string &path) {
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(test::utc("2019-01-01 00:00:00"));
    times[1].tv_sec = static_cast<time_t>(test::utc("2020-01-02 03:04:06"));
    times[0].tv_nsec = times[1].tv_nsec = 0;
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

bool was_read(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && st.st_atime > static_cast<time_t>(test::utc("2019-06-01 00:00:00"));
}

TEST(RobustLarge, SparseFilesOf3GiB) {
    scratch_dir scratch;
    const std::string root = scratch.path();
    const long long size = 3LL << 30;
    if (!make_sparse(root + "/one/big.bin", size) || !make_sparse(root + "/two/big.bin", size) ||
        !make_sparse(root + "/one/len.bin", size) || !make_sparse(root + "/two/len.bin", size + 1))
        GTEST_SKIP() << "no sparse files here";
    write_last_byte(root + "/two/big.bin", size, 'x');
    for (const char *file : {"/one/big.bin", "/two/big.bin", "/one/len.bin", "/two/len.bin"})
        age_access_time(root + file);

    // Lengths that differ decide without reading; equal lengths are read to
    // the last byte, which differs.
    expect_run(run({"-cmp_dif=+", "C:one", "C:two"}, root, "120"), 0,
               head_0() + sub_0("ONE") + pair("BIG.BIN", size, size) + pair("LEN.BIN", size, size + 1) +
                   foot_0(2, 0, 0));
    if (was_read(root + "/one/big.bin")) {
        EXPECT_FALSE(was_read(root + "/one/len.bin"));
        EXPECT_FALSE(was_read(root + "/two/len.bin"));
    }
    // Without the size test the content test alone sees that one file
    // goes on after the other ends.
    expect_run(run({"-cmp_size=-", "-cmp_dif=+", "-skp_file=big.bin", "C:one", "C:two"}, root, "120"), 0,
               head_0() + sub_0("ONE") + pair("LEN.BIN", size, size + 1) + foot_0(1, 0, 0));
}

TEST(RobustLarge, FilesOf50MBDifferingInTheLastByte) {
    scratch_dir scratch;
    const std::string root = scratch.path();
    const std::string body(50 * 1000 * 1000, 'z');
    test::make_file(root + "/one/diff.bin", body);
    test::make_file(root + "/one/same.bin", body);
    test::make_file(root + "/two/same.bin", body);
    test::make_file(root + "/two/diff.bin", body.substr(0, body.size() - 1) + "y");
    const long long size = static_cast<long long>(body.size());
    expect_run(run({"-cmp_dif=+", "C:one", "C:two"}, root, "60"), 0,
               head_0() + sub_0("ONE") + pair("DIFF.BIN", size, size) + foot_0(1, 0, 0));
    // Without the content test the pair is the same.
    expect_run(run({"C:one", "C:two"}, root, "60"), 0, head_0() + foot_0(0, 0, 0));
}

}  // namespace
