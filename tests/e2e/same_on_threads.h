// The check that reading ahead on threads changes nothing a run shows,
// for the tests of the threads on every host: each case runs on one thread
// and then on several, and every run must give what the first gave.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "processes.h"

namespace e2e {

/// A run of the built binary with these arguments (in the test's tree).
using run_of = std::function<test::run_result(const std::vector<std::string> &arguments)>;

/// Runs every case with -threads=1 before its arguments, then with
/// -threads=4, -threads=2 and no word of threads, and expects of each the
/// exit code, the output (the time of the run masked) and the messages of
/// the run on one thread.
inline void expect_same_on_one_thread_and_many(const std::vector<std::vector<std::string>> &cases, const run_of &run) {
    auto on = [&](const std::string &threads, const std::vector<std::string> &arguments) {
        std::vector<std::string> full;
        if (!threads.empty()) full.push_back(threads);
        full.insert(full.end(), arguments.begin(), arguments.end());
        test::run_result r = run(full);
        r.out = test::mask_now(r.out);
        return r;
    };
    for (const auto &c : cases) {
        std::string shown;
        for (const std::string &a : c) shown += a + " ";
        const test::run_result one = on("-threads=1", c);
        for (const char *threads : {"-threads=4", "-threads=2", ""}) {
            const test::run_result many = on(threads, c);
            EXPECT_EQ(many.code, one.code) << shown << threads;
            EXPECT_EQ(many.out, one.out) << shown << threads;
            EXPECT_EQ(many.err, one.err) << shown << threads;
        }
    }
}

}  // namespace e2e
