// Files of the Windows host: the streams and readers of files in a
// directory, and the new files a run writes under a hidden name and puts in
// place of others at the end (removed when the program is interrupted
// first). Private to the Windows host.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "platform/hosts/host.h"

namespace win32 {

/// host_system::anonymous_file: a file of no name, in the user's
/// temporary directory, gone when closed.
FILE *anonymous_stream();

/// host_directory::open_file in the directory of full path `dir`: never a
/// directory; to compare ("rb"), only a file on a disk. With
/// `links_as_links`, a link's contents are its target text.
FILE *open_stream(const std::string &dir, const char *name, const char *mode, bool links_as_links);

/// host_directory::open_reader in `dir`: as open_stream opens a file to
/// compare, never a directory, a device or a pipe.
std::unique_ptr<host_reader> open_reader(const std::string &dir, const char *name);

/// host_directory::create_new in `dir`: the new file, hidden, its name in
/// `made`; removed if the program is interrupted until release_guard.
FILE *create_new(const std::string &dir, const char *hint, const char *mode, const char *like, std::string &made);

/// The new file of this long path is put in place or removed: an
/// interrupt leaves it alone from now on.
void release_guard(const std::wstring &path);

}  // namespace win32
