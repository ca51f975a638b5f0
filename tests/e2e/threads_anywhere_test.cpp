// Reading ahead on threads, on every host the program is built for: the
// runs on one thread and on many give the same report, messages and exit
// code, on a tree of plain files and directories (what every host can
// make).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "processes.h"
#include "same_on_threads.h"
#include "tree_fixtures.h"

namespace {

using args = std::vector<std::string>;

// Enough directories for the threads to start and run ahead, nested, some
// on one side only; files that differ in time, size or contents only, a
// pair big enough for several blocks, long names, names in other case.
void make_pair(const test::temp_dir &tmp) {
    for (int d = 0; d < 10; ++d) {
        const std::string dir = "/D" + std::to_string(d);
        for (int f = 0; f < 12; ++f) {
            const std::string name = dir + "/S" + std::to_string(f % 3) + "/F" + std::to_string(f) + ".TXT";
            const std::string text(static_cast<size_t>(50 * f + d), static_cast<char>('a' + f));
            test::make_file(tmp / "one" + name, text);
            if ((d + f) % 6 == 0) continue;
            std::string other = text;
            if ((d + f) % 5 == 0 && !other.empty()) other.back() = 'z';
            if ((d + f) % 7 == 0) other += "+";
            test::make_file(tmp / "two" + name, other, (d + f) % 11 == 0 ? "2021-05-06 07:08:10" : "2020-01-02 03:04:06");
        }
    }
    test::make_file(tmp / "one/ONLY1/A.TXT", "a");
    test::make_file(tmp / "two/ONLY2/B.TXT", "b");
    test::make_file(tmp / "one/a long directory name/a long file name.text", "long");
    test::make_file(tmp / "two/a long directory name/a long file name.text", "lonG");
    test::make_file(tmp / "one/Case/readme.txt", "r");
    test::make_file(tmp / "two/CASE/README.TXT", "R");
    const std::string big(600000, 'q');
    test::make_file(tmp / "one/BIG/LARGE.BIN", big);
    test::make_file(tmp / "two/BIG/LARGE.BIN", big.substr(1) + "x");
    test::make_file(tmp / "one/BIG/SAME.BIN", big);
    test::make_file(tmp / "two/BIG/SAME.BIN", big);
}

TEST(ThreadsAnywhere, SameRunOnOneThreadAndOnMany) {
    test::temp_dir tmp;
    make_pair(tmp);
    const std::vector<args> cases = {
        {"C:one", "C:two"},
        {"-cmp_dif=+", "C:one", "C:two"},
        {"-cmp_time=-", "-cmp_dif=+", "C:one", "C:two"},
        {"-cmp_time=-", "-cmp_size=-", "-cmp_dif=+", "-flg_same=+", "C:one", "C:two"},
        {"-lfn=+", "-cmp_time=-", "-cmp_dif=+", "C:one", "C:two"},
        {"-skp_dir=S1", "-cmp_dif=+", "C:one", "C:two"},
        {"C:one"},
        {"-max_file=10", "-cmp_dif=+", "C:one", "C:two"},
    };
    e2e::expect_same_on_one_thread_and_many(
        cases, [&](const args &arguments) { return test::run_tralvik(arguments, tmp.path()); });
}

}  // namespace
