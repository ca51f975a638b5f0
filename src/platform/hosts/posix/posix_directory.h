// Directories of the POSIX host: held open as descriptors, their names read
// with getdents64 where glibc has it, their entries looked at with fstatat,
// their files opened with openat and read through readers of their own.
// Private to the POSIX host.
#pragma once

#include <memory>

#include "platform/hosts/host.h"

/// Opens the directory `name` relative to the directory descriptor `at`
/// (AT_FDCWD: the working directory); with `links_as_links`, a link in its
/// place does not open (ELOOP), and the directory holds its links as links.
/// Null with `error` set when it does not open.
std::shared_ptr<host_directory> posix_open_directory(int at, const char *name, host_error &error,
                                                     bool links_as_links = false);

/// A new path starts: the running user and groups are asked again at the
/// next entry looked at, on every thread.
void posix_new_path();

/// Gives the calling thread a table of open files of its own (see
/// host_system::own_open_files).
bool posix_own_open_files();
