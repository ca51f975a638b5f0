// Streams over files opened relative to a directory descriptor: the POSIX
// host's half of open_file. Private to the POSIX host.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

/// Opens `name` in the directory `dir_fd` as a stream in `mode` ("r", "w",
/// "a", "w+", "rb"); null when it cannot be opened or is a directory.
/// `listed_size` as in host_directory::open_file.
/// With `no_follow`, a symbolic link in the place of the file does not
/// open (ELOOP).
FILE *posix_open_stream(int dir_fd, const char *name, const char *mode, int64_t listed_size, bool no_follow = false);

/// Opens `name` in the directory `dir_fd` to be read, without blocking,
/// if it is a regular file (on the open descriptor itself): the descriptor
/// and in `size` its size, or -1 with errno saying why (EISDIR for a
/// directory, error_not_regular for anything else not a regular file).
int posix_open_regular(int dir_fd, const char *name, int64_t &size, bool no_follow = false);

/// A stream that reads `text` (a link's target text as its contents); null
/// when none can be made.
FILE *posix_text_stream(const std::string &text);
