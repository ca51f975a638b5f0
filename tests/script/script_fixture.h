// Helpers of the script tests: records with set time stamps, and a run of
// script code on in-memory output with standard output captured too (the
// rest of a bad script is written there).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "compare.h"
#include "posix_shim.h"
#include "processes.h"
#include "run.h"
#include "script.h"
#include "tree_fixtures.h"

namespace script_test {

inline file_entry record(const char *name, int64_t size, int year, int month, int day, int hour, int minute,
                         int second) {
    file_entry e{};
    std::snprintf(e.name, sizeof e.name, "%s", name);
    e.size = size;
    e.date = static_cast<uint16_t>((year - 1980) * 512 + month * 32 + day);
    e.time = static_cast<uint16_t>(hour * 2048 + minute * 32 + second / 2);
    // The host's seconds of the same moment (the tests run in UTC).
    e.mtime = test::utc(std::to_string(year) + "-" + (month < 10 ? "0" : "") + std::to_string(month) + "-" +
                        (day < 10 ? "0" : "") + std::to_string(day) + " " + (hour < 10 ? "0" : "") +
                        std::to_string(hour) + ":" + (minute < 10 ? "0" : "") + std::to_string(minute) + ":" +
                        (second < 10 ? "0" : "") + std::to_string(second));
    return e;
}

struct outcome {
    int code;         // -1: the code returned
    std::string out;  // the output channel
    std::string err;
    std::string std_out;
};

/// The roots every case starts from: dir_1 C:\DATA\ and dir_2 D:\NEW\,
/// comparing their subdirectory SUB.
inline void default_roots() {
    std::snprintf(cmp.drive_1, sizeof cmp.drive_1, "C:");
    std::snprintf(cmp.drive_2, sizeof cmp.drive_2, "D:");
    std::snprintf(cmp.dir_part_1, sizeof cmp.dir_part_1, "\\DATA\\SUB\\");
    std::snprintf(cmp.dir_part_2, sizeof cmp.dir_part_2, "\\NEW\\SUB\\");
    cmp.root_len_1 = 6;
    cmp.root_len_2 = 5;
}

/// Runs body after default_roots() through test::run_code, with standard
/// output captured as well.
inline outcome run_case(const std::function<void()> &body) {
    std::fflush(stdout);
    test::temp_dir scratch;
    const std::string name = scratch / "stdout";
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int saved = dup(1);
    dup2(fd, 1);
    test::run_result r = test::run_code([&] {
        default_roots();
        body();
    });
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(fd);
    // Standard output is a text stream: its line ends are the host's.
    std::string std_out = test::read_text_file(name);
    return {r.code, r.out, r.err, std_out};
}

/// Runs one script for the two records and the side.
inline outcome run_one(const char *script, file_entry r1, file_entry r2, int side) {
    return run_case([&] { run_script(r1, r2, script, side); });
}

/// A script run with the first three variables preset, and the output it
/// must write.
struct variable_case {
    int32_t vars[3];
    const char *script;
    const char *expected;
};

/// Runs each case's script for the pair r1, r2 (side 0) and checks that it
/// returns and writes what the case expects.
template <size_t n>
void expect_variable_cases(const variable_case (&cases)[n], const file_entry &r1, const file_entry &r2) {
    for (const auto &c : cases) {
        outcome r = run_case([&] {
            for (int i = 0; i < 3; ++i) scr.script_vars[i] = c.vars[i];
            file_entry one = r1, two = r2;
            run_script(one, two, c.script, 0);
        });
        EXPECT_EQ(r.code, -1) << c.script;
        EXPECT_EQ(r.out, c.expected) << c.script;
    }
}

}  // namespace script_test
