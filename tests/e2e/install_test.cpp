// The installed program: the layout that make install writes, the stripped
// binary finding its script file in the data directory, and make uninstall
// taking away exactly what was installed. Also the order in which a script
// file is looked for: the working directory, beside the program, then the
// data directory.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "own_program.h"
#include "processes.h"
#include "tree_fixtures.h"

namespace fs = std::filesystem;

namespace {

// A script file whose one section says where it was found.
std::string script_named(const std::string &where) {
    return "#tralvik\n#begin where\n#comment\n" + where + "\n#endcomment\n";
}

std::vector<std::string> tree_of(const std::string &root) {
    std::vector<std::string> paths;
    for (const auto &entry : fs::recursive_directory_iterator(root))
        paths.push_back(entry.path().string().substr(root.size()) + (entry.is_directory() ? "/" : ""));
    std::sort(paths.begin(), paths.end());
    return paths;
}

TEST(ScriptFileLookup, WorkingDirectoryThenBesideTheProgramThenTheDataDirectory) {
    e2e::own_program tralvik;
    const std::string places[] = {"work/tralvik.txt", "bin/tralvik.txt", "share/tralvik/tralvik.txt"};
    for (const std::string &place : places) test::make_file(tralvik.dir() / place, script_named(place));
    // Each run takes the first place that still holds a file, then the file
    // is removed, so the next run shows the next place.
    for (const std::string &place : places) {
        test::run_result r = tralvik.run({"-h=where"});
        EXPECT_EQ(r.out, place + "\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.code, 1);
        fs::remove(tralvik.dir() / place);
    }
    test::run_result r = tralvik.run({"-h=where"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Cannot open tralvik.txt: No such file or directory\n");
    EXPECT_EQ(r.code, 8);
}

TEST(Install, WritesTheLayoutAndUninstallRemovesIt) {
    test::temp_dir root;
    const std::string make_args = std::string(" -s -C '") + TRALVIK_SOURCE_DIR + "' BUILD='" + TRALVIK_BUILD_DIR +
                                  "' PREFIX=/usr DESTDIR='" + root.path() + "' JOBS=2";
    test::run_result r = test::run_program("/bin/sh", {"-c", "make" + make_args + " install >/dev/null"});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<std::string> layout = {
        "/usr/",
        "/usr/bin/",
        "/usr/bin/tralvik",
        "/usr/share/",
        "/usr/share/bash-completion/",
        "/usr/share/bash-completion/completions/",
        "/usr/share/bash-completion/completions/tralvik",
        "/usr/share/doc/",
        "/usr/share/doc/tralvik/",
        "/usr/share/doc/tralvik/LICENSE",
        "/usr/share/doc/tralvik/README.md",
        "/usr/share/doc/tralvik/scripts.md",
        "/usr/share/man/",
        "/usr/share/man/man1/",
        "/usr/share/man/man1/tralvik.1",
        "/usr/share/tralvik/",
        "/usr/share/tralvik/tralvik.txt",
    };
    EXPECT_EQ(tree_of(root.path()), layout);
    // Stripped: no symbol table left in the binary.
    EXPECT_EQ(test::read_file(root / "usr/bin/tralvik").find(".symtab"), std::string::npos);

    // The installed program finds its script file in the data directory.
    test::temp_dir cwd;
    r = test::run_program(root / "usr/bin/tralvik", {"-h=short"}, cwd.path());
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("Example:  tralvik -=short"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");

    r = test::run_program("/bin/sh", {"-c", "make" + make_args + " uninstall >/dev/null"});
    ASSERT_EQ(r.code, 0) << r.err;
    // Only the prefix itself is left: every directory the install made is gone.
    EXPECT_EQ(tree_of(root.path()), std::vector<std::string>{"/usr/"});
}

}  // namespace
