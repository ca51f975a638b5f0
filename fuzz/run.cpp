// Whole runs of the program on two small trees made once per process: an
// input is the command line's options separated by zero bytes, after one
// byte that chooses the operands. This is where the statements meet the
// scan's filters, the pairing, the walk and the built-in modes. Checked:
// every run ends with an exit code of the program's table.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "harness.h"
#include "run.h"

namespace {

// The operands: a comparison both ways, a listing of one tree, a dir_2
// that is not there, a root that is a file, and the trees' parent.
const std::vector<std::vector<std::string>> operand_table = {
    {"C:one", "C:two"}, {"C:two", "C:one"}, {"C:one"}, {"C:one", "C:none"},
    {"C:one\\A.TXT", "C:two"}, {"C:.", "C:two"}, {"C:one\\SUB", "D:two\\SUB"}, {},
};

bool exit_code_of_the_table(int code) {
    for (int known : {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 64})
        if (code == known) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    fuzz::initialize(argc, argv);
    for (const char *dir : {"one", "two", "one/sub", "two/sub", "one/sub/deep", "one/only1", "two/only2", "two/a-b"}) {
        if (mkdir((fuzz::sandbox() + "/" + dir).c_str(), 0755) != 0) std::abort();
    }
    const long long t = 1700000000, day = 86400;
    struct file {
        const char *path, *contents;
        long long when;
    } const files[] = {
        // Pairs: the same; newer and larger; same stamp and size, other
        // contents; a case that differs; a long name on both sides.
        {"one/a.txt", "same\n", t},             {"two/a.txt", "same\n", t},
        {"one/b.dat", "old\n", t},              {"two/b.dat", "newer one\n", t + day},
        {"one/c.bin", "abcd", t},               {"two/c.bin", "abce", t},
        {"one/README.TXT", "r\n", t},           {"two/readme.txt", "r\n", t},
        {"one/my long name.text", "l\n", t},    {"two/my long name.text", "L\n", t - day},
        // Only on one side, and a reference file for org_file.
        {"one/gone.c", "int x;\n", t - 400 * day}, {"two/new.h", "#x\n", t + 2},
        {"one/sub/x.1", "1", t},                {"two/sub/x.1", "22", t},
        {"one/sub/deep/z", "", t},              {"one/only1/o", "o", t},
        {"two/only2/p", "p", t},                {"two/a-b/q", "q", t},
        {"stamp", "", t},                       {"one/A.TXT.bak", "b", t},
    };
    for (const file &f : files) fuzz::write_file_at(f.path, f.contents, f.when);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    // Names with "/" could reach files outside the private directory; "\"
    // is left in, since scripts need it, and no file outside is written:
    // the report goes to the counting stream, which an out statement never
    // replaces, and a fresh listing is made only beside a saved one.
    if (std::memchr(data, '/', size)) return 0;
    const std::vector<std::string> &operands = operand_table[data[0] % operand_table.size()];
    std::vector<std::string> args = {"tralvik"};
    if (size > 1) {
        for (const std::string &option : fuzz::split_at_zeros(data + 1, size - 1)) args.push_back(option);
    }
    for (const std::string &operand : operands) args.push_back(operand);
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    fuzz::run_from_start(false, [&] {
        int code = tralvik_main(static_cast<int>(args.size()), argv.data());
        if (!exit_code_of_the_table(code)) {
            char what[80];
            std::snprintf(what, sizeof what, "a run ended with exit code %d, which the table does not have", code);
            fuzz::finding(what);
        }
    });
    return 0;
}
