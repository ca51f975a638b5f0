// What the field escapes share: bounded copies into the work buffers, the
// character steps of a Shift-JIS text, and the last step of every field.
// Private to the interpreter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform.h"
#include "script.h"

/// Copies at most src_max bytes of src, and never more than dst can hold;
/// the length of the copy.
inline size_t copy_bounded(char *dst, size_t dst_size, const char *src, size_t src_max) {
    size_t n = strnlen(src, src_max);
    if (n > dst_size - 1) n = dst_size - 1;
    std::memcpy(dst, src, n);
    dst[n] = 0;
    return n;
}

/// Appends as copy_bounded copies, after the text already in dst; the
/// length of the whole text.
inline size_t append_bounded(char *dst, size_t dst_size, const char *src, size_t src_max) {
    size_t used = strnlen(dst, dst_size - 1);
    return used + copy_bounded(dst + used, dst_size - used, src, src_max);
}

/// The next character of a text: a lead byte takes the byte after it along.
inline size_t next_char(const char *text, size_t i) {
    if (!text[i]) return i;
    if (is_lead_byte(static_cast<unsigned char>(text[i])) && text[i + 1]) return i + 2;
    return i + 1;
}

inline bool is_digit(int c) { return c >= '0' && c <= '9'; }

/// The last step of every text field: lower case (^.), JSON (^j) or HTML
/// (^H) on request, then the format prefix or "%s"; clears the prefix.
/// "\nError ^%c format in script\n" (exit 6) when the prefix is a number's.
/// `length` is the length of `text`, known to the caller.
void emit_text(script_call &call, const char *text, size_t length);
inline void emit_text(script_call &call, const char *text) { emit_text(call, text, std::strlen(text)); }

/// Writes a number field with the prefix in force, or with `own_format`
/// when there is none; clears the prefix. A variable is a 32-bit value in
/// the 8.3 view: an unsigned conversion shows its 32 bits. "\nError ^%c
/// format in script\n" (exit 6) when the prefix is a text's.
void emit_number(script_call &call, int64_t value, const char *own_format, bool is_variable);

/// Room for a name as ^f and ^F show it: a long name encoded (up to four
/// bytes for each of its own) and a directory's separator.
constexpr size_t name_text_size = 4 * long_name_max + 2;

/// The text of ^F (padded: blanks to 13) or ^f for a record, into `text`
/// (room for name_text_size bytes); its length.
size_t file_name_text(const file_entry &chosen, bool padded, char *text);
/// The text of ^s1 or ^s2, into `text` (room for text_size bytes): the
/// directory part without its last separator; its length.
size_t dir_field_text(int which, char *text);
/// Room for the text of a time field.
constexpr size_t time_text_size = 96;
/// The text of ^T1 or ^T2 for a record, but for JSON, into `text` (room
/// for time_text_size bytes); its length.
size_t record_time_text(const file_entry &chosen, char *text);
/// A size as ^L1 and ^L2 show it ("%8lld"); its length. `text` has room for
/// 24 bytes.
size_t size_text(int64_t value, char *text);

/// Writes the file line of a built-in listing for the two records when
/// `script` is one, and says whether it did: the listing of a large tree is
/// nearly all such lines, and the interpreter would read the same few
/// escapes again for every one.
bool listing_line(const file_entry &record_1, const file_entry &record_2, const char *script);

/// Takes the side operand 1 or 2 of a field; any other ends the run as an
/// operand error (exit 5).
int side_operand(script_call &call, int letter);
