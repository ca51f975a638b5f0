// The output channel: every report byte goes through here, so the column and
// line counters always agree with what was written, and the page pause
// comes after the line that completes a page.
#include <cstdio>

#include "run.h"
#include "script.h"

script_state scr;

void reset_script_state() { scr = script_state{}; }

namespace {

// The counters are 16-bit and wrap. A field can be as wide as its format
// asks, up to INT_MAX characters, so the sum is taken unsigned: no step can
// overflow, and the conversion back keeps the low 16 bits.
void add_columns(int n) {
    scr.out_column = static_cast<int16_t>(static_cast<unsigned>(scr.out_column) + static_cast<unsigned>(n));
}

}  // namespace

void put_char(int c) {
    if (std::fputc(c, settings.out_stream) == EOF) write_error();
    add_columns(1);
}

void put_byte(int c) {
    std::fputc(c, settings.out_stream);
    add_columns(1);
}

void put_tab() {
    std::fputc('\t', settings.out_stream);
    scr.out_column = static_cast<int16_t>((scr.out_column & ~7) + 8);
}

// The formats reaching these two have been checked by the interpreter: one
// conversion at most, of the kind of the value, with no "*", "$" or "%n".
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void put_field_text(const char *format, const char *value) {
    int n = std::fprintf(settings.out_stream, format, value);
    if (n > 0) add_columns(n);
}

void put_field_number(const char *format, int64_t value) {
    int n = std::fprintf(settings.out_stream, format, static_cast<long long>(value));
    if (n > 0) add_columns(n);
}
#pragma GCC diagnostic pop

void new_line() {
    scr.out_line = static_cast<int16_t>(scr.out_line + 1);
    scr.out_column = 0;
    std::fputc('\n', settings.out_stream);
    // Only a more statement turns the pause on: a long report written to a
    // file or a pipe must never stop and wait for a key nobody asked for.
    // In int, so that no page length can trap: 0 never pauses, a negative
    // one pauses on the exact multiples of its value.
    int line = scr.out_line;
    int page = settings.page_length;
    if (scr.paging && page != 0 && line % page == 0) more_prompt();
}

void more_prompt() {
    // The lines of the page must be visible while the program waits.
    if (settings.out_stream) std::fflush(settings.out_stream);
    std::fflush(stdout);
    progress_clear();
    std::fputs("--- more (ESC for Quit)---", stderr);
    std::fflush(stderr);
    int key = read_key();
    std::fputc('\n', stderr);
    if (key == 0x1B) end_run(1);
}

void write_error() { fail(10, "Error in writing a file\n"); }
