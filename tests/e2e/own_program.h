// A copy of the built binary in a temporary directory, so that the default
// script file beside it is one the test writes (or none at all).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "processes.h"
#include "terminals.h"
#include "tree_fixtures.h"

namespace e2e {

class own_program {
public:
    /// Copies the binary into dir()/bin; with `script` not null, writes it
    /// as the tralvik.txt beside the copy.
    explicit own_program(const char *script = nullptr) {
        namespace fs = std::filesystem;
        fs::create_directories(dir_ / "bin");
        fs::create_directories(dir_ / "work");
        fs::copy_file(TRALVIK_BINARY, program(), fs::copy_options::overwrite_existing);
        fs::permissions(program(), fs::perms::owner_all);
        if (script) test::make_file(dir_ / "bin/tralvik.txt", script);
    }

    std::string program() const { return dir_ / "bin/tralvik"; }
    const test::temp_dir &dir() const { return dir_; }
    /// The working directory of the runs.
    std::string work() const { return dir_ / "work"; }

    /// Runs the copy in work() with the given keys on standard input.
    test::run_result run(const std::vector<std::string> &args, const std::string &keys = "") const {
        return test::run_program(program(), args, work(), keys);
    }

    /// The same with standard output on a terminal.
    test::run_result run_at_terminal(const std::vector<std::string> &args, const std::string &keys = "") const {
        return test::run_on_terminal(program(), 1, args, work(), keys);
    }

private:
    test::temp_dir dir_;
};

}  // namespace e2e
