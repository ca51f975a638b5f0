// The script interpreter: every escape, the format prefixes, the variables
// and the level escape, run for a pair of records of a directory of the
// walk. The records, the roots and the variables' first values are chosen
// by the first bytes of the input from small tables of the cases that
// matter; the rest is the script, and after a zero byte the sub script
// that the first script run in a directory brings first.
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "compare.h"
#include "harness.h"
#include "run.h"
#include "script.h"

namespace {

// Names as the search gives them: plain, without extension, the longest,
// a mangled one, double-byte ones whose second bytes are "\", "." and "^",
// and a lead byte at the end.
const char *const names[] = {
    "REPORT.TXT", "README", "A.B", "12345678.123", "MYL~1A2B.TEX", "\x83\x5C.TXT", "\x81\x2E\x81\x5E", "AB\x81",
};

const int64_t sizes[] = {0, 123, 4567, 2147483647, 2147483648LL, 5000000000LL, 9223372036854775807LL, 1};

// date, time: the first and last that a record can hold, and two between.
const uint16_t stamps[][2] = {{0x0021, 0x0000}, {0xFF9F, 0xBF7D}, {0x5D2C, 0x6000}, {0x2A9F, 0xBF7D}};

const int32_t values[] = {0, 1, -1, 42, 2147483647, -2147483647 - 1, 1000, -7};

// Roots: drive and directory of both sides as set_roots makes them, and
// the relative path of the directory being compared. "files" is the
// private directory's pair of trees, so that the content test reads real
// files.
struct roots {
    const char *dir_1;
    const char *dir_2;
    const char *relative;
};
const roots root_table[] = {
    {"C:\\DATA", "D:\\NEW", "SUB\\"},
    {"C:.", "#", ""},
    {"C:\\", "C:\\", ""},
    {"files", "files", ""},
    {"C:OLD", "B:.", "A\\B\\C\\"},
    {"C:\\DATA", "D:\\NEW", "\x83\x5C\\\x81\x40\\"},
};

file_entry make_record(uint8_t choice, uint8_t size_choice, uint8_t stamp_choice) {
    file_entry e{};
    std::snprintf(e.name, sizeof e.name, "%s", names[choice % std::size(names)]);
    e.size = sizes[size_choice % std::size(sizes)];
    e.date = stamps[stamp_choice % std::size(stamps)][0];
    e.time = stamps[stamp_choice % std::size(stamps)][1];
    return e;
}

template <size_t size>
void append_relative(char (&dir_part)[size], const char *relative) {
    size_t used = std::strlen(dir_part);
    std::snprintf(dir_part + used, size - used, "%s", relative);
}

constexpr size_t header_size = 6;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    fuzz::initialize(argc, argv);
    // Two same-named files of the content test: the same, and different.
    mkdir((fuzz::sandbox() + "/one").c_str(), 0755);
    mkdir((fuzz::sandbox() + "/two").c_str(), 0755);
    fuzz::write_file("one/REPORT.TXT", "same\n", 5);
    fuzz::write_file("two/REPORT.TXT", "same\n", 5);
    fuzz::write_file("one/README", "one\n", 4);
    fuzz::write_file("two/README", "two\n", 4);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < header_size) return 0;
    const uint8_t *h = data;
    const std::vector<std::string> pieces = fuzz::split_at_zeros(data + header_size, size - header_size);
    const std::string &script = pieces[0];
    const bool has_sub = pieces.size() > 1;

    // The tables hold the block buffers of the content test.
    fuzz::run_from_start(true, [&] {
        file_entry record_1 = make_record(h[0] & 7, h[1] & 7, h[2] & 3);
        file_entry record_2 = make_record((h[0] >> 3) & 7, (h[1] >> 3) & 7, (h[2] >> 2) & 3);
        const int side = (h[0] >> 6) % 3;
        const roots &r = root_table[h[3] % std::size(root_table)];
        if (std::strcmp(r.dir_1, "files") == 0) {
            const std::string one = "C:" + fuzz::sandbox() + "/one", two = "C:" + fuzz::sandbox() + "/two";
            set_roots(one.c_str(), two.c_str());
        } else {
            set_roots(r.dir_1, r.dir_2);
        }
        append_relative(cmp.dir_part_1, r.relative);
        append_relative(cmp.dir_part_2, r.relative);
        for (int i = 0; i < 3; ++i) scr.script_vars[i] = values[(h[4] >> (i * 2)) & 7];
        if (h[5] & 1) {
            run.org_date = stamps[(h[5] >> 1) & 3][0];
            run.org_time = stamps[(h[5] >> 1) & 3][1];
        }
        settings.dir_side = static_cast<int16_t>((h[5] >> 3) % 3);
        if (has_sub) {
            run.sub_script = pieces[1].c_str();
            cmp.dir_number = 1;
        }
        run_script(record_1, record_2, script.c_str(), side);
        // A second record of the same directory: the sub script is not
        // run again, the variables carry on.
        run_script(record_2, record_1, script.c_str(), side);
    });
    return 0;
}
