// The shipped default script file, tried as a user meets it: every section
// of tralvik.txt run by the built program (which finds the file beside
// itself) on a small tree, and the help listings of its sections.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "expected_help.h"
#include "processes.h"
#include "terminals.h"
#include "tree_fixtures.h"

namespace {

// Two trees that hold each kind of difference: a changed size (NOTES.TXT),
// a newer file in new/ (REPORT.DOC, other contents; TODO.TXT, the same
// contents), files of one side only (PHOTO.JPG, SRC\OLD.C), all three kinds
// in one directory (SRC), a directory
// only in old/ (TMP) and one only in new/ (DOCS), and a directory that
// is the same on both sides (LIB). stamp is a reference time stamp.
class ShippedModes : public ::testing::Test {
protected:
    void SetUp() override {
        const struct {
            const char *path, *when, *text;
        } files[] = {
            {"old/notes.txt", "2024-03-01 09:00:00", "Notes, first draft.\n"},
            {"old/report.doc", "2024-03-02 14:30:00", "Report, version one.\n"},
            {"old/todo.txt", "2024-03-03 08:15:00", "Nothing left to do.\n"},
            {"old/src/main.c", "2024-03-04 11:00:00", "int main(void) { return 0; }\n"},
            {"old/src/old.c", "2024-02-20 16:40:00", "/* not needed */\n"},
            {"old/tmp/scratch.txt", "2024-03-05 18:00:00", "scratch\n"},
            {"old/lib/util.h", "2024-03-04 11:00:00", "int twice(int);\n"},
            {"new/lib/util.h", "2024-03-04 11:00:00", "int twice(int);\n"},
            {"new/notes.txt", "2024-03-01 09:00:00", "Notes, second draft, longer.\n"},
            {"new/report.doc", "2024-03-09 17:45:00", "Report, version two.\n"},
            {"new/todo.txt", "2024-03-07 08:15:00", "Nothing left to do.\n"},
            {"new/photo.jpg", "2024-03-08 12:00:00", "(not really a photo)\n"},
            {"new/src/main.c", "2024-03-04 11:00:00", "int main(void) { return 0; }\n"},
            {"old/src/util.c", "2024-03-04 11:05:00", "int twice(int x) { return 2 * x; }\n"},
            {"new/src/util.c", "2024-03-10 10:20:00", "int twice(int x) { return x + x; }\n"},
            {"new/src/extra.c", "2024-03-11 09:00:00", "int extra;\n"},
            {"new/docs/guide.txt", "2024-03-10 10:30:00", "How to use it.\n"},
            {"stamp", "2024-03-06 00:00:00", "\n"},
        };
        for (const auto &f : files) test::make_file(dir / f.path, f.text, f.when);
    }

    test::run_result run(const std::vector<std::string> &args, const std::string &input = "") {
        return test::run_tralvik(args, dir.path(), input);
    }

