// The 8.3 names of a directory's host names, shared by the directory code
// and dos_names. Private to the host layer.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

/// An 8.3 name and its zero; short enough to copy by value.
using short_name = std::array<char, 13>;

/// Upper-cases a DOS name or pattern the way DOS does: single-byte a-z
/// only; the second byte of a Shift-JIS character stays as it is.
std::string dos_upper(std::string_view text);

/// Gives every host name (sorted in byte order, no duplicates) its 8.3
/// name in `out`, and records in `taken` which name belongs to which
/// position. The string_view keys point into `out`, so it must not be
/// resized afterwards.
void assign_short_names(const std::vector<std::string_view> &sorted, std::vector<short_name> &out,
                        std::unordered_map<std::string_view, int> &taken);
