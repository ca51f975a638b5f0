// The script file loader: an input is a script file, loaded as -in loads it
// (the unnamed section or a named one) and applied, or listed as -h lists
// it (every section, or one). A file that begins with "#dir" is taken as a
// saved listing, with the fresh listing made beside it.
//
// Input: one byte that chooses the action, the section name up to the first
// line feed, then the file.
#include <cstring>
#include <string>

#include "harness.h"
#include "run.h"
#include "settings.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    fuzz::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const int action = data[0] & 3;
    const char *rest = reinterpret_cast<const char *>(data + 1);
    const size_t rest_size = size - 1;
    const char *line_end = static_cast<const char *>(std::memchr(rest, '\n', rest_size));
    const size_t name_length = line_end ? static_cast<size_t>(line_end - rest) : rest_size;
    // The entry keeps at most 32 bytes of a mode name, up to its first zero.
    const std::string name(rest, strnlen(rest, name_length < 32 ? name_length : 32));
    const size_t file_start = line_end ? name_length + 1 : rest_size;
    fuzz::write_file("in.txt", rest + file_start, rest_size - file_start);

    fuzz::run_from_start(true, [&] {
        const bool named = action == 1 || action == 3;
        if (named) {
            run.mode_state = 1;
            std::snprintf(run.mode_name, sizeof run.mode_name, "%s", name.c_str());
        }
        if (action >= 2) {
            // -h without a name lists every section, as -h= with an empty one.
            if (run.mode_name[0] == 0) run.mode_state = -2;
            list_modes("in.txt");
        }
        apply_settings("-in=in.txt");
    });
    return 0;
}
