// The walk as a user sees it: the built binary on small trees, standard
// output, standard error and the exit code compared exactly.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "processes.h"
#include "terminals.h"
#include "tree_fixtures.h"

namespace {

using args = std::vector<std::string>;

const char stamp[] = "2020-01-02  03:04:06";  // make_file's default time
// The report puts two blanks between date and time, while the fixtures are created from strings
// with one. A stamp constant therefore serves only for expected output and is not an argument for
// make_file.
const char newer_stamp[] = "2021-06-01  12:00:00";
const char older_stamp[] = "2019-06-01  12:00:00";

// The size is right-aligned in eight columns, so 22 becomes six blanks and "22". Eight is a
// minimum width: a larger number would widen the field and not be cut.
std::string size_field(long size) {
    char text[32];
    snprintf(text, sizeof text, "%8ld", size);
    return text;
}

// Names fill a column of 13, so ONLY1.TXT with its nine characters gets four blanks. The name must
// not be longer than 13: the subtraction is unsigned and would wrap to a huge count, which makes
// the string constructor throw. An 8.3 name has at most 12 characters and so fits.
std::string padded(const std::string &name) { return name + std::string(13 - name.size(), ' '); }

// The file lines of mode #0.
std::string only_1(const std::string &name, long size = 1, const char *when = stamp) {
    return " 1: " + padded(name) + " " + when + " " + size_field(size) + "\n";
}
std::string only_2(const std::string &name, long size = 1, const char *when = stamp) {
    return " 2: " + padded(name) + " " + when + " " + size_field(size) + "\n";
}
// The second line leaves out the name and fills its place with blanks, so that both stamps start
// in the same column: 4 + 13 + 1 characters come before the first, 3 + 15 before the second.
std::string pair(const std::string &name, long size_1, const char *when_1, long size_2, const char *when_2) {
    return " 1: " + padded(name) + " " + when_1 + " " + size_field(size_1) + "\n" + " 2:" + std::string(15, ' ') +
           when_2 + " " + size_field(size_2) + "\n";
}
// The text <now> stands where the program prints the current time. It matches only output that has
// gone through test::mask_now, which the run methods of the fixtures do.
std::string head_0(const std::string &one = "C:ONE", const std::string &two = "C:TWO") {
    return "# " + one + "\\ <-> " + two + "\\  <now>\n";
}
// A directory heading starts with an empty line and shows the path without its drive: the root
// C:ONE appears here as ONE, though the head line shows it in full.
std::string sub_0(const std::string &dir) { return "\n" + dir + "\\\n"; }
// The first number counts the reported pairs, not all names found on both sides. With -flg_same=+
// it therefore counts the equal pairs.
std::string foot_0(int both, int one, int two) {
    return "\ndir_1 and dir_2: " + std::to_string(both) + "\tdir_1: " + std::to_string(one) +
           "\tdir_2: " + std::to_string(two) + "\n";
}

// The trees most cases share. ONE: five root files, A (with X and Y) and B;
// TWO: the namesakes with other sizes and times, an A with X, and a C that
// ONE lacks.
struct trees {
    test::temp_dir tmp;
    // Files without a given time get the default stamp. That leaves BOTH.TXT equal on both sides,
    // SIZE.TXT different only in size, and NEW.TXT and OLD.TXT different only in time, so each
    // pair tests one reason for a difference. TWO has A\X as an empty directory, but neither A\Y
    // nor B.
    trees() {
        const std::string one = tmp / "one", two = tmp / "two";
        test::make_file(one + "/only1.txt", "1");
        test::make_file(one + "/both.txt", "b");
        test::make_file(one + "/size.txt", "1");
        test::make_file(one + "/new.txt", "n", "2021-06-01 12:00:00");
        test::make_file(one + "/old.txt", "o", "2019-06-01 12:00:00");
        test::make_file(one + "/a/aone.txt", "a");
        test::make_file(one + "/a/x/xone.txt", "x");
        test::make_file(one + "/a/y/yone.txt", "y");
        test::make_file(one + "/b/bone.txt", "b");
        test::make_file(two + "/only2.txt", "2");
        test::make_file(two + "/both.txt", "b");
        test::make_file(two + "/size.txt", "22");
        test::make_file(two + "/new.txt", "n");
        test::make_file(two + "/old.txt", "o");
        test::make_file(two + "/a/atwo.txt", "a");
        test::make_dir(two + "/a/x");
        test::make_file(two + "/c/ctwo.txt", "c");
    }
    // The working directory is the temporary one, which is what C:one and C:two are resolved
    // against. Only standard output is masked; standard error and the exit code stay as the
    // program gave them.
    test::run_result run(const args &arguments) const {
        auto r = test::run_tralvik(arguments, tmp.path());
        r.out = test::mask_now(r.out);
        return r;
    }
};

using test::expect_run;

TEST(Walk, Mode0ComparesBothTrees) {
    trees t;
    // Per directory: files only in dir_1, files only in dir_2, then the
    // pairs that differ; directories in pre-order and name order; C, only
    // in dir_2, never visited.
    const std::string expected = head_0() + sub_0("ONE") + only_1("ONLY1.TXT") + only_2("ONLY2.TXT") +
                                 pair("NEW.TXT", 1, newer_stamp, 1, stamp) + pair("OLD.TXT", 1, older_stamp, 1, stamp) +
                                 pair("SIZE.TXT", 1, stamp, 2, stamp) + sub_0("ONE\\A") + only_1("AONE.TXT") +
                                 only_2("ATWO.TXT") + sub_0("ONE\\A\\X") + only_1("XONE.TXT") + sub_0("ONE\\A\\Y") +
                                 only_1("YONE.TXT") + sub_0("ONE\\B") + only_1("BONE.TXT") + foot_0(3, 5, 2);
    // The footer's 3, 5 and 2 are the pairs NEW, OLD and SIZE, then one file of dir_1 in each of
    // its five directories, then ONLY2 and ATWO. CTWO.TXT is not counted, because C is not
    // visited. With two operands and no -m the mode is #0, so both runs must print the same.
    expect_run(t.run({"C:one", "C:two"}), 0, expected);
    expect_run(t.run({"-m=#0", "C:one", "C:two"}), 0, expected);
}

TEST(Walk, Mode1ListsOneTree) {
    trees t;
    // In this mode each file line carries its directory, without the drive, and a tab before the
    // stamp. The headings between them do show the drive.
    auto line = [](const std::string &dir, const std::string &name) {
        return "  " + dir + "\\" + padded(name) + " \t" + stamp + " " + size_field(1) + "\n";
    };
    auto line_at = [](const std::string &dir, const std::string &name, const char *when) {
        return "  " + dir + "\\" + padded(name) + " \t" + when + " " + size_field(1) + "\n";
    };
    const std::string expected = "#dir C:ONE\\  <now>\n" + std::string("\nC:ONE\\\n") + line("ONE", "BOTH.TXT") +
                                 line_at("ONE", "NEW.TXT", newer_stamp) + line_at("ONE", "OLD.TXT", older_stamp) +
                                 line("ONE", "ONLY1.TXT") + line("ONE", "SIZE.TXT") + "\nC:ONE\\A\\\n" +
                                 line("ONE\\A", "AONE.TXT") + "\nC:ONE\\A\\X\\\n" + line("ONE\\A\\X", "XONE.TXT") +
                                 "\nC:ONE\\A\\Y\\\n" + line("ONE\\A\\Y", "YONE.TXT") + "\nC:ONE\\B\\\n" +
                                 line("ONE\\B", "BONE.TXT");
    // One operand gives the "#dir" listing; -m=#1 ignores dir_2.
    expect_run(t.run({"C:one"}), 0, expected);
    expect_run(t.run({"-m=#1", "C:one", "C:two"}), 0, expected);
    // Without chk_1 no file line is written, and every directory still gets
    // its heading.
    expect_run(t.run({"-chk_1=-", "C:one"}), 0,
               "#dir C:ONE\\  <now>\nC:ONE\\\nC:ONE\\A\\\nC:ONE\\A\\X\\\nC:ONE\\A\\Y\\\nC:ONE\\B\\\n");
}

TEST(Walk, Mode2ListsFilesOnlyInDir1) {
    trees t;
    // Unlike only_1 there is no side number in front, since this mode lists one side only. The
    // five files found are the same five that mode #0 counts for dir_1, including those in Y and
    // B, which have no counterpart in TWO.
    auto line = [](const std::string &name) { return " " + padded(name) + " " + stamp + " " + size_field(1) + "\n"; };
    expect_run(t.run({"-m=#2", "C:one", "C:two"}), 0,
               "# C:ONE\\ - C:TWO\\  <now>\n" + sub_0("ONE") + line("ONLY1.TXT") + sub_0("ONE\\A") + line("AONE.TXT") +
                   sub_0("ONE\\A\\X") + line("XONE.TXT") + sub_0("ONE\\A\\Y") + line("YONE.TXT") + sub_0("ONE\\B") +
                   line("BONE.TXT") + "\n5 files exist only in dir_1\n");
}

TEST(Walk, Mode3ListsNewerFilesOfDir1) {
    // Only NEW.TXT is printed and counted: SIZE.TXT has the same stamp on both sides and OLD.TXT
    // is older in ONE. The headings of A, X, Y and B come from files that exist only in dir_1, and
    // these do not add to the footer's 1.
    trees t;
    // Every directory where a file is selected gets its heading, also when
    // the file line itself is then dropped by the script's condition.
    expect_run(t.run({"-m=#3", "C:one", "C:two"}), 0,
               "# C:ONE\\ - C:TWO\\  <now>\n" + sub_0("ONE") + " " + padded("NEW.TXT") + " " + newer_stamp + " " +
                   size_field(1) + "\n" + sub_0("ONE\\A") + sub_0("ONE\\A\\X") + sub_0("ONE\\A\\Y") + sub_0("ONE\\B") +
                   "\n1 files in dir_1 are renewed from files in dir_2\n");
}

// Flat trees for the flags: ONE holds A (only), B (same), S (other size),
// T (other time), D (same stamp and size, other contents) and a
// subdirectory SUB with F; TWO holds B, S, T, D, Z (only) and SUB.
struct flat {
    test::temp_dir tmp;
    flat() {
        const std::string one = tmp / "one", two = tmp / "two";
        test::make_file(one + "/a", "1");
        test::make_file(one + "/b", "1");
        test::make_file(one + "/s", "1");
        test::make_file(one + "/t", "1", "2021-06-01 12:00:00");
        test::make_file(one + "/d", "1");
        test::make_file(one + "/sub/f", "1");
        test::make_file(two + "/b", "1");
        test::make_file(two + "/s", "22");
        test::make_file(two + "/t", "1");
        test::make_file(two + "/d", "2");
        test::make_file(two + "/z", "1");
        // SUB exists in TWO but is empty, so F counts as a file only in dir_1 although its
        // directory is on both sides.
        test::make_dir(two + "/sub");
    }
    test::run_result run(const args &arguments) const {
        auto r = test::run_tralvik(arguments, tmp.path());
        r.out = test::mask_now(r.out);
        return r;
    }
};

TEST(Walk, Flags) {
    flat t;
    // The name t is taken by the fixture, hence tt for the pair T. Each of these strings is the
    // block one file contributes, and the cases below join them in the order of the report:
    // one-sided files first, then pairs by name.
    const std::string s = pair("S", 1, stamp, 2, stamp), tt = pair("T", 1, newer_stamp, 1, stamp);
    // D differs only in contents, so its two lines show the same stamp and size. It is reported as
    // different only with -cmp_dif=+, and drops out of the equal pairs then.
    const std::string d = pair("D", 1, stamp, 1, stamp), b = pair("B", 1, stamp, 1, stamp);
    const std::string sub = sub_0("ONE\\SUB") + only_1("F");
    // The plain run gives 2, 2, 1: S and T differ, A and F are only in dir_1, Z only in dir_2.
    // Switching off a test makes its pair equal, so without -cmp_time T goes and 1 pair is left.
    // With -flg_same=+ and both tests off, B, D, S and T all count as equal, which gives 4.
    struct {
        args options;
        std::string body;
        std::string foot;
    } cases[] = {
        {{}, sub_0("ONE") + only_1("A") + only_2("Z") + s + tt + sub, foot_0(2, 2, 1)},
        {{"-cmp_dif=+"}, sub_0("ONE") + only_1("A") + only_2("Z") + d + s + tt + sub, foot_0(3, 2, 1)},
        {{"-cmp_time=-"}, sub_0("ONE") + only_1("A") + only_2("Z") + s + sub, foot_0(1, 2, 1)},
        {{"-cmp_size=-"}, sub_0("ONE") + only_1("A") + only_2("Z") + tt + sub, foot_0(1, 2, 1)},
        {{"-cmp_time=-", "-cmp_size=-"}, sub_0("ONE") + only_1("A") + only_2("Z") + sub, foot_0(0, 2, 1)},
        // flg_same: the equal pairs only, and no file of one side.
        {{"-flg_same=+"}, sub_0("ONE") + b + d, foot_0(2, 0, 0)},
        {{"-flg_same=+", "-cmp_dif=+"}, sub_0("ONE") + b, foot_0(1, 0, 0)},
        {{"-flg_same=+", "-cmp_time=-", "-cmp_size=-"}, sub_0("ONE") + b + d + s + tt, foot_0(4, 0, 0)},
        {{"-chk_1=-"}, sub_0("ONE") + only_2("Z") + s + tt, foot_0(2, 0, 1)},
        {{"-chk_2=-"}, sub_0("ONE") + only_1("A") + s + tt + sub, foot_0(2, 2, 0)},
        {{"-chk_12=-"}, sub_0("ONE") + only_1("A") + only_2("Z") + sub, foot_0(0, 2, 1)},
        {{"-chk_sb=-"}, sub_0("ONE") + only_1("A") + only_2("Z") + s + tt, foot_0(2, 1, 1)},
        // flg_sb: a heading for every directory, even with nothing in it.
        {{"-flg_sb=+", "-chk_1=-"}, sub_0("ONE") + only_2("Z") + s + tt + sub_0("ONE\\SUB"), foot_0(2, 0, 1)},
        {{"-chk_1=-", "-chk_2=-", "-chk_12=-"}, "", foot_0(0, 0, 0)},
    };
    // The head line is the same whatever the flags, so the table holds just what follows it. The
    // options go before the two operands.
    for (const auto &c : cases) {
        args arguments = c.options;
        arguments.push_back("C:one");
        arguments.push_back("C:two");
        auto r = t.run(arguments);
        std::string what;
        for (const auto &o : c.options) what += o + " ";
        EXPECT_EQ(r.code, 0) << what;
        EXPECT_EQ(r.out, head_0() + c.body + c.foot) << what;
        EXPECT_EQ(r.err, "") << what;
    }
}

TEST(Walk, SideOfEachDirectory) {
    test::temp_dir tmp;
    test::make_file(tmp / "one/f", "1");
    test::make_file(tmp / "one/common/f", "1");
    test::make_file(tmp / "one/mine/f", "1");
    test::make_file(tmp / "two/common/g", "1");
    test::make_file(tmp / "two/theirs/f", "1");
    test::make_dir(tmp / "empty");
    // The second line of each script speaks for the other situation: a directory found on both
    // sides prints its name with 0, one found only in dir_1 prints it with 1. The root's name is
    // empty, hence "[]". The -flg_sb=+ makes sure that every visited directory prints its line.
    const args scripts = {"-sub_script=^0[^q1] 0\n^1[^q1] 1\n", "-script=^1 1 ^f\n^2 2 ^f\n", "-head_script=",
                          "-foot_script=", "-flg_sb=+"};
    // THEIRS exists only in dir_2 and so appears nowhere. C:none is never created: a missing dir_2
    // is no error, it just turns every directory into one of dir_1 alone.
    struct {
        std::string two;
        std::string out;
    } cases[] = {
        {"C:two", "[] 0\n 1 F\n[COMMON] 0\n 1 F\n 2 G\n[MINE] 1\n 1 F\n"},
        {"C:none", "[] 1\n 1 F\n[COMMON] 1\n 1 F\n[MINE] 1\n 1 F\n"},
        {"C:empty", "[] 0\n 1 F\n[COMMON] 1\n 1 F\n[MINE] 1\n 1 F\n"},  // "." and ".." are found
    };
    for (const auto &c : cases) {
        args arguments = scripts;
        arguments.push_back("C:one");
        arguments.push_back(c.two);
        expect_run(test::run_tralvik(arguments, tmp.path()), 0, c.out);
    }
    // With chk_sb off an empty dir_2 shows nothing the search returns.
    args arguments = scripts;
    // The same empty root that gave 0 above now gives 1. COMMON and MINE vanish as well, since
    // -chk_sb=- also keeps the walk from going down into subdirectories, even with -flg_sb=+ in
    // force.
    arguments.insert(arguments.end(), {"-chk_sb=-", "C:one", "C:empty"});
    expect_run(test::run_tralvik(arguments, tmp.path()), 0, "[] 1\n 1 F\n");
}

TEST(Walk, VisitOrder) {
    test::temp_dir tmp;
    // The directories are made in an order that is not the sorted one, so the expected listing
    // can't come from creation order alone. They are empty and C:two does not exist; -flg_sb=+ is
    // what gives them a line.
    for (const char *d : {"c/", "a/y/", "a/x/", "b/", "d.e/", "d-e/"}) test::make_dir(tmp / (std::string("one/") + d));
    const args options = {"-sub_script=[^q1]\n", "-head_script=", "-foot_script=", "-flg_sb=+", "C:one", "C:two"};
    // A-B sorts before A.B among directories: byte order.
    expect_run(test::run_tralvik(options, tmp.path()), 0, "[]\n[A]\n[A\\X]\n[A\\Y]\n[B]\n[C]\n[D-E]\n[D.E]\n");
}

TEST(Walk, TooManySubdirectories) {
    // The cases show that the limit is not on the whole tree: the second has four subdirectories
    // and passes with 3. What counts is how many are waiting at once. Three at the root are too
    // many before anything is printed. In the second case, B and X wait while A is handled, which
    // is two. In the third, B, X and Y wait, so the run stops after the root's line.
    struct {
        const char *what;
        std::vector<std::string> dirs;
        int code;
        std::string out;
    } cases[] = {
        {"three at the root", {"a/", "b/", "c/"}, 5, ""},
        {"two, each with one", {"a/x/", "b/y/"}, 0, "[]\n[A]\n[A\\X]\n[B]\n[B\\Y]\n"},
        {"two, the first with two", {"a/x/", "a/y/", "b/"}, 5, "[]\n"},
    };
    for (const auto &c : cases) {
        test::temp_dir tmp;
        for (const auto &d : c.dirs) test::make_dir(tmp / ("one/" + d));
        auto r = test::run_tralvik(
            {"-max_sb=3", "-sub_script=[^q1]\n", "-head_script=", "-foot_script=", "-flg_sb=+", "C:one", "C:two"},
            tmp.path());
        EXPECT_EQ(r.code, c.code) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.err, c.code == 5 ? "Too many subdirectories\n" : "") << c.what;
    }
}

