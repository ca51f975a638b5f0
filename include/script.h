// Output scripts: the built-in modes, the output channel with its counters
// and the page pause, and the interpreter of the script language.
#pragma once

#include <cstdint>
#include <string>

#include "platform.h"
#include "records.h"

/// The progress line on standard error (progress.cpp).
struct progress_state {
    int decision;          // 0 not yet decided, 1 shown, -1 never
    int64_t start_ms;      // the start of the run on clock_ms
    int64_t last_draw_ms;
    long directories;      // directories walked
    long files;            // files read on both sides
    unsigned ticks;
    bool drawn;            // the line stands on the terminal now
};

struct script_state {
    int16_t out_column;  // characters since the last line end
    int16_t out_line;    // line ends since the start (wraps in 16 bits)
    bool paging;         // a more statement took effect: pause every page_length lines
    long file_runs;      // times the file script ran: files selected in the whole run
    int64_t script_vars[10];  // 32-bit values in the 8.3 view, 64-bit with long names
    progress_state progress;
    // The scripts in force write a listing: with long names its paths keep
    // "/" on every host, where a report shows the host's separator.
    bool listing_form;
};
extern script_state scr;

/// Puts the interpreter's state back to program start.
void reset_script_state();

// --- Built-in modes ----------------------------------------------------------

/// The four scripts of a built-in mode: head, file, sub and foot.
struct mode_scripts {
    const char *head;
    const char *file;
    const char *sub;
    const char *foot;
};

/// Modes #0 to #3 (modes.cpp).
extern const mode_scripts mode_table[4];
/// The line between the parts of the usage text and of a listing
/// comparison's report.
extern const char separator_line[];
/// The head, file and sub scripts that mode #1 writes its listing with when
/// long names are on.
extern const char long_listing_head[];
extern const char long_listing_file[];
extern const char long_listing_sub[];

/// What the head of a listing written with long names holds after "#dir ".
/// The loader reads a saved listing's head by these marks: keep in sync
/// with listing_head, which writes them.
constexpr char long_listing_mark[] = "-lfn=+";
/// The same for a listing written with dirs (after the long-name mark,
/// before the digest's).
constexpr char dirs_listing_mark[] = "-dirs=+";
/// What the head of a listing with digests holds, before the digest's name.
constexpr char digest_listing_mark[] = "-digest=";

/// The head and file scripts of mode #1 for long names on or off, dirs
/// (the head only) and a digest (the built-in texts themselves when there
/// is neither).
const char *listing_head(bool long_names, bool dirs, digest_kind digest);
const char *listing_file(bool long_names, digest_kind digest);
/// Points the four current scripts at the texts of built-in mode n (0..3).
void select_mode(int n);

// --- Output channel ---------------------------------------------------------

/// Writes one byte to out_stream; a failed write ends the run (exit 10).
void put_char(int c);
/// Writes one byte to out_stream, unchecked.
void put_byte(int c);
/// Writes `length` bytes of text that holds no line end and no tab; a
/// failed write ends the run (exit 10).
void put_text(const char *text, size_t length);
/// Writes a tab; the column moves to the next multiple of 8.
void put_tab();
/// Formatted write of a text (`format` holds at most one %s conversion,
/// already validated); the column grows by the characters written.
void put_field_text(const char *format, const char *value);
/// The same for a value whose length the caller knows.
void put_field_bytes(const char *format, const char *value, size_t length);
/// Formatted write of a number (`format` holds at most one integer
/// conversion with the length ll, already validated: the 64-bit value is
/// passed as a long long).
void put_field_number(const char *format, int64_t value);
/// The decimal digits of `value` without its sign, written backwards to
/// end at `end` (room for 20 before it); where they begin.
char *decimal_digits(int64_t value, char *end);
/// Writes a whole line, tabs and all, then its end as new_line does; a
/// failed write ends the run (exit 10).
void put_line(const char *text, size_t length);
/// The line end: counters, the line break, the pause every page_length lines.
void new_line();
/// The page pause on standard error; ESC ends the run with exit code 1.
void more_prompt();
/// "Error in writing a file\n", exit code 10.
[[noreturn]] void write_error();

// --- Progress line -------------------------------------------------------------

/// Notes the start of the run: the line shows only after about a second.
void progress_begin();
/// Whether the line is shown in this run (standard error a terminal, the
/// report not); decided at the first call, when the report's stream is known.
bool progress_wanted();
/// A directory of the walk begins (reported_drive(1) and
/// reported_dir_part(1) name it).
void progress_directory();
/// Adds the files read in a directory.
void progress_files(long count);
/// A unit of work inside a directory (a file reported, a pair compared).
void progress_tick();
/// Erases the line, before anything else is written on standard error and
/// at the end of the walk; it is drawn again at the next step.
void progress_clear();

// --- What the interpreter reads of the walk -----------------------------------
// The comparison walks the trees and runs the scripts; these are what a
// script asks of it, and the comparison implements them (compare/reported.cpp,
// compare/content.cpp, compare/digests.cpp), so that this part does not
// depend on the walk's own state.