    test::temp_dir dir;
};

struct mode_case {
    std::vector<std::string> args;
    std::string out;
};

std::string backslashed(std::string path) {
    for (char &c : path)
        if (c == '/') c = '\\';
    return path;
}

std::string upper(std::string text) {
    for (char &c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// The lines that ^m writes with the level text "  " for a directory path:
// one for each backslash after the first character, and the whole path.
std::string levels(const std::string &path) {
    std::string lines;
    for (size_t i = 1; i < path.size(); ++i)
        if (path[i] == '\\') lines += "  " + path.substr(0, i) + "\n";
    return lines + "  " + path + "\n";
}

TEST_F(ShippedModes, EverySectionWritesItsReport) {
    const mode_case cases[] = {
        // The unnamed section: the everyday comparison.
        {{"-=", "C:old", "C:new"},
         "Comparison of C:OLD\\ (dir_1) with C:NEW\\ (dir_2)\n"
         "Made <now>\n"
         "\n"
         "C:OLD\\\n"
         "  PHOTO.JPG     2024-03-08  12:00:00       21  only in dir_2\n"
         "  NOTES.TXT     2024-03-01  09:00:00       20  dir_1\n"
         "                2024-03-01  09:00:00       29  dir_2\n"
         "  REPORT.DOC    2024-03-02  14:30:00       21  dir_1\n"
         "                2024-03-09  17:45:00       21  dir_2, newer\n"
         "  TODO.TXT      2024-03-03  08:15:00       20  dir_1\n"
         "                2024-03-07  08:15:00       20  dir_2, newer\n"
         "\n"
         "C:OLD\\SRC\\\n"
         "  OLD.C         2024-02-20  16:40:00       17  only in dir_1\n"
         "  EXTRA.C       2024-03-11  09:00:00       11  only in dir_2\n"
         "  UTIL.C        2024-03-04  11:05:00       35  dir_1\n"
         "                2024-03-10  10:20:00       35  dir_2, newer\n"
         "\n"
         "C:OLD\\TMP\\   (not in dir_2)\n"
         "  SCRATCH.TXT   2024-03-05  18:00:00        8  only in dir_1\n"
         "\n"
         "Changed: 4   only in dir_1: 2   only in dir_2: 2\n"},
        // The newer side is marked on the dir_1 line too.
        {{"-=", "C:new", "C:old"},
         "Comparison of C:NEW\\ (dir_1) with C:OLD\\ (dir_2)\n"
         "Made <now>\n"
         "\n"
         "C:NEW\\\n"
         "  PHOTO.JPG     2024-03-08  12:00:00       21  only in dir_1\n"
         "  NOTES.TXT     2024-03-01  09:00:00       29  dir_1\n"
         "                2024-03-01  09:00:00       20  dir_2\n"
         "  REPORT.DOC    2024-03-09  17:45:00       21  dir_1, newer\n"
         "                2024-03-02  14:30:00       21  dir_2\n"
         "  TODO.TXT      2024-03-07  08:15:00       20  dir_1, newer\n"
         "                2024-03-03  08:15:00       20  dir_2\n"
         "\n"
         "C:NEW\\DOCS\\   (not in dir_2)\n"
         "  GUIDE.TXT     2024-03-10  10:30:00       15  only in dir_1\n"
         "\n"
         "C:NEW\\SRC\\\n"
         "  EXTRA.C       2024-03-11  09:00:00       11  only in dir_1\n"
         "  OLD.C         2024-02-20  16:40:00       17  only in dir_2\n"
         "  UTIL.C        2024-03-10  10:20:00       35  dir_1, newer\n"
         "                2024-03-04  11:05:00       35  dir_2\n"
         "\n"
         "Changed: 4   only in dir_1: 3   only in dir_2: 1\n"},
        {{"-=short", "C:old", "C:new"},
         "PHOTO.JPG\nNOTES.TXT\nREPORT.DOC\nTODO.TXT\n"
         "SRC\\OLD.C\nSRC\\EXTRA.C\nSRC\\UTIL.C\nTMP\\SCRATCH.TXT\n"},
        // The relative paths do not depend on how the roots are written.
        {{"-=short", "C:./old", test::dos_path(dir.path()) + "/new"},
         "PHOTO.JPG\nNOTES.TXT\nREPORT.DOC\nTODO.TXT\n"
         "SRC\\OLD.C\nSRC\\EXTRA.C\nSRC\\UTIL.C\nTMP\\SCRATCH.TXT\n"},
        // A file of the same time and another size (NOTES.TXT) is copied too.
        {{"-=newer", "C:new", "C:old"},
         "C:NEW\\PHOTO.JPG\nC:NEW\\NOTES.TXT\nC:NEW\\REPORT.DOC\nC:NEW\\TODO.TXT\nC:NEW\\DOCS\\GUIDE.TXT\n"
         "C:NEW\\SRC\\EXTRA.C\nC:NEW\\SRC\\UTIL.C\n"},
        // Nothing of dir_1 is newer: what dir_2 lacks, and the file of the
        // same time whose size differs.
        {{"-=newer", "C:old", "C:new"}, "C:OLD\\NOTES.TXT\nC:OLD\\SRC\\OLD.C\nC:OLD\\TMP\\SCRATCH.TXT\n"},
        {{"-=batch", "C:new", "C:old"},
         "@ECHO OFF\n"
         "REM tralvik: copy the new files of C:NEW\\ to C:OLD\\  <now>\n"
         "COPY C:NEW\\PHOTO.JPG C:OLD\\\n"
         "COPY C:NEW\\NOTES.TXT C:OLD\\\n"
         "COPY C:NEW\\REPORT.DOC C:OLD\\\n"
         "COPY C:NEW\\TODO.TXT C:OLD\\\n"
         "MD C:OLD\\DOCS\n"
         "COPY C:NEW\\DOCS\\GUIDE.TXT C:OLD\\DOCS\\\n"
         "COPY C:NEW\\SRC\\EXTRA.C C:OLD\\SRC\\\n"
         "COPY C:NEW\\SRC\\UTIL.C C:OLD\\SRC\\\n"
         "REM 7 files\n"},
        // A target that does not exist yet is made first, and so is each
        // directory below it, parents before children.
        {{"-=batch", "C:new", "C:backup"},
         "@ECHO OFF\n"
         "REM tralvik: copy the new files of C:NEW\\ to C:BACKUP\\  <now>\n"
         "MD C:BACKUP\n"
         "COPY C:NEW\\NOTES.TXT C:BACKUP\\\n"
         "COPY C:NEW\\PHOTO.JPG C:BACKUP\\\n"
         "COPY C:NEW\\REPORT.DOC C:BACKUP\\\n"
         "COPY C:NEW\\TODO.TXT C:BACKUP\\\n"
         "MD C:BACKUP\\DOCS\n"
         "COPY C:NEW\\DOCS\\GUIDE.TXT C:BACKUP\\DOCS\\\n"
         "MD C:BACKUP\\LIB\n"
         "COPY C:NEW\\LIB\\UTIL.H C:BACKUP\\LIB\\\n"
         "MD C:BACKUP\\SRC\n"
         "COPY C:NEW\\SRC\\EXTRA.C C:BACKUP\\SRC\\\n"
         "COPY C:NEW\\SRC\\MAIN.C C:BACKUP\\SRC\\\n"
         "COPY C:NEW\\SRC\\UTIL.C C:BACKUP\\SRC\\\n"
         "REM 9 files\n"},
        // TODO.TXT has the same contents but another time stamp: not the same.
        {{"-=same", "C:old", "C:new"}, "LIB\\UTIL.H\nSRC\\MAIN.C\n"},
        // SRC holds all three kinds; LIB, the same on both sides, is left out.
        {{"-=sizes", "C:old", "C:new"},
         "Sizes: C:OLD\\ (dir_1) against C:NEW\\ (dir_2)\n"
         "                    files           bytes\n"
         "\n"
         "C:OLD\\\n"
         "  only in dir_2         1              21\n"
         "  changed               3              61\n"
         "\n"
         "C:OLD\\SRC\\\n"
         "  only in dir_1         1              17\n"
         "  only in dir_2         1              11\n"
         "  changed               1              35\n"
         "\n"
         "C:OLD\\TMP\\\n"
         "  only in dir_1         1               8\n"
         "\n"
         "Total\n"
         "  only in dir_1         2              25\n"
         "  only in dir_2         2              32\n"
         "  changed               4              96\n"},
        // A changed file counts with its size in dir_1.
        {{"-=sizes", "C:new", "C:old"},
         "Sizes: C:NEW\\ (dir_1) against C:OLD\\ (dir_2)\n"
         "                    files           bytes\n"
         "\n"
         "C:NEW\\\n"
         "  only in dir_1         1              21\n"
         "  changed               3              70\n"
         "\n"
         "C:NEW\\DOCS\\\n"
         "  only in dir_1         1              15\n"
         "\n"
         "C:NEW\\SRC\\\n"
         "  only in dir_1         1              11\n"
         "  only in dir_2         1              17\n"
         "  changed               1              35\n"
         "\n"
         "Total\n"
         "  only in dir_1         3              47\n"
         "  only in dir_2         1              17\n"
         "  changed               4             105\n"},
        {{"-=tree", "C:old"}, "C:\n  OLD\n    LIB\n    SRC\n    TMP\nsubdirectories: 3\n"},
        // An absolute root written with backslashes: one line per level.
        {{"-=tree", test::dos_path(backslashed(dir.path())) + "\\new"},
         test::drive() + "\n" + levels(upper(backslashed(test::dos_path(dir.path())).substr(2)) + "\\NEW") +
             "    DOCS\n    LIB\n    SRC\nsubdirectories: 3\n"},
        {{"-=since", "-org_file=stamp", "C:new"},
         "Chosen by the time stamp of the reference file, in C:NEW\\\n"
         "2024-03-08  12:00:00       21  C:NEW\\PHOTO.JPG\n"
         "2024-03-09  17:45:00       21  C:NEW\\REPORT.DOC\n"
         "2024-03-07  08:15:00       20  C:NEW\\TODO.TXT\n"
         "2024-03-10  10:30:00       15  C:NEW\\DOCS\\GUIDE.TXT\n"
         "2024-03-11  09:00:00       11  C:NEW\\SRC\\EXTRA.C\n"
         "2024-03-10  10:20:00       35  C:NEW\\SRC\\UTIL.C\n"},
        // The reference may also come before the section; here the files
        // not changed since.
        {{"-org_file=stamp", "-flg_new=-", "-flg_old=+", "-=since", "C:new"},
         "Chosen by the time stamp of the reference file, in C:NEW\\\n"
         "2024-03-01  09:00:00       29  C:NEW\\NOTES.TXT\n"
         "2024-03-04  11:00:00       16  C:NEW\\LIB\\UTIL.H\n"
         "2024-03-04  11:00:00       29  C:NEW\\SRC\\MAIN.C\n"},
    };
    for (const auto &c : cases) {
        std::string command;
        for (const auto &a : c.args) command += " " + a;
        SCOPED_TRACE("tralvik" + command);
        test::run_result r = run(c.args);
        EXPECT_EQ(test::mask_now(r.out), c.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.code, 0);
    }
}

// A mode that selects by the reference time stamp does not run without one:
// a report of every file, or of none, would look like an answer.
TEST_F(ShippedModes, SinceWithoutAReferenceFileStopsWithAMessage) {
    const std::vector<std::string> arg_lists[] = {
        {"-=since", "C:new"},
        {"-=since", "C:old", "C:new"},
        {"-=since", "-flg_new=-", "-flg_old=+", "C:new"},
    };
    for (const auto &args : arg_lists) {
        SCOPED_TRACE(args[1]);
        test::run_result r = run(args);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "No reference time stamp: give the reference file with -org_file=<file>\n");
        EXPECT_EQ(r.code, 6);
    }
    // The statement is what stops it, in any section; off, the same
    // section runs.
    test::make_file(dir / "mine.txt", "#tralvik\n#begin\n#need_org=+\n#need_org=-\n#script\n^F^r\n", "");
    test::run_result r = run({"-in=mine.txt", "-head_script=", "-sub_script=", "-foot_script=", "C:new"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.code, 0);
    r = run({"-need_org=x", "C:new"});
    EXPECT_EQ(r.err, "Error in parameter: -need_org=x\n");
    EXPECT_EQ(r.code, 6);
}

TEST_F(ShippedModes, TheBatchFileCopiesWhatTheNewerListNames) {
    // Both sections pick the same files: each COPY line names one path of
    // the newer list, in the same order.
    test::run_result newer = run({"-=newer", "C:new", "C:old"});
    test::run_result batch = run({"-=batch", "C:new", "C:old"});
    ASSERT_EQ(newer.code, 0);
    ASSERT_EQ(batch.code, 0);
    std::string copied;
    std::istringstream lines(batch.out);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind("COPY ", 0) == 0) copied += line.substr(5, line.find(' ', 5) - 5) + "\n";
    EXPECT_EQ(copied, newer.out);
}

// The sections and comment blocks of the shipped file, read the way a user
// reads it: a "#begin" line opens a section, "#comment" to "#endcomment"
// is a block.
struct shipped_section {
    std::string head;      // the rest of the #begin line after "#begin "
    std::string comments;  // the lines of its comment blocks
};

std::vector<shipped_section> shipped_sections() {
    std::vector<shipped_section> sections;
    std::istringstream in(test::read_file(TRALVIK_SOURCE_DIR "/tralvik.txt"));
    std::string line;
    bool in_comment = false;
    while (std::getline(in, line)) {
        if (in_comment) {
            if (line.rfind("#endcomment", 0) == 0)
                in_comment = false;
            else
                sections.back().comments += line + "\n";
        } else if (line == "#begin" || line.rfind("#begin ", 0) == 0) {
            sections.push_back({line.size() > 7 ? line.substr(7) : "", ""});
        } else if (!sections.empty() && line == "#comment") {
            in_comment = true;
        }
    }
    return sections;
}

TEST(ShippedFile, HoldsTheModesOfTheProductEachWithAnExample) {
    const char *const names[] = {"", "short", "newer", "batch", "same", "sizes", "tree", "since", "long", "seal", "json", "html"};
    std::vector<shipped_section> sections = shipped_sections();
    ASSERT_EQ(sections.size(), std::size(names));
    for (size_t i = 0; i < sections.size(); ++i) {
        EXPECT_EQ(sections[i].head, names[i]);
        const std::string example = std::string("Example:  tralvik -=") + names[i] + " ";
        EXPECT_NE(sections[i].comments.find(example), std::string::npos)
            << "section '" << names[i] << "' shows no example";
    }
    EXPECT_EQ(test::read_file(TRALVIK_SOURCE_DIR "/tralvik.txt").rfind("#tralvik\n", 0), 0u);
}

TEST(ShippedFile, TheBuildPutsTheCurrentOneBesideTheProgram) {
    std::string binary = TRALVIK_BINARY;
    std::string beside = binary.substr(0, binary.rfind('/') + 1) + "tralvik.txt";
    EXPECT_EQ(test::read_file(beside), test::read_file(TRALVIK_SOURCE_DIR "/tralvik.txt"))
        << beside << " is not the current tralvik.txt (the build copies it when it links the program)";
}

using expected::usage_text;
const std::string &more_prompt = expected::pause;


TEST(ShippedFile, QuestionMarkListsItsSectionNames) {
    test::temp_dir cwd;  // no tralvik.txt here: the one beside the program counts
    test::run_result r = test::run_tralvik({"-?"}, cwd.path());  // input at its end: any key
    EXPECT_EQ(r.out, expected::introduction + "<NULL>\tshort\tnewer\tbatch\tsame\tsizes\ttree\tsince\tlong\tseal\tjson\thtml\t");
    EXPECT_EQ(r.err, usage_text);
    EXPECT_EQ(r.code, 1);
}

TEST(ShippedFile, HelpShowsTheCommentsOfEverySection) {
    if (!test::have_terminal()) GTEST_SKIP() << test::no_terminal;
    std::vector<shipped_section> sections = shipped_sections();
    std::string out, err;
    for (size_t i = 0; i < sections.size(); ++i) {
        // A pause comes between two sections, after the comments of the first.
        if (i > 0) err += more_prompt;
        out += std::string(53, '_') + "\n-m=" + sections[i].head + "\n" + sections[i].comments;
    }
    test::temp_dir cwd;
    // At a terminal it pauses between sections; into a pager or a file,
    // where nobody answers, it does not.
    test::run_result r = test::run_on_terminal(TRALVIK_BINARY, 1, {"-h"}, cwd.path(), "keys");
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.code, 1);
    r = test::run_tralvik({"-h"}, cwd.path(), "keys");
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.code, 1);