// At a terminal the message of a limit of the 8.3 view is followed by the
// way past it; into a pipe it stays alone, byte for byte.
TEST(Walk, LimitsOfTheDosViewPointToLongNamesAtATerminal) {
    test::temp_dir tmp;
    for (const char *f : {"a", "b", "c"}) test::make_file(tmp / (std::string("one/sub/") + f), "1");
    test::make_dir(tmp / "one/sub/x");
    // SUB now holds three files, two directories, "." and "..", seven records against a limit of
    // 4, while the root with its three records passes. For -max_sb=2 it is X and Y together that
    // reach the limit.
    test::make_dir(tmp / "one/sub/y");
    const std::string hint = "With -lfn=+ (the host's own names, as in -=long) there is no such limit\n";
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"-max_file=4", "-head_script=", "C:one", "C:two"}, "Too many files in C:ONE\\SUB\\\n"},
        {{"-max_sb=2", "-head_script=", "C:one", "C:two"}, "Too many subdirectories\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        test::expect_run(test::run_tralvik(c.args, tmp.path()), 5, "", c.message);
        if (test::have_terminal())
            test::expect_run(test::run_on_terminal(TRALVIK_BINARY, 2, c.args, tmp.path()), 5, "", c.message + hint);
        // With long names the same tree is no trouble.
        std::vector<std::string> long_names = c.args;
        // The limits stay on the command line behind -lfn=+, so success shows that they no longer
        // stop the walk.
        long_names.insert(long_names.begin(), "-lfn=+");
        EXPECT_EQ(test::run_tralvik(long_names, tmp.path()).code, 0);
    }
}

