// The format prefixes ^: and ^. that shape a field, and the last step of
// every field: a text (lower-cased, as JSON or as HTML on request) or a
// number written through the prefix in force.
#include <cstdio>
#include <cstring>
#include <string>

#include "fields.h"
#include "run_end.h"
#include "run_state.h"
#include "script.h"

namespace {

// A format prefix longer than this, or one left open, is refused.
constexpr int prefix_limit = 32;

[[noreturn]] void format_error(int letter) { fail(6, "\nError ^%c format in script\n", letter); }

// One rewritten format under construction; overflow makes it invalid.
struct format_builder {
    char *out;
    size_t size;
    size_t used = 0;
    bool ok = true;
    void add(char c) {
        if (used + 1 >= size) {
            ok = false;
            return;
        }
        out[used++] = c;
        out[used] = 0;
    }
};

// The widest field a format may ask for, and its longest precision. A
// report line is a few hundred characters at most (a path and a name); a
// width of millions would write megabytes of blanks for one field and run
// the column counter round many times, so such a format is refused like
// any other wrong one.
constexpr int field_width_limit = 999;

// Moves over a run of digits; false when their value passes the limit.
// Leading zeros of a precision do not count against it.
bool skip_bounded_digits(const char *&p) {
    int value = 0;
    bool within = true;
    for (; is_digit(*p); ++p) {
        value = value * 10 + (*p - '0');
        if (value > field_width_limit) {
            within = false;
            value = field_width_limit + 1;  // stays small: no overflow, however many digits
        }
    }
    return within;
}

// Checks a prefix taken from a script and rewrites its conversion for the
// value it will be given: literal text, "%%" and at most one conversion of
// flags "-+ #0", a width and a precision of digits (each at most
// field_width_limit), an optional h, l or ll, and s, or one of d i u o x X
// (made "ll", for the 64-bit value). A text
// conversion loses its length modifier, which would make it read wide
// characters. The flags that printf leaves undefined for a conversion ("#"
// but for o x X, "0" for s) are dropped: the library ignores them anyway.
// False for anything else.
bool rewrite_format(const char *raw, char *out, size_t size, format_kind &kind, bool &is_unsigned) {
    format_builder f{out, size};
    out[0] = 0;
    kind = format_kind::none;
    is_unsigned = false;
    for (const char *p = raw; *p; ++p) {
        if (*p != '%') {
            f.add(*p);
            continue;
        }
        ++p;
        if (*p == '%') {
            f.add('%');
            f.add('%');
            continue;
        }
        if (kind != format_kind::none) return false;
        const char *flags = p;
        while (*p && std::strchr("-+ #0", *p)) ++p;
        const char *width_first = p;
        if (!skip_bounded_digits(p)) return false;
        if (*p == '.') {
            ++p;
            if (!skip_bounded_digits(p)) return false;
        }
        const char *precision_end = p;
        if (*p == 'h') {
            ++p;
        } else if (*p == 'l') {
            ++p;
            if (*p == 'l') ++p;
        }
        const char conversion = *p;
        if (conversion == 's') {
            kind = format_kind::text;
        } else if (conversion && std::strchr("diuoxX", conversion)) {
            kind = format_kind::number;
            is_unsigned = std::strchr("uoxX", conversion) != nullptr;
        } else {
            return false;
        }
        const bool alternate_form = std::strchr("oxX", conversion) != nullptr;
        f.add('%');
        for (const char *q = flags; q != width_first; ++q) {
            if ((*q == '#' && !alternate_form) || (*q == '0' && kind == format_kind::text)) continue;
            f.add(*q);
        }
        for (const char *q = width_first; q != precision_end; ++q) f.add(*q);
        if (kind == format_kind::number) {
            f.add('l');
            f.add('l');
        }
        f.add(conversion);
    }
    return f.ok;
}

void clear_prefix(script_call &call) {
    call.format_prefix[0] = 0;
    call.prefix_kind = format_kind::none;
    call.prefix_unsigned = false;
}

// Lower case for single-byte characters only: the second byte of a
// double-byte character keeps its value.
void lower_copy(char *dst, size_t size, const char *src) {
    copy_bounded(dst, size, src, size - 1);
    for (size_t i = 0; dst[i]; i = next_char(dst, i)) {
        if (dst[i] >= 'A' && dst[i] <= 'Z') dst[i] = static_cast<char>(dst[i] - 'A' + 'a');
    }
}

// The length of the valid UTF-8 character at `p` (1 to 4 bytes), or 0 when
// the byte there does not begin one: a stray continuation byte, an overlong
// form, a surrogate, a value past U+10FFFF, or a character cut short.
size_t utf8_length(const unsigned char *p) {
    const unsigned char c = p[0];
    if (c < 0x80) return 1;
    size_t n;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (p[1] < low || p[1] > high) return 0;
    for (size_t i = 2; i < n; ++i)
        if (p[i] < 0x80 || p[i] > 0xBF) return 0;
    return n;
}

}  // namespace

