// The 8.3 names of a directory's host names, shared by the directory code
// and dos_names. Private to the DOS layer and the read-ahead.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

/// An 8.3 name and its zero; short enough to copy by value.
using short_name = std::array<char, 13>;

/// Upper-cases a DOS name or pattern the way DOS does: single-byte a-z
/// only; the second byte of a Shift-JIS character stays as it is.
std::string dos_upper(std::string_view text);

/// Which position of a directory's names holds which 8.3 name: an open
/// hash table of positions, so that a directory's names cost one
/// allocation, not one per name. The names themselves stay in the caller's
/// vector, which every call is given.
class short_name_index {
public:
    /// Empties the table and makes room for `count` names.
    void clear(size_t count);
    /// Records position `i` of `names` under its name; false (and nothing
    /// recorded) when another position already has that name.
    bool insert(const std::vector<short_name> &names, int i);
    /// The position whose name is `name`; -1 when none is.
    int find(const std::vector<short_name> &names, std::string_view name) const;

private:
    std::vector<int> slots_;  // positions, -1 for a free slot; a power of two long
};

/// Gives every host name (sorted in byte order, no duplicates) its 8.3
/// name in `out`, and records in `taken` which name belongs to which
/// position.
void assign_short_names(const std::vector<std::string_view> &sorted, std::vector<short_name> &out,
                        short_name_index &taken);
