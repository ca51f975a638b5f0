// Output scripts: the output channel with its counters and the page pause,
// and the interpreter of the script language.
#pragma once

#include <cstdint>

#include "compare.h"

struct script_state {
    int16_t out_column;  // characters since the last line end
    int16_t out_line;    // line ends since the start (wraps in 16 bits)
    int32_t script_vars[10];
};
extern script_state scr;

/// Puts the interpreter's state back to program start.
void reset_script_state();

// --- Output channel ---------------------------------------------------------

/// Writes one byte to out_stream; a failed write ends the run (exit 10).
void put_char(int c);
/// Writes one byte to out_stream, unchecked.
void put_byte(int c);
/// Writes a tab; the column moves to the next multiple of 8.
void put_tab();
/// Formatted write of a text (`format` holds at most one %s conversion,
/// already validated); the column grows by the characters written.
void put_field_text(const char *format, const char *value);
/// Formatted write of a number (`format` holds at most one integer
/// conversion, already validated, printed from the 64-bit value).
void put_field_number(const char *format, int64_t value);
/// The line end: counters, the line break, the pause every page_length lines.
void new_line();
/// The page pause on standard error; ESC ends the run with exit code 1.
void more_prompt();
/// "Error in writing a file\n", exit code 10.
[[noreturn]] void write_error();

// --- Interpreter --------------------------------------------------------------

/// Runs a script (null: absent, prints nothing) for the two records and the
/// side; first runs the sub script when the walk entered a new directory.
void run_script(file_entry &record_1, file_entry &record_2, const char *script, int side);

/// Moves past the next line feed, or to the terminating zero.
void skip_line(const char *&position);