    for (const shipped_section &s : sections) {
        if (s.head.empty()) continue;  // -h= alone is -h
        SCOPED_TRACE("-h=" + s.head);
        r = test::run_tralvik({"-h=" + s.head}, cwd.path());
        EXPECT_EQ(r.out, s.comments);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.code, 1);
    }
}

#ifdef _WIN32
// The symbol table of a PE file: where it starts and how many symbols it
// holds, from the COFF header that follows the "PE\0\0" signature.
struct coff_symbols {
    uint32_t pointer = 0, count = 0;
};
coff_symbols symbols_of(const std::string &image) {
    auto u32 = [&](size_t at) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(image.at(at + static_cast<size_t>(i)));
        return v;
    };
    const size_t pe = u32(0x3C);
    EXPECT_EQ(image.substr(pe, 4), std::string("PE\0\0", 4));
    return {u32(pe + 12), u32(pe + 16)};
}

// The program built to be handed out is stripped; the one with its symbols
// stays in the build folder for a debugger.
TEST(ShippedProgram, IsStrippedWithTheDebugCopyBesideIt) {
    const std::string program = test::read_file(TRALVIK_BINARY);
    const std::string debug = test::read_file(TRALVIK_BUILD_DIR "/tralvik-debug.exe");
    ASSERT_FALSE(program.empty());
    ASSERT_FALSE(debug.empty()) << "no tralvik-debug.exe in the build folder";
    coff_symbols stripped = symbols_of(program), full = symbols_of(debug);
    EXPECT_EQ(stripped.pointer, 0u);
    EXPECT_EQ(stripped.count, 0u);
    EXPECT_GT(full.count, 0u);
    EXPECT_LT(program.size() * 4, debug.size());
}
#endif

TEST(ShippedFile, OneInTheWorkingDirectoryComesFirst) {
    test::temp_dir cwd;
    test::make_file(cwd / "tralvik.txt", "#tralvik\n#begin mine\n#comment\n  my own\n#endcomment\n", "");
    test::run_result r = test::run_tralvik({"-h=mine"}, cwd.path());
    EXPECT_EQ(r.out, "  my own\n");
    EXPECT_EQ(r.code, 1);
    r = test::run_tralvik({"-=short", "C:.", "C:."}, cwd.path());
    EXPECT_EQ(r.err, "Cannot find #begin: short\n");
    EXPECT_EQ(r.code, 6);
}

}  // namespace
