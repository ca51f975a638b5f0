// New files of the POSIX host: written under a hidden name beside their
// final one, renamed over it at the end, removed when the program is
// interrupted first. Private to the POSIX host.
#pragma once

#include <termios.h>

#include <cstdio>
#include <string>

/// host_directory::create_new in the directory `dir`.
FILE *posix_create_new(int dir, const char *hint, const char *mode, const char *like, std::string &made);

/// host_directory::rename_new in the directory `dir`.
bool posix_rename_new(int dir, const std::string &made, const char *name);

/// host_directory::remove_new in the directory `dir`.
void posix_remove_new(int dir, const std::string &made);

/// The page pause has put the terminal in `saved`'s place: an interrupt
/// before posix_terminal_restored puts it back as it was.
void posix_terminal_changed(const struct termios &saved);
void posix_terminal_restored();

/// host_system::keep_signals_away: blocks on the calling thread the signals
/// from outside that the program's handler takes over.
void posix_keep_signals_away();
