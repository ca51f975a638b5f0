// The bash completion, driven in bash as the shell drives it: the line so
// far in COMP_LINE and COMP_POINT, then the offers in COMPREPLY. The word
// breaks of an interactive shell apply (":" and "=" among them), so an
// offer is what bash puts in place of the part after the last break.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "posix_shim.h"
#include "processes.h"
#include "run.h"
#include "terminals.h"
#include "tree_fixtures.h"

namespace {

// Completes `line` in directory `cwd`; the offers one a line, sorted.
std::vector<std::string> offers(const std::string &line, const std::string &cwd) {
    const std::string script =
        "COMP_WORDBREAKS=$' \\t\\n\"\\'><=;|&(:'\n"
        "source '" TRALVIK_SOURCE_DIR "/completion/tralvik' || exit 3\n"
        "COMP_LINE=$1; COMP_POINT=${#COMP_LINE}\n"
        "_tralvik tralvik '' ''\n"
        "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    test::run_result r = test::run_program("/bin/bash", {"-c", script, "bash", line}, cwd);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> words;
    std::istringstream in(r.out);
    for (std::string w; std::getline(in, w);)
        if (!w.empty()) words.push_back(w);
    std::sort(words.begin(), words.end());
    return words;
}

class completion : public ::testing::Test {
protected:
    void SetUp() override {
        test::make_file(dir / "tralvik.txt",
                        "#tralvik\n#begin\n#begin short\n#begin sizes  with a note\n#beginner\n#begin=batch\n", "");
        test::make_file(dir / "my.txt", "#tralvik\n#begin mine\n#begin also\n", "");
        test::make_file(dir / "my.lst", "", "");
        test::make_file(dir / "src/sub/a.c", "", "");
        test::make_file(dir / "src/b.c", "", "");
        test::make_dir(dir / "stuff");
    }
    test::temp_dir dir;
};

TEST_F(completion, OffersWhatEachPlaceTakes) {
    using words = std::vector<std::string>;
    struct {
        const char *line;
        words expected;
    } cases[] = {
        {"tralvik -ch", {"-chk_12=", "-chk_1=", "-chk_2=", "-chk_sb="}},
        {"tralvik -h", {"-h", "-h=", "-head_script="}},
        {"tralvik --", {"--help", "--version"}},
        // Mode names of the sections; bash keeps "-=" and "-m=" itself.
        {"tralvik -=s", {"short", "sizes"}},
        {"tralvik -m=", {"batch", "short", "sizes"}},
        {"tralvik -h=b", {"batch"}},
        {"tralvik -in=my.txt -m=", {"also", "mine"}},  // the file given with -in
        {"tralvik -in=none.txt -=", {}},
        // File names for the files the program reads or writes (bash adds
        // the "/" of a directory).
        {"tralvik -in=my", {"my.lst", "my.txt"}},
        {"tralvik -out=+my.l", {"+my.lst"}},
        {"tralvik -org_file=s", {"src", "stuff"}},
        // On/off values.
        {"tralvik -cmp_dif=", {"+", "-"}},
        {"tralvik -exit_none=+", {"+"}},
        {"tralvik -max_file=", {}},
        // The digests.
        {"tralvik -digest=", {"-", "sha256", "xxh128"}},
        {"tralvik -digest=s", {"sha256"}},
        // Directories with a drive letter; bash keeps "C:" itself.
        {"tralvik C:s", {"src", "stuff"}},
        {"tralvik -=short C:src C:src/", {"src/sub"}},
        {"tralvik src", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(offers(c.line, dir.path()), c.expected);
    }
}

// Names with a blank and a quote: what is typed may be escaped or quoted,
// and the offers are the names themselves (bash quotes them as it inserts
// them, and marks a directory with its "/", as for any file name).
TEST_F(completion, ReadsQuotedAndEscapedWords) {
    test::make_dir(dir / "my dir/inner");
    test::make_dir(dir / "it's");
    test::make_file(dir / "my file.txt", "", "");
    using words = std::vector<std::string>;
    struct {
        const char *line;
        words expected;
    } cases[] = {
        {"tralvik C:my", {"my dir"}},
        {"tralvik C:my\\ d", {"my dir"}},
        {"tralvik C:\"my d", {"my dir"}},
        {"tralvik C:'my dir'/", {"my dir/inner"}},
        // Inside quotes a ":" breaks nothing: bash replaces the whole word.
        {"tralvik \"C:my d", {"C:my dir"}},
        {"tralvik C:it", {"it's"}},
        {"tralvik C:it\\'", {"it's"}},
        {"tralvik -in=my\\ f", {"my file.txt"}},
        {"tralvik -in='my f", {"my file.txt"}},
        // The words before count as the shell passes them.
        {"tralvik '-in=my.txt' -m=", {"also", "mine"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(offers(c.line, dir.path()), c.expected);
    }
}

// An interactive bash on a pseudo-terminal, as a user has it: `keys` are
// typed, then the shell exits; what it wrote comes back. A function
// "tralvik" stands in for the program and prints each argument it gets as
// <argument>, so the words that a completed line passes can be seen.
std::string typed_into_bash(const std::string &keys, const std::string &cwd) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "no pseudo-terminal";
    const std::string slave_name = ptsname(master);
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        int slave = open(slave_name.c_str(), O_RDWR);
        if (slave < 0) _exit(127);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        close(slave);
        close(master);
        if (chdir(cwd.c_str()) != 0) _exit(127);
        setenv("TERM", "dumb", 1);
        setenv("INPUTRC", "/dev/null", 1);
        setenv("HOME", cwd.c_str(), 1);
        setenv("PS1", "$ ", 1);
        execl("/bin/bash", "bash", "--norc", "--noprofile", "-i", static_cast<char *>(nullptr));
        _exit(127);
    }
    const std::string script = "source '" TRALVIK_SOURCE_DIR "/completion/tralvik'\n"
                               "tralvik() { printf '<%s>\\n' \"$@\"; }\n" +
                               keys + "exit\n";
    if (write(master, script.data(), script.size()) != static_cast<ssize_t>(script.size())) return "write failed";
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 200) > 0) {
            char buf[4096];
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;  // the shell has gone: the terminal is closed
            out.append(buf, static_cast<size_t>(n));
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            break;
        }
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    return out;
}