// The last step of every text field.
void emit_text(script_call &call, const char *text, size_t length) {
    if (call.prefix_kind == format_kind::number) format_error(call.prefix_letter);
    if (call.lower_flag) {
        call.lower_flag = false;
        lower_copy(call.lower_text, sizeof call.lower_text, text);
        text = call.lower_text;
        length = std::strlen(text);
    }
    if (call.json_flag) {
        // One buffer for the whole run: the walk does not allocate per field.
        static std::string json, raw;
        call.json_flag = false;
        // JSON has escapes of its own: a long name goes in as its bytes.
        // (Windows names hold nothing the encoding escapes, and a path
        // there has backslashes for separators.)
        if (plat.long_names && host_separator == '/' && std::strchr(text, '\\')) {
            decode_names(text, raw);
            text = raw.c_str();
        }
        json.assign(1, '"');
        append_json_text(json, text);
        json += '"';
        text = json.c_str();
        length = json.size();
    }
    if (call.html_flag) {
        static std::string html;
        call.html_flag = false;
        // Most names hold nothing to escape: they go out as they are.
        const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
        while (*p >= 0x20 && *p < 0x7F && *p != '&' && *p != '<' && *p != '>' && *p != '"' && *p != '\'') ++p;
        if (*p) {
            html.assign(text, reinterpret_cast<const char *>(p) - text);
            append_html_text(html, reinterpret_cast<const char *>(p));
            text = html.c_str();
            length = html.size();
        }
    }
    put_field_bytes(call.format_prefix[0] ? call.format_prefix : "%s", text, length);
    clear_prefix(call);
}

// A variable is a 32-bit value: an unsigned conversion shows its 32 bits.
void emit_number(script_call &call, int64_t value, const char *own_format, bool is_variable) {
    if (!call.format_prefix[0]) {
        put_field_number(own_format, value);
        return;
    }
    if (call.prefix_kind == format_kind::text) format_error(call.prefix_letter);
    if (is_variable && call.prefix_unsigned && !plat.long_names) value = static_cast<uint32_t>(value);
    put_field_number(call.format_prefix, value);
    clear_prefix(call);
}

void read_format_prefix(script_call &call, int letter) {
    if (letter == '.') call.lower_flag = true;
    int error_letter = call.lower_flag ? '.' : ':';
    char raw[prefix_limit + 1];
    int n = 0;
    while (n < prefix_limit && *call.position && *call.position != '^') raw[n++] = *call.position++;
    raw[n] = 0;
    if (n == prefix_limit || *call.position != '^') format_error(error_letter);
    ++call.position;
    if (!rewrite_format(raw, call.format_prefix, sizeof call.format_prefix, call.prefix_kind,
                        call.prefix_unsigned))
        format_error(error_letter);
    call.prefix_letter = static_cast<char>(error_letter);
}

void append_json_text(std::string &out, const char *text) {
    static const char hex[] = "0123456789abcdef";
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    while (*p) {
        const unsigned char c = *p;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++p;
        } else if (c < 0x20 || c == 0x7F) {
            const char *named = c == '\n' ? "\\n" : c == '\t' ? "\\t" : c == '\r' ? "\\r" : c == '\b' ? "\\b"
                              : c == '\f' ? "\\f" : nullptr;
            if (named) {
                out += named;
            } else {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0x0F];
            }
            ++p;
        } else if (size_t n = utf8_length(p)) {
            out.append(reinterpret_cast<const char *>(p), n);
            p += n;
        } else {
            out += "\\udc";
            out += hex[c >> 4];
            out += hex[c & 0x0F];
            ++p;
        }
    }
}

void append_html_text(std::string &out, const char *text) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    while (*p) {
        const unsigned char c = *p;
        const char *reference = c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '"' ? "&quot;"
                              : c == '\'' ? "&#39;" : nullptr;
        if (reference) {
            out += reference;
            ++p;
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
            ++p;
        } else if (size_t n = c >= 0x80 ? utf8_length(p) : 0) {
            out.append(reinterpret_cast<const char *>(p), n);
            p += n;
        } else {
            // A page must be UTF-8 throughout: what is not stays visible
            // and tells its byte, as an encoded long name does.
            append_octal_byte(c, out);
            ++p;
        }
    }
}
