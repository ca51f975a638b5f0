// What the Windows host layer shares between its files: names between the
// program's UTF-8 and the system's UTF-16, long path forms, and the facts
// of one file as the system gives them. Private to the host layer.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace win32 {

/// UTF-8 to UTF-16. A byte that is not part of UTF-8 becomes U+FFFD: such a
/// name cannot be the name of a file on this host, so it finds nothing.
std::wstring wide(std::string_view text);

/// UTF-16 to UTF-8 (an unpaired surrogate becomes U+FFFD, as the system
/// converts it).
std::string narrow(std::wstring_view text);

/// The form of a full path ("C:\a\b", "\\server\share\a") that the system
/// takes at any length and without reinterpreting it: "\\?\C:\a\b",
/// "\\?\UNC\server\share\a". A name such as CON or "a." in it is a file
/// name like any other.
std::wstring long_path(const std::string &full);

/// Seconds since 1970-01-01 UTC of a file time (rounded down).
int64_t unix_seconds(const FILETIME &ft);

/// Which file an open handle is: the volume and the file's index on it.
struct identity {
    DWORD volume = 0;
    uint64_t index = 0;
    bool operator==(const identity &o) const { return volume == o.volume && index == o.index; }
};

/// What the system tells of one file, links followed.
struct file_facts {
    DWORD attributes = 0;
    int64_t size = 0;
    int64_t mtime = 0;
    identity id;
    DWORD links = 1;
};

/// The facts of an open handle; false when the system does not give them.
bool facts_of(HANDLE h, file_facts &facts);

/// The facts of the file at a full path, links followed (a dangling link
/// or a file that cannot be opened at all gives false).
bool facts_at(const std::string &full, file_facts &facts);

}  // namespace win32
