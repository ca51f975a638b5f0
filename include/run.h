// Run control, the top of the program: the run sequence with its exit
// codes, the usage text and the mode listing. It brings the headers of the
// parts it runs along. Only the program's main (and run control itself)
// includes this; what every part shares is in run_state.h and run_end.h.
#pragma once

#include <cstdint>
#include <cstdio>

#include "compare.h"
#include "platform.h"
#include "run_end.h"
#include "run_state.h"
#include "script.h"
#include "settings.h"

/// The program entry: runs the whole sequence and returns the exit code.
int tralvik_main(int argc, char **argv);

/// The usage text, then the section names of the default script file.
/// Never returns (exit 1, or the code of an error).
[[noreturn]] void show_usage();

/// --help: the usage text and the section names of the default script file,
/// all on standard output and without a pause. Never returns (exit 0, or
/// the code of an error).
[[noreturn]] void show_help();

/// --version: the program's name and version, and its licence, on standard
/// output. Never returns (exit 0).
[[noreturn]] void show_version();

/// The version that --version and the package give.
constexpr char program_version[] = "1.0";

/// The help listing of a script file (null: the default "tralvik.txt").
/// Never returns (exit 1, or the code of an error).
[[noreturn]] void list_modes(const char *file);

/// Puts every subsystem's state back to program start: frees the tables and
/// closes the saved and fresh listings when they are open (out_stream is
/// left to whoever opened it).
void reset_program_state();
