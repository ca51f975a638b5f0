// The settings language: its keywords, the statement reader, the
// interpreter of the keywords and the script file loader. The settings
// block they set is in run_state.h, as every part of the program reads it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform.h"
#include "run_state.h"

/// A #dir1/#dir2 pair of paths.
struct dir_pair {
    // 67 characters in the 8.3 view; with long names a host-length path.
    char dir_1[long_path_size];
    char dir_2[long_path_size];
};

struct settings_state {
    const char *statement_start;  // echoed by parameter_error
    dir_pair *pairs;              // max_pairs entries, allocated by run control
    int pair_count;
    int nesting_depth;
    char fallback_path[path_size];
    // The script texts that statements copied; they live to the end of the
    // run (reset_settings_state frees them).
    std::vector<std::unique_ptr<char[]>> script_copies;
};
extern settings_state set;

/// Puts the settings language's state back to program start (frees the
/// script copies the statements made).
void reset_settings_state();

// --- Keywords ----------------------------------------------------------------

/// What a statement does: each keyword has an action of its own, but for
/// the flags, which all set or clear one bit of flag_word.
enum class statement : uint8_t {
    begin, comment, endcomment, in, out, drive1, drive2, dir1, dir2, def_file, skp_file, skp_dir,
    flag, org_file, max_file, max_sb, max_skp, head_script, sub_script, script, foot_script, m,
    empty, x, more, threads, exit_none, need_org, lfn, digest, time_window, time_hour, links, nfc,
};

/// One keyword: its name, what its statement does and, for a flag, its bit.
/// New keywords go after the last row: the statements are matched in this
/// order, the first name that fits winning.
struct keyword_row {
    const char *name;
    statement kind;
    uint16_t flag_bit;
};

/// The keywords in the order the statement reader tries them; a
/// keyword's position is its number (keywords.cpp).
constexpr int keyword_count = 45;
constexpr int keyword_none = keyword_count;         // no keyword fits
constexpr int keyword_comment = keyword_count + 1;  // the lead character and a blank
extern const keyword_row keyword_table[keyword_count];

/// The most threads the threads statement accepts.
constexpr int max_threads = 64;

// --- Statement reader -----------------------------------------------------------

/// Space, tab, line feed, vertical tab, form feed or carriage return; no
/// byte from 0x80 up is a blank.
inline bool is_blank_byte(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

/// The decimal number at text: blanks skipped, an optional sign, digits up
/// to the first non-digit (none give 0); the low 32 bits of its value.
int32_t parse_number(const char *text);

/// 0 when text begins with word followed by the end, a blank, ":" or "=".
int match_word(const char *text, const char *word);
/// Moves to the start of the next line that begins with word, or the end.
void skip_to_line(const char *&position, const char *word);
/// Moves over blanks, line feeds included.
void skip_blanks(const char *&position);
/// Copies the word at the position (up to a blank or the end) into buffer,
/// which holds max + 1 bytes; a longer word is a parameter error.
int read_word(const char *&position, char *buffer, int max);
/// "+" sets bit in the flag word, "-" clears it, else a parameter error.
void set_flag(int c, unsigned bit);
/// The keyword number of the statement at the position (a position of the
/// keyword table, keyword_none when none fits, keyword_comment for a
/// comment statement); the position ends on the value.
int match_keyword(const char *&position);
/// "Error in parameter: " and the statement, exit code 6.
[[noreturn]] void parameter_error();

// --- Interpreter ------------------------------------------------------------

/// Applies the statements of text with the current lead character: one
/// option while it is "-", a whole section while it is "#".
void apply_settings(const char *text);
/// Reads a script text at the position and points slot at a copy.
void capture_script(const char *&position, const char *&slot);
/// Reads the names of a list statement into the name table.
void read_name_list(const char *&position, int &first, int &end);

// --- Script file loader -------------------------------------------------------

/// Opens a script file under its name, else in the program's directory,
/// else in <program's directory>/../share/tralvik; "Cannot open %s\n"
/// (exit 8) when none opens.
FILE *open_script_file(const char *name);
/// Splits a file name into base (16 bytes) and extension (4 bytes).
void split_name(const char *name, char *base, char *extension);
/// Forms in set.fallback_path the file's path in the program's directory.
void program_dir_path(const char *name);
/// The same in the installed data directory, ../share/tralvik/ from there.
void program_share_path(const char *name);
/// "Cannot open %s: %s\n" with the host's reason (plat.open_error; none
/// kept: no such file), exit code 8.
[[noreturn]] void cannot_open(const char *name);
/// The text of the chosen section, or null when the file is a saved listing.
char *load_script_file(const char *name);
