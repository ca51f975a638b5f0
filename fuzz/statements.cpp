// The statement reader and the settings interpreter: an input is either one
// section text (it begins with "#") applied as a script file's section is,
// or command-line options separated by zero bytes, each applied as one
// statement, as the entry applies them.
#include <cstring>

#include "harness.h"
#include "run.h"
#include "settings.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    fuzz::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Names given to in, m and org_file are opened and searched for. Without
    // a separator they stay inside the private directory (the working
    // directory of the run), where the only files are the shipped script
    // file and what the runs make.
    if (std::memchr(data, '/', size) || std::memchr(data, '\\', size)) return 0;
    const std::vector<std::string> pieces = fuzz::split_at_zeros(data, size);
    fuzz::run_from_start(true, [&] {
        if (!pieces[0].empty() && pieces[0][0] == '#') {
            settings.lead_char = '#';
            apply_settings(pieces[0].c_str());
            return;
        }
        for (const std::string &option : pieces) apply_settings(option.c_str());
    });
    return 0;
}
