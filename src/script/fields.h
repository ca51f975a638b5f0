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

/// Takes the side operand 1 or 2 of a field; any other ends the run as an
/// operand error (exit 5).
int side_operand(script_call &call, int letter);