TEST(Walk, TooManyFiles) {
    test::temp_dir tmp;
    for (const char *f : {"a", "b", "c"}) test::make_file(tmp / (std::string("one/sub/") + f), "1");
    // "." and ".." and three files: five records.
    auto full = test::run_tralvik({"-max_file=4", "-head_script=", "C:one", "C:two"}, tmp.path());
    EXPECT_EQ(full.code, 5);
    EXPECT_EQ(full.err, "Too many files in C:ONE\\SUB\\\n");
    // Nothing is printed before the failure, because the root has no files of its own and a
    // heading is written only when a directory has something to report. The head line is switched
    // off by the empty -head_script.
    EXPECT_EQ(full.out, "");
    // Five records with a limit of 5 still fit: the limit itself is allowed, and only one more is
    // an error.
    auto fits = test::run_tralvik({"-max_file=5", "-m=#2", "-head_script=", "C:one", "C:two"}, tmp.path());
    EXPECT_EQ(fits.code, 0) << fits.err;
    EXPECT_EQ(fits.out, sub_0("ONE\\SUB") + " " + padded("A") + " " + stamp + " " + size_field(1) + "\n" + " " +
                            padded("B") + " " + stamp + " " + size_field(1) + "\n" + " " + padded("C") + " " + stamp +
                            " " + size_field(1) + "\n" + "\n3 files exist only in dir_1\n");
}

