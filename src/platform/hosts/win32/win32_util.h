// What the Windows host shares between its files: names between the
// program's UTF-8 and the system's UTF-16, the long path form, file times,
// the identity of a file, and the errno code of a system error. Private
// to the Windows host.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace win32 {

/// UTF-8 to UTF-16, exactly: three bytes of a surrogate's code point
/// (as narrow writes an unpaired one) become that surrogate. A byte that
/// is not part of UTF-8 becomes U+FFFD: such a name cannot be the name of
/// a file on this host, so it finds nothing.
std::wstring wide(std::string_view text);

/// UTF-16 to UTF-8, exactly: an unpaired surrogate, which a Windows name
/// may hold, is written as its code point's three bytes (WTF-8), so that
/// wide gives it back and the file opens by that name.
std::string narrow(std::wstring_view text);

/// The form of a full path ("C:\a\b", "\\server\share\a") that the system
/// takes at any length and without reinterpreting it: "\\?\C:\a\b",
/// "\\?\UNC\server\share\a". A name such as CON or "a." in it is a file
/// name like any other.
std::wstring long_path(const std::string &full);

/// The plain form of a path the system gave in its long form.
std::string plain_path(std::wstring_view path);

/// Seconds since 1970-01-01 UTC of a file time (rounded down).
int64_t unix_seconds(const FILETIME &ft);

/// The system's own full path of an open file or directory, links and
/// junctions resolved; empty when it gives none.
std::string final_path(HANDLE h);

/// The identity of the file whose final path this is: the same for every
/// path that leads to it through links and junctions, whatever the case
/// of its letters.
uint64_t path_identity(std::string_view final);

/// The errno code closest to the last system error.
int errno_of_last_error();

}  // namespace win32
