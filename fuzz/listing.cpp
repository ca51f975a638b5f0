// The listing comparison: an input is a saved listing (the "#dir " that
// makes it one is given; the input is the rest), checked by a whole run, as
// `tralvik -in=saved.lst C:tree` checks it, against a small tree made once
// per process. The tree holds what the comparison must keep apart: a
// directory's subtree before its next sibling, a dot that ranks as a blank
// (A.TXT before A-B.TXT), a file without an extension, a long name.
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "harness.h"
#include "run.h"

namespace {

const char saved_name[] = "saved.lst";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    fuzz::initialize(argc, argv);
    for (const char *dir : {"tree", "tree/a", "tree/a/x", "tree/a-b", "tree/sub"}) {
        if (mkdir((fuzz::sandbox() + "/" + dir).c_str(), 0755) != 0) std::abort();
    }
    const long long day = 86400, when = 1700000000;
    fuzz::write_file_at("tree/a.txt", "one\n", when);
    fuzz::write_file_at("tree/a-b.txt", "two two\n", when + day);
    fuzz::write_file_at("tree/readme", "", when - 400 * day);
    fuzz::write_file_at("tree/my long name.text", "long\n", when);
    fuzz::write_file_at("tree/a/x/deep.c", "int x;\n", when + 2);
    fuzz::write_file_at("tree/a/file.1", "1", when + 4);
    fuzz::write_file_at("tree/a-b/z.z", "zz", when);
    fuzz::write_file_at("tree/sub/big.bin", std::string(3000, 'b'), when);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string listing = "#dir ";
    listing.append(reinterpret_cast<const char *>(data), size);
    fuzz::write_file(saved_name, listing.data(), listing.size());
    fuzz::run_from_start(false, [] {
        char program[] = "tralvik";
        char in[] = "-in=saved.lst";
        char tree[] = "C:tree";
        char *argv[] = {program, in, tree, nullptr};
        int code = tralvik_main(3, argv);
        // A listing comparison ends with one of these: a difference, none,
        // a file that cannot be opened, a report that cannot be written,
        // or a head that names a digest this program does not know.
        if (code != 0 && code != 64 && code != 8 && code != 10 && code != 4) {
            char what[80];
            std::snprintf(what, sizeof what, "a listing comparison ended with exit code %d", code);
            fuzz::finding(what);
        }
    });
    return 0;
}