/// The drive of side 1 or 2 of the directory being compared, as ^d1 and
/// ^d2 print it.
const char *reported_drive(int side);
/// The directory part of that directory from the drive's root, ending in
/// its separator.
const char *reported_dir_part(int side);
/// The length of the root's own part at the start of reported_dir_part:
/// what follows is the path below the root.
int reported_root_length(int side);
/// True at the first script run in a directory that the walk entered since
/// the last one: the directory's sub script then runs first. Notes that it
/// did.
bool sub_script_due();
/// The record of the head, sub and foot scripts: no file, no name.
file_entry &blank_record();

/// 4 when the contents of the pair differ, 0 when they are the same; the
/// result is cached in record_1's attribute byte.
int content_differs(file_entry &record_1, const file_entry &record_2);

/// The digest (settings.digest) of the file of a record of the directory
/// being compared on side 1 or 2, in lower-case hexadecimal. A file that
/// cannot be read is told of on standard error (the run then cannot end as
/// a success) and gets "-". Empty without a digest, and for the blank
/// record of the head, sub and foot scripts.
void record_digest(int side, const file_entry &record, char (&text)[digest_text_size]);

// --- Interpreter --------------------------------------------------------------

/// Runs a script (null: absent, prints nothing) for the two records and the
/// side; first runs the sub script when the walk entered a new directory.
/// `moved`: the two records are one file moved from dir_1's path to
/// dir_2's (side 0), which ^Km tells.
void run_script(file_entry &record_1, file_entry &record_2, const char *script, int side, bool moved = false);

/// Moves past the next line feed, or to the terminating zero.
void skip_line(const char *&position);

// --- Inside the interpreter (interpreter.cpp and the field files) ----------

/// Room for a directory part of the longest path followed by a long name.
constexpr int text_size = long_path_size + long_name_max + 16;

/// Kind of the one conversion a format prefix may hold.
enum class format_kind { none, text, number };

/// The state of one call of run_script; nested calls have their own.
struct script_call {
    // The work buffers are filled by each field before they are read: a
    // call (one for every entry reported) does not clear them.
    script_call(file_entry &one, file_entry &two, int which, const char *script, bool moved_file = false)
        : record_1(one), record_2(two), side(which), moved(moved_file), position(script) {
        format_prefix[0] = 0;
        work_text[0] = 0;
        lower_text[0] = 0;
    }

    file_entry &record_1;
    file_entry &record_2;
    int side;
    bool moved;                 // a file moved (see run_script)
    const char *position;       // the next byte to interpret
    char format_prefix[40];     // checked and rewritten; empty: the field's own
    format_kind prefix_kind = format_kind::none;
    bool prefix_unsigned = false;  // its conversion is one of u o x X
    char prefix_letter = ':';      // ':' or '.', for the messages
    bool lower_flag = false;
    bool json_flag = false;        // ^j: the next text or time field as a JSON value
    bool html_flag = false;        // ^H: the next text field as HTML text
    char work_text[text_size];
    char lower_text[text_size];
};

/// Reads a format prefix at the position (just after ^: or ^.), checks it
/// and moves to the escape letter after its closing caret. "\nError ^%c
/// format in script\n" (exit 6) when it is 32 bytes or longer, not closed,
/// or not a format this program accepts.
void read_format_prefix(script_call &call, int letter);

/// The field and variable escapes. `letter` has been consumed; each moves
/// the position past the operands it takes. Operand errors end the run
/// with "\nError: ^%c%c in script\n", exit code 5.
void name_field(script_call &call, int letter, const file_entry &chosen);
void path_field(script_call &call, int letter);
/// Appends `text` to `out` as the inside of a JSON string: quote, backslash
/// and control bytes escaped, valid UTF-8 as it is, and every byte that is
/// not part of valid UTF-8 as \udcXX (XX its value), the form that
/// Python's surrogateescape reads back to the same byte.
void append_json_text(std::string &out, const char *text);
/// Appends `text` to `out` as HTML text, fit for an element or a quoted
/// attribute: & < > " ' as character references, valid UTF-8 as it is, and
/// every control byte and every byte that is not part of valid UTF-8 as a
/// backslash and its three octal digits, the form a report gives a control
/// byte of a long name.
void append_html_text(std::string &out, const char *text);
void size_field(script_call &call, int letter, const file_entry &chosen);
void time_field(script_call &call, const file_entry &chosen);
/// ^h1 / ^h2: the digest of the file of side 1 or 2 (record_digest).
void digest_field(script_call &call);
void variable_field(script_call &call, int letter);
void change_variable(script_call &call, int letter);
void arithmetic(script_call &call, int letter);
/// The ^m escape: one line per directory level; skips the rest of the line.
void level_escape(script_call &call);

/// Reads the operands d, ":" or "=", s of ^A ^S ^M ^D ^E ^C ^I at the
/// position without consuming them: the target variable and the source
/// value. Operand errors end the run (exit 5).
void read_source(const script_call &call, int letter, int &target, int64_t &value);

/// Takes the operand byte at the position (the terminating zero is read
/// but never passed).
int take_operand(script_call &call);

/// The variable number of a digit operand, or an operand error (exit 5).
int digit_operand(int letter, int operand);

/// "\nError: ^%c%c in script\n", exit code 5.
[[noreturn]] void operand_error(int letter, int operand);
/// "\nError: ^%c in script\n", then the rest of the script on standard
/// output, exit code 6.
[[noreturn]] void script_error(int letter, const char *rest);
