// Streams over files opened relative to a directory descriptor: the POSIX
// host's half of open_file. Private to the POSIX host.
#pragma once

#include <cstdint>
#include <cstdio>

/// Opens `name` in the directory `dir_fd` as a stream in `mode` ("r", "w",
/// "a", "w+", "rb"); null when it cannot be opened or is a directory.
/// `listed_size` as in host_directory::open_file.
FILE *posix_open_stream(int dir_fd, const char *name, const char *mode, int64_t listed_size);
