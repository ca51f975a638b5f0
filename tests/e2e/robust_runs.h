// The shared part of the runs of what a user can throw at the built
// program by mistake or by bad luck (the robust_*_test.cpp files): every
// run goes through `timeout`, so that a hang ends as exit code 124 and a
// crash as 128 + the signal; each case compares standard output, standard
// error and the exit code exactly where they are defined, and otherwise
// rules out a crash, a hang, a message with exit code 0 and an error
// without a message. The texts of the reports the cases expect are built
// here.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "processes.h"

namespace robust {

using args = std::vector<std::string>;

inline constexpr char stamp[] = "2020-01-02  03:04:06";  // make_file's default time, as shown

// The built binary under a time limit, in `cwd`.
inline test::run_result run(const args &arguments, const std::string &cwd, const std::string &limit = "20") {
    return test::run_timed(arguments, cwd, limit);
}

inline std::string size_field(long long size) {
    char text[32];
    snprintf(text, sizeof text, "%8lld", size);
    return text;
}
inline std::string padded(const std::string &name) { return name + std::string(13 - name.size(), ' '); }

// Mode #0.
inline std::string head_0(const std::string &one = "C:ONE", const std::string &two = "C:TWO") {
    return "# " + one + "\\ <-> " + two + "\\  <now>\n";
}
inline std::string sub_0(const std::string &dir) { return "\n" + dir + "\\\n"; }
inline std::string only_1(const std::string &name, long long size = 1) {
    return " 1: " + padded(name) + " " + stamp + " " + size_field(size) + "\n";
}
inline std::string only_2(const std::string &name, long long size = 1) {
    return " 2: " + padded(name) + " " + stamp + " " + size_field(size) + "\n";
}
inline std::string pair(const std::string &name, long long size_1, long long size_2) {
    return " 1: " + padded(name) + " " + stamp + " " + size_field(size_1) + "\n" + " 2:" + std::string(15, ' ') +
           stamp + " " + size_field(size_2) + "\n";
}
inline std::string foot_0(int both, int one, int two) {
    return "\ndir_1 and dir_2: " + std::to_string(both) + "\tdir_1: " + std::to_string(one) +
           "\tdir_2: " + std::to_string(two) + "\n";
}
// Mode #1.
inline std::string listing_line(const std::string &dir, const std::string &name, long long size = 1) {
    return "  " + dir + "\\" + padded(name) + " \t" + stamp + " " + size_field(size) + "\n";
}

}  // namespace robust
