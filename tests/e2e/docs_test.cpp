// The guide to writing scripts (docs/scripts.md) shows its examples with
// their output. This test reads the guide, builds its sample tree, runs
// every example with the built program and compares the output with what
// the guide shows, so the guide cannot drift from the program.
//
// Fenced blocks that the test reads, by their info string:
//   tree         the sample tree: one file a line, "path date time text"
//                (the file holds the text and a line break)
//   file NAME    a file written into the working directory as shown
//   console      "$ tralvik ..." (a trailing "\" joins lines), then the
//                standard output; a last line "[exit N]" gives the exit
//                code (0 when missing); "<now>" stands for the time of the run
//   stderr       the standard error of the console block just before it
// Every other block is prose for the reader.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "doc_blocks.h"
#include "processes.h"
#include "tree_fixtures.h"

namespace {

using block = test::doc_block;

std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// Splits a command line as a POSIX shell does for plain words: blanks
// separate, '...' is literal, "..." is literal but for \" and \\, and a
// backslash outside quotes takes the next character as it is.
std::vector<std::string> shell_words(const std::string &command) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    for (size_t i = 0; i < command.size(); ++i) {
        char c = command[i];
        if (c == ' ' || c == '\t') {
            if (in_word) words.push_back(word);
            word.clear();
            in_word = false;
        } else if (c == '\'') {
            in_word = true;
            size_t end = command.find('\'', i + 1);
            if (end == std::string::npos) throw std::runtime_error("unclosed ' in " + command);
            word += command.substr(i + 1, end - i - 1);
            i = end;
        } else if (c == '"') {
            in_word = true;
            for (++i; i < command.size() && command[i] != '"'; ++i) {
                if (command[i] == '\\' && i + 1 < command.size() &&
                    (command[i + 1] == '"' || command[i + 1] == '\\'))
                    ++i;
                word += command[i];
            }
            if (i >= command.size()) throw std::runtime_error("unclosed \" in " + command);
        } else if (c == '\\' && i + 1 < command.size()) {
            in_word = true;
            word += command[++i];
        } else {
            in_word = true;
            word += c;
        }
    }
    if (in_word) words.push_back(word);
    return words;
}

void make_tree(const test::temp_dir &dir, const std::string &text) {
    for (const std::string &line : split_lines(text)) {
        std::istringstream fields(line);
        std::string path, date, time;
        if (!(fields >> path >> date >> time)) continue;
        std::string contents;
        std::getline(fields >> std::ws, contents);
        test::make_file(dir / path, contents + "\n", date + " " + time);
    }
}

struct example {
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int code = 0;
    int line = 0;
};

example read_console(const block &b) {
    std::vector<std::string> lines = split_lines(b.text);
    example ex;
    ex.line = b.line;
    size_t i = 0;
    if (lines.empty() || lines[0].rfind("$ ", 0) != 0)
        throw std::runtime_error("console block without a command at line " + std::to_string(b.line));
    std::string command = lines[0].substr(2);
    while (!command.empty() && command.back() == '\\' && i + 1 < lines.size()) {
        command.pop_back();
        command += lines[++i];
    }
    ++i;
    ex.args = shell_words(command);
    if (ex.args.empty() || ex.args[0] != "tralvik")
        throw std::runtime_error("console block that does not run tralvik at line " + std::to_string(b.line));
    ex.args.erase(ex.args.begin());
    size_t end = lines.size();
    if (end > i && lines[end - 1].rfind("[exit ", 0) == 0) {
        ex.code = std::stoi(lines[end - 1].substr(6));
        --end;
    }
    for (; i < end; ++i) ex.out += lines[i] + "\n";
    return ex;
}

TEST(Docs, EveryExampleOfTheScriptGuideGivesTheOutputShown) {
    const std::string guide = test::read_file(TRALVIK_SOURCE_DIR "/docs/scripts.md");
    ASSERT_FALSE(guide.empty()) << "docs/scripts.md cannot be read";
    std::vector<block> blocks = test::read_doc_blocks(guide);

    test::temp_dir dir;
    int trees = 0;
    std::vector<example> examples;
    for (size_t k = 0; k < blocks.size(); ++k) {
        const block &b = blocks[k];
        if (b.info == "tree") {
            ++trees;
            make_tree(dir, b.text);
        } else if (b.info.rfind("file ", 0) == 0) {
            test::make_file(dir / b.info.substr(5), b.text, "");
        } else if (b.info == "console") {
            example ex = read_console(b);
            if (k + 1 < blocks.size() && blocks[k + 1].info == "stderr") ex.err = blocks[k + 1].text;
            // Files are written and runs made in the order of the guide, so
            // a file block applies to the examples after it.
            SCOPED_TRACE("docs/scripts.md line " + std::to_string(ex.line));
            test::run_result r = test::run_tralvik(ex.args, dir.path());
            EXPECT_EQ(test::mask_now(r.out), ex.out);
            EXPECT_EQ(r.err, ex.err);
            EXPECT_EQ(r.code, ex.code);
            examples.push_back(ex);
        }
    }
    EXPECT_EQ(trees, 1) << "the guide has one sample tree";
    EXPECT_GE(examples.size(), 15u) << "the examples were not found in the guide";
}

TEST(Docs, ShellWordsSplitLikeTheShell) {
    const struct {
        const char *command;
        std::vector<std::string> words;
    } cases[] = {
        {"tralvik C:old C:new", {"tralvik", "C:old", "C:new"}},
        {"tralvik '-script=^F ^L1^r'  C:a", {"tralvik", "-script=^F ^L1^r", "C:a"}},
        {"tralvik -script='^d1^s1\\' x", {"tralvik", "-script=^d1^s1\\", "x"}},
        {"tralvik \"-x=1=\\\"2\" C:\\\\a", {"tralvik", "-x=1=\"2", "C:\\a"}},
        {"tralvik -head_script= ''", {"tralvik", "-head_script=", ""}},
    };
    for (const auto &c : cases) EXPECT_EQ(shell_words(c.command), c.words) << c.command;
}

}  // namespace
