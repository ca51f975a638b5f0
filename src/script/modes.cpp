// The four built-in modes, the listing texts that mode #1 writes with long
// names or a digest, and the mode selection.
#include <cstdio>

#include "run_state.h"
#include "script.h"

namespace {

// The texts of the built-in modes. Each is its own object: the run sequence
// recognises the mode #1 head by its address, and the mode #1 foot is an
// empty text, which is not the same as an absent script.
//
// Mode #1 writes the "#dir" listing that the listing comparison reads back:
// its file line is the comparison's idea of an entry (two spaces, path and
// name up to the first space, then the details). Keep in sync with
// listing/diff.cpp.
const char mode_0_head[] = "# ^d1^s1\\ <-> ^d2^s2\\  ^Tc\n";
const char mode_0_file[] =
    "^0 1: ^F ^T1 ^L1^v0\n"
    "^0 2:               ^T2 ^L2\n"
    "^1 1: ^F ^T1 ^L1^v1\n"
    "^2 2: ^F ^T2 ^L2^v2\n";
const char mode_0_sub[] = "\n^s1\\\n";
const char mode_0_foot[] = "\ndir_1 and dir_2: ^x0\tdir_1: ^x1\tdir_2: ^x2\n";

const char mode_1_head[] = "#dir ^d1^s1\\  ^Tc\n";
const char mode_1_file[] = "  ^s1\\^F \t^T1 ^L1\n";
const char mode_1_sub[] = "\n^d1^s1\\\n";
const char mode_1_foot[] = "";

}  // namespace

// Mode #1 with long names: the head says so, and the name is written whole
// and unpadded, so that the listing comparison can tell each entry by all of
// its name (spaces and tabs included) up to the line's last tab.
// Its paths have "/" between the names on every host, so that a listing
// moves between hosts.
const char long_listing_head[] = "#dir -lfn=+ ^d1^s1/  ^Tc\n";
const char long_listing_file[] = "  ^s1/^f \t^T1 ^L1\n";
const char long_listing_sub[] = "\n^d1^s1/\n";

// With a digest every file line ends in the digest of the file, after the
// size and a space: the entry and its time and size stay where they were.
namespace {
const char digest_listing_file[] = "  ^s1\\^F \t^T1 ^L1 ^h1\n";
const char long_digest_listing_file[] = "  ^s1/^f \t^T1 ^L1 ^h1\n";
}  // namespace

const char *listing_head(bool long_names, bool dirs, digest_kind digest) {
    if (!dirs && digest == digest_kind::none) return long_names ? long_listing_head : mode_table[1].head;
    // Each statement that shaped the listing stands in its head, in the
    // form a command line gives it, so that reading it back can apply it.
    // Keep in sync with the marks the loader reads it by (script.h).
    static char head[80];
    const bool with_digest = digest != digest_kind::none;
    std::snprintf(head, sizeof head, "#dir %s%s%s%s%s^d1^s1%c  ^Tc\n", long_names ? "-lfn=+ " : "",
                  dirs ? "-dirs=+ " : "", with_digest ? "-digest=" : "", with_digest ? digest_name(digest) : "",
                  with_digest ? " " : "", long_names ? '/' : '\\');
    return head;
}

const char *listing_file(bool long_names, digest_kind digest) {
    if (digest == digest_kind::none) return long_names ? long_listing_file : mode_table[1].file;
    return long_names ? long_digest_listing_file : digest_listing_file;
}

namespace {

const char mode_2_head[] = "# ^d1^s1\\ - ^d2^s2\\  ^Tc\n";
const char mode_2_file[] = "^1 ^F ^T1 ^L1^v1\n";
const char mode_2_foot[] = "\n^x1 files exist only in dir_1\n";

const char mode_3_file[] = "^t1 ^F ^T1 ^L1^v1\n";
const char mode_3_foot[] = "\n^x1 files in dir_1 are renewed from files in dir_2\n";

}  // namespace

const mode_scripts mode_table[4] = {
    {mode_0_head, mode_0_file, mode_0_sub, mode_0_foot},
    {mode_1_head, mode_1_file, mode_1_sub, mode_1_foot},
    {mode_2_head, mode_2_file, mode_0_sub, mode_2_foot},
    {mode_2_head, mode_3_file, mode_0_sub, mode_3_foot},
};

const char separator_line[] = "_____________________________________________________\n";

void select_mode(int n) {
    const mode_scripts &mode = mode_table[n];
    run.head_script = mode.head;
    run.script = mode.file;
    run.sub_script = mode.sub;
    run.foot_script = mode.foot;
}
