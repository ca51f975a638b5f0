// The README shows what `make demo` prints and what its commands print.
// This test runs the demo into a temporary directory and compares its
// output with the README's, then runs the README's commands there, in
// order, and compares what they print, so the README cannot drift from
// the program.
//
// Fenced blocks that the test reads, by their info string:
//   demo         the whole output of the demo
//   file NAME    a file written into the demo's directory as shown
//   console      commands ("$ ", a command going on on lines that begin
//                with "> "), run by sh in the demo's directory with the
//                built program first on PATH, each followed by what it
//                prints on standard output; a last line "[exit N]" gives
//                the exit code of the last command (0 when missing);
//                build/tralvik is the built program, as in the source tree
//   stderr       the standard error of the console block before it
// "2024-03-12  10:00:00" stands for the time of the run. Every other block
// is prose for the reader.
#include <gtest/gtest.h>

#include <filesystem>

#include <sstream>
#include <string>
#include <vector>

#include "doc_blocks.h"
#include "processes.h"
#include "tree_fixtures.h"

namespace {

using block = test::doc_block;

// The time of the run as the README shows it, in the form mask_now gives.
std::string with_now(std::string text) {
    const std::string shown = "2024-03-12  10:00:00";
    for (size_t at = text.find(shown); at != std::string::npos; at = text.find(shown, at))
        text.replace(at, shown.size(), "<now>");
    return text;
}

struct console {
    std::string script;
    std::string out;
    std::string err;
    int code = 0;
    int line = 0;
};

console read_console(const block &b) {
    console c;
    c.line = b.line;
    std::istringstream in(b.text);
    std::string line;
    bool command_seen = false;
    while (std::getline(in, line)) {
        if (line.rfind("$ ", 0) == 0) {
            c.script += line.substr(2) + "\n";
            command_seen = true;
        } else if (line.rfind("> ", 0) == 0 && command_seen) {
            c.script += line.substr(2) + "\n";
        } else if (line.rfind("[exit ", 0) == 0) {
            c.code = std::stoi(line.substr(6));
        } else {
            c.out += line + "\n";
        }
    }
    return c;
}

TEST(Readme, TheDemoAndEveryCommandPrintWhatTheReadmeShows) {
#ifdef _WIN32
    GTEST_SKIP() << "the demo is a POSIX shell script";
#endif
    const std::string readme = test::read_file(TRALVIK_SOURCE_DIR "/README.md");
    ASSERT_FALSE(readme.empty()) << "README.md cannot be read";
    const std::vector<block> blocks = test::read_doc_blocks(readme);

    test::temp_dir dir;
    const std::string out_dir = dir / "out";
    test::run_result demo =
        test::run_program("/bin/sh", {TRALVIK_SOURCE_DIR "/demo/run.sh", TRALVIK_BINARY, out_dir});
    ASSERT_EQ(demo.code, 0) << demo.err;
    EXPECT_EQ(demo.err, "");

    const std::string binary = TRALVIK_BINARY;
    const std::string build_dir = binary.substr(0, binary.rfind('/'));
    const std::string path_line = "PATH='" + build_dir + "':\"$PATH\"\n";
    // Commands written as from the source tree run the built program as
    // build/tralvik.
    std::filesystem::create_directory_symlink(build_dir, out_dir + "/build");
    int demo_blocks = 0, consoles = 0;
    for (size_t i = 0; i < blocks.size(); ++i) {
        const block &b = blocks[i];
        if (b.info == "demo") {
            ++demo_blocks;
            EXPECT_EQ(test::mask_now(demo.out), with_now(b.text)) << "README.md:" << b.line;
        } else if (b.info.rfind("file ", 0) == 0) {
            test::make_file(out_dir + "/" + b.info.substr(5), b.text, "");
        } else if (b.info == "console") {
            ++consoles;
            console c = read_console(b);
            if (i + 1 < blocks.size() && blocks[i + 1].info == "stderr") c.err = blocks[i + 1].text;
            test::run_result r = test::run_program("/bin/sh", {"-c", path_line + c.script}, out_dir);
            EXPECT_EQ(test::mask_now(r.out), with_now(c.out)) << "README.md:" << c.line << "\n" << c.script;
            EXPECT_EQ(r.err, c.err) << "README.md:" << c.line << "\n" << c.script;
            EXPECT_EQ(r.code, c.code) << "README.md:" << c.line << "\n" << c.script;
        }
    }
    EXPECT_EQ(demo_blocks, 1);
    EXPECT_GT(consoles, 3);
}

}  // namespace
