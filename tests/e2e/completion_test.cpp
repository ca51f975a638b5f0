// The bash completion, driven in bash as the shell drives it: the line so
// far in COMP_LINE and COMP_POINT, then the offers in COMPREPLY. The word
// breaks of an interactive shell apply (":" and "=" among them), so an
// offer is what bash puts in place of the part after the last break.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "run.h"
#include "test_support.h"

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
        // File names for the files the program reads or writes.
        {"tralvik -in=my", {"my.lst", "my.txt"}},
        {"tralvik -out=+my.l", {"+my.lst"}},
        {"tralvik -org_file=s", {"src/", "stuff/"}},
        // On/off values.
        {"tralvik -cmp_dif=", {"+", "-"}},
        {"tralvik -exit_none=+", {"+"}},
        {"tralvik -max_file=", {}},
        // The digests.
        {"tralvik -digest=", {"-", "sha256", "xxh128"}},
        {"tralvik -digest=s", {"sha256"}},
        // Directories with a drive letter; bash keeps "C:" itself.
        {"tralvik C:s", {"src/", "stuff/"}},
        {"tralvik -=short C:src C:src/", {"src/sub/"}},
        {"tralvik src", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(offers(c.line, dir.path()), c.expected);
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
