// The comparison of a saved "#dir" listing with the fresh one.
#pragma once

#include <cstdio>

/// Compares the two listings line by line, writes "- ", "+ " and "! " lines
/// to out_stream and ends the run: exit code 64 when it counted no
/// difference, else 0; a failed write is exit code 10.
[[noreturn]] void compare_listings(FILE *saved, FILE *fresh);

/// Reports the current saved line with "- " when it has more than one
/// character, then reads the next one; false at the end of the listing.
bool take_saved(FILE *saved);

/// The same for the fresh listing, with "+ ".
bool take_fresh(FILE *fresh);