TEST(Walk, DriveAloneIsItsCurrentDirectory) {
    test::temp_dir tmp;
    test::make_file(tmp / "one/f", "1");
    test::make_file(tmp / "one/sub/g", "1");
    const std::string one = tmp / "one";
    auto line = [](const std::string &dir, const std::string &name) {
        return "  " + dir + "\\" + padded(name) + " \t" + stamp + " " + size_field(1) + "\n";
    };
    const std::string a = test::drive('A');
    // The program is started inside one, so the bare drive means that directory. It is shown as a
    // dot, and the dot stays in front of the subdirectories: ".\SUB".
    auto r = test::run_tralvik({a}, one);
    r.out = test::mask_now(r.out);
    expect_run(r, 0, "#dir " + a + ".\\  <now>\n\n" + a + ".\\\n" + line(".", "F") + "\n" + a + ".\\SUB\\\n" + line(".\\SUB", "G"));
}

TEST(Walk, AbsoluteRoots) {
    test::temp_dir tmp;
    test::make_file(tmp / "one/f", "1");
    test::make_file(tmp / "two/f", "22");
    // The roots as given, upper-cased; "/" is a separator like "\" and
    // shown as "\".
    std::string one = test::dos_path(tmp.path()) + "/one", two = test::dos_path(tmp.path()) + "/two";
    // This turns the drive letter of the second root into lower case, for example C into c, and
    // relies on dos_path giving an upper-case letter. The report must still show it in upper case,
    // as the loop below expects.
    two[0] = static_cast<char>(two[0] - 'A' + 'a');
    std::string upper_one = one, upper_two = two;
    for (auto *s : {&upper_one, &upper_two})
        for (char &ch : *s)
            if (ch >= 'a' && ch <= 'z')
                ch = static_cast<char>(ch - 'a' + 'A');
            else if (ch == '/')
                ch = '\\';
    auto r = test::run_tralvik({one, two});
    r.out = test::mask_now(r.out);
    // The heading of a directory has no drive, so substr(2) takes off the letter and the colon. F
    // has one byte against two, which makes the single pair in the footer.
    expect_run(r, 0,
               head_0(upper_one, upper_two) + sub_0(upper_one.substr(2)) + pair("F", 1, stamp, 2, stamp) +
                   foot_0(1, 0, 0));
}

TEST(Walk, RootErrors) {
    test::temp_dir tmp;
    // The root has 302 characters. It is written in capitals, so the message matches whether or
    // not the program changes the case of a root before showing it.
    const std::string long_root = "C:" + std::string(300, 'X');
    struct {
        args arguments;
        int code;
        std::string err;
    } cases[] = {
        {{"SRC", "C:two"}, 3, "No drive name\n"},
        {{"C:one", "\\SRC"}, 3, "No drive name\n"},
        {{long_root, "C:two"}, 5, "Path too long: " + long_root + "\n"},
    };
    // No tree is created for these cases. The empty expected output shows that the roots are
    // checked before the head line is written, and a missing drive name is an error on either
    // side.
    for (const auto &c : cases) expect_run(test::run_tralvik(c.arguments, tmp.path()), c.code, "", c.err);
}

}  // namespace
