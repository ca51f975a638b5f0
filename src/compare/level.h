// What the files of the comparison share of the directory being compared:
// its records by their places in the sorted lists and their pairing, the
// paths of its files, and the digests planned for them. Private to the
// comparison.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "compare.h"

// The records of each side by their places in the sorted index.
inline file_entry &record_1(int i) { return cmp.list_1.entries[cmp.list_1.index[i]]; }
inline file_entry &record_2(int j) { return cmp.list_2.entries[cmp.list_2.index[j]]; }

// Each side's partner on the other side by place, -1 for none (pair.cpp).
extern std::vector<int> partner_1, partner_2;

// Whether the comparison rules will read the contents of pair (i, j).
bool reaches_contents(int i, int j, unsigned flags);

// Fewer pairs than this, or less data, are compared faster on the walk's
// own thread when the threads setting leaves the choice to the program.
constexpr size_t busy_pairs = 8;
constexpr int64_t busy_bytes = 8 << 20;

// Hands the digests the directory's scripts and comparisons will ask for
// to the digest threads (digest_plan.cpp).
void plan_digests(int count_1, int count_2);

// The path of a file of the directory being compared: drive, directory
// part and name; false, with nothing written, when it does not fit
// (content.cpp). file_path ends the run there instead.
bool join_file_path(char (&full_path)[long_path_size], const char *drive, const char *dir_part, const char *name);
void file_path(char (&full_path)[long_path_size], const char *drive, const char *dir_part, const char *name);
