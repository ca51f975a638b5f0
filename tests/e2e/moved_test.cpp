// A file moved between two trees: with a digest, -cmp_dif=+ and directories
// as entries, a file only in dir_1 and a file only in dir_2 of the same size
// and digest are one record, shown where the file is now; through the
// binary and the shipped modes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "own_program.h"
#include "processes.h"
#include "tree_fixtures.h"

namespace {

// A report under long names shows the host's separator: the paths here are
// written with "/", and on_host gives them the host's.
std::string on_host(std::string text, const std::string &separator = "\\") {
#ifdef _WIN32
    for (size_t at = text.find('/'); at != std::string::npos; at = text.find('/', at + separator.size()))
        text.replace(at, 1, separator);
#else
    (void)separator;
#endif
    return text;
}

// Every record with its kind and its paths from the roots: a file moved
// with both.
const char *const every_kind = "-script=^Km> ^o1 -> ^o2^i\n^1- ^o1\n^2+ ^o2\n^0! ^o1";

class moved_files : public ::testing::Test {
protected:
    void SetUp() override {
        // Kept, moved into another directory (and renamed), moved up to the
        // root, gone, and new with the size of the moved ones.
        file("old/keep.txt", "same");
        file("new/keep.txt", "same");
        file("old/sub/x.txt", "hello");
        file("new/other/y.txt", "hello");
        file("old/zz/deep.txt", "moved up");
        file("new/deep.txt", "moved up");
        file("old/gone.txt", "abcde");
        file("new/fresh.txt", "abcdf");
    }
    void file(const std::string &path, const std::string &contents) {
        test::make_file(tralvik.work() + "/" + path, contents);
    }
    test::run_result run(std::vector<std::string> args) const {
        args.insert(args.end(), {"-head_script=", "-sub_script=", "-foot_script=", "C:old", "C:new"});
        return tralvik.run(args);
    }
    e2e::own_program tralvik{"#tralvik\n#begin\n"};
};

TEST_F(moved_files, ARecordOfBothPathsWhereTheFileIsNow) {
    // The move up is found before the directory it came from is walked; the
    // file gone and the new one of its size have other digests.
    const std::string moved = "- gone.txt\n- sub/\n- zz/\n> zz/deep.txt -> deep.txt\n+ fresh.txt\n+ other/\n"
                              "> sub/x.txt -> other/y.txt\n";
    for (const char *digest : {"-digest=xxh128", "-digest=sha256"})
        for (const char *threads : {"-threads=1", "-threads=4"}) {
            SCOPED_TRACE(std::string(digest) + " " + threads);
            test::expect_run(run({"-lfn=+", "-dirs=+", "-cmp_dif=+", digest, threads, every_kind}), 0, on_host(moved));
        }
}

TEST_F(moved_files, WithoutADigestOrDirsOrContentsNothingMoves) {
    const std::string apart = "- gone.txt\n- sub/\n- zz/\n+ deep.txt\n+ fresh.txt\n+ other/\n+ other/y.txt\n"
                              "- sub/x.txt\n- zz/deep.txt\n";
    const std::string apart_no_dirs = "- gone.txt\n+ deep.txt\n+ fresh.txt\n- sub/x.txt\n- zz/deep.txt\n";
    struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"-dirs=+", "-cmp_dif=+"}, apart},
        {{"-dirs=+", "-digest=xxh128"}, apart},
        {{"-cmp_dif=+", "-digest=xxh128"}, apart_no_dirs},
    };
    for (auto &c : cases) {
        c.args.insert(c.args.begin(), "-lfn=+");
        c.args.push_back(every_kind);
        SCOPED_TRACE(c.args[1] + " " + c.args[2]);
        test::expect_run(run(c.args), 0, on_host(c.out));
    }
}

TEST_F(moved_files, FilesSharingADigestMoveInTheWalksOrder) {
    // Three copies gone, two arrived: the first two gone pair with the two
    // arrived in the walk's order, the third stays gone.
    file("old/a/1.txt", "copy");
    file("old/a/2.txt", "copy");
    file("old/b/3.txt", "copy");
    file("new/c/4.txt", "copy");
    file("new/c/5.txt", "copy");
    auto r = run({"-lfn=+", "-dirs=+", "-cmp_dif=+", "-digest=xxh128", every_kind});
    test::expect_run(r, 0,
                     on_host("- a/\n- b/\n- gone.txt\n- sub/\n- zz/\n+ c/\n> zz/deep.txt -> deep.txt\n+ fresh.txt\n"
                             "+ other/\n- b/3.txt\n> a/1.txt -> c/4.txt\n> a/2.txt -> c/5.txt\n"
                             "> sub/x.txt -> other/y.txt\n"));
    // ^KM ends the script of every other record.
    r = run({"-lfn=+", "-dirs=+", "-cmp_dif=+", "-digest=xxh128", "-script=^KM^o1 -> ^o2^r"});
    test::expect_run(r, 0,
                     on_host("zz/deep.txt -> deep.txt\na/1.txt -> c/4.txt\na/2.txt -> c/5.txt\nsub/x.txt -> other/y.txt\n"));
}

TEST_F(moved_files, NothingButAMoveIsADifference) {
    e2e::own_program only_moved{"#tralvik\n#begin\n"};
    test::make_file(only_moved.work() + "/old/a/x.txt", "hello");
    test::make_file(only_moved.work() + "/new/a/y.txt", "hello");
    auto r = only_moved.run({"-lfn=+", "-dirs=+", "-cmp_dif=+", "-digest=xxh128", "-exit_none=+", "-head_script=",
                             "-sub_script=", "-foot_script=", every_kind, "C:old", "C:new"});
    test::expect_run(r, 0, on_host("> a/x.txt -> a/y.txt\n"));
    std::remove((only_moved.work() + "/new/a/y.txt").c_str());
    test::make_file(only_moved.work() + "/new/a/x.txt", "hello");
    r = only_moved.run({"-lfn=+", "-dirs=+", "-cmp_dif=+", "-digest=xxh128", "-exit_none=+", "-head_script=",
                        "-sub_script=", "-foot_script=", every_kind, "C:old", "C:new"});
    test::expect_run(r, 64, "");
}

// The shipped modes show a moved file as one record of its own.
TEST(moved_modes, LongAndJsonShowAMoveOnOneLine) {
    const std::string shipped = test::read_file(TRALVIK_SOURCE_DIR "/tralvik.txt");
    e2e::own_program tralvik{shipped.c_str()};
    test::make_file(tralvik.work() + "/old/sub/x.txt", "hello");
    test::make_file(tralvik.work() + "/new/y.txt", "hello");
    test::make_dir(tralvik.work() + "/new/sub");
    auto r = tralvik.run({"-=long", "-digest=xxh128", "-cmp_dif=+", "old", "new"});
    test::expect_run(r, 0, on_host("moved          sub/x.txt -> y.txt\n"));
    r = tralvik.run({"-=json", "-dirs=+", "-digest=xxh128", "-cmp_dif=+", "old", "new"});
    const std::string when = "\"2020-01-02T03:04:06+00:00\"";
    test::expect_run(r, 0,
                     "{\"kind\":\"moved\",\"path\":\"y.txt\",\"from\":" + on_host("\"sub/x.txt\"", "\\\\") +
                         ",\"size_1\":5,\"time_1\":" + when + ",\"size_2\":5,\"time_2\":" + when + "}\n");
}

}  // namespace