TEST_F(completion, TabInsertsNamesThatStayOneWord) {
    if (!test::have_terminal()) GTEST_SKIP() << test::no_terminal;
    test::make_dir(dir / "my dir");
    test::make_dir(dir / "it's");
    test::make_file(dir / "my file.txt", "", "");
    const struct {
        const char *typed;
        const char *passed;
    } cases[] = {
        {"tralvik -=short C:my\t\n", "<-=short>\r\n<C:my dir/>"},
        {"tralvik C:it\t\n", "<C:it's/>"},
        {"tralvik C:\"my\t\n", "<C:my dir/>"},
        {"tralvik -in=sr\t\n", "<-in=src/>"},
        {"tralvik -in=my\\ f\t\n", "<-in=my file.txt>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        std::string out = typed_into_bash(c.typed, dir.path());
        EXPECT_NE(out.find(std::string(c.passed) + "\r\n"), std::string::npos) << out;
    }
}

TEST_F(completion, OffersEveryStatementOfTheProgram) {
    std::vector<std::string> all = offers("tralvik -", dir.path());
    std::set<std::string> offered(all.begin(), all.end());
    for (const char *extra : {"--help", "--version", "-?", "-h", "-h=", "-more"})
        EXPECT_TRUE(offered.count(extra)) << extra << " is not offered";
    // Every keyword but those that only mark up a script file.
    for (int k = 0; k < keyword_count; ++k) {
        std::string keyword = keyword_table[k].name;
        if (keyword == "begin" || keyword == "comment" || keyword == "endcomment") continue;
        EXPECT_TRUE(offered.count("-" + keyword + "=")) << "-" << keyword << "= is not offered";
    }
}

}  // namespace
