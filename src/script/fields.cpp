// The escapes that print fields of the records, the paths and the clock,
// the format prefixes that shape them, the level escape ^m, and the ten
// script variables.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "run.h"
#include "script.h"

namespace {

// A format prefix longer than this, or one left open, is refused.
constexpr int prefix_limit = 32;
// The level text of ^m reaches this length only when it is too long.
constexpr int level_limit = 79;

[[noreturn]] void format_error(int letter) { fail(6, "\nError ^%c format in script\n", letter); }

// Copies at most src_max bytes of src, and never more than dst can hold.
void copy_bounded(char *dst, size_t dst_size, const char *src, size_t src_max) {
    size_t n = strnlen(src, src_max);
    if (n > dst_size - 1) n = dst_size - 1;
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

void append_bounded(char *dst, size_t dst_size, const char *src, size_t src_max) {
    size_t used = strnlen(dst, dst_size - 1);
    copy_bounded(dst + used, dst_size - used, src, src_max);
}

// The next character of a text: a lead byte takes the byte after it along.
size_t next_char(const char *text, size_t i) {
    if (!text[i]) return i;
    if (is_lead_byte(static_cast<unsigned char>(text[i])) && text[i + 1]) return i + 2;
    return i + 1;
}

// The first dot of a name, read character by character, or its end.
// Where a long name's extension begins: its last dot, or its end.
size_t last_dot(const char *name) {
    const char *dot = std::strrchr(name, '.');
    return dot ? static_cast<size_t>(dot - name) : std::strlen(name);
}

size_t find_dot(const char *name) {
    size_t i = 0;
    while (name[i] && name[i] != '.') i = next_char(name, i);
    return i;
}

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

bool is_digit(int c) { return c >= '0' && c <= '9'; }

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

// The last step of every text field.
void emit_text(script_call &call, const char *text) {
    if (call.prefix_kind == format_kind::number) format_error(call.prefix_letter);
    if (call.lower_flag) {
        call.lower_flag = false;
        lower_copy(call.lower_text, sizeof call.lower_text, text);
        text = call.lower_text;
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
        }
    }
    put_field_text(call.format_prefix[0] ? call.format_prefix : "%s", text);
    clear_prefix(call);
}

// Minutes east of UTC of a local time, as the host's time zone had it then:
// the local fields read as UTC, less the moment they stand for.
int utc_offset_minutes(const dos_clock &when) {
    std::tm local{};
    local.tm_year = when.year - 1900;
    local.tm_mon = when.month - 1;
    local.tm_mday = when.day;
    local.tm_hour = when.hour;
    local.tm_min = when.minute;
    local.tm_sec = when.second;
    local.tm_isdst = -1;
    const std::time_t moment = std::mktime(&local);
    if (moment == static_cast<std::time_t>(-1)) return 0;
    const long long as_utc = days_from_civil(local.tm_year + 1900LL, local.tm_mon + 1, local.tm_mday) * 86400 +
                             local.tm_hour * 3600LL + local.tm_min * 60LL + local.tm_sec;
    return static_cast<int>((as_utc - static_cast<long long>(moment)) / 60);
}

// Minutes east of UTC of a local time that stands for the moment `seconds`
// (since 1970, UTC).
int local_offset_minutes(const dos_clock &when, int64_t seconds) {
    const long long as_utc = days_from_civil(when.year, when.month, when.day) * 86400 + when.hour * 3600LL +
                             when.minute * 60LL + when.second;
    return static_cast<int>((as_utc - seconds) / 60);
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

const char *dir_part(int which) { return which == 1 ? cmp.dir_part_1 : cmp.dir_part_2; }

const char *relative_part(int which) {
    const char *dir = dir_part(which);
    int root_len = which == 1 ? cmp.root_len_1 : cmp.root_len_2;
    size_t length = strnlen(dir, long_path_size - 1);
    if (root_len < 0) root_len = 0;
    return dir + (static_cast<size_t>(root_len) < length ? static_cast<size_t>(root_len) : length);
}

// With long names a path shows the host's separator; the walk's own form
// has "/", which a listing keeps on every host.
void host_form(char *text) {
    if (host_separator == '/' || !plat.long_names || scr.listing_form) return;
    for (; *text; ++text)
        if (*text == '/') *text = host_separator;
}

// The separator a report writes after a directory's name: "\", with long
// names the host's (a listing's "/" on every host).
const char *separator_text() {
    if (!plat.long_names) return "\\";
    return scr.listing_form || host_separator == '/' ? "/" : "\\";
}

// Appends a record's name as a path field shows it: a long name encoded.
void append_shown_name(char *work, size_t size, const file_entry &record) {
    const char *name = entry_name(record);
    std::string_view raw(name, strnlen(name, long_name_max));
    if (plat.long_names && record.host && name_has_escapes(raw))
        append_bounded(work, size, encoded_name(raw).c_str(), size);
    else
        append_bounded(work, size, name, long_name_max);
}

int side_operand(script_call &call, int letter) {
    int operand = take_operand(call);
    if (operand != '1' && operand != '2') operand_error(letter, operand);
    return operand - '0';
}

// A variable's value after an operation: in the 8.3 view 32 bits, as DOS
// kept them, with long names 64 (a sum of file sizes never wraps); either
// way the arithmetic wraps in two's complement.
int64_t wrap(uint64_t value) {
    if (plat.long_names) return static_cast<int64_t>(value);
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}

}  // namespace

int digit_operand(int letter, int operand) {
    if (!is_digit(operand)) operand_error(letter, operand);
    return operand - '0';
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

void name_field(script_call &call, int letter, const file_entry &chosen) {
    // A long name is printed whole, encoded: padded like an 8.3 name when
    // shorter, never cut. Its extension starts at its last dot.
    char name[4 * long_name_max + 2];  // and a directory's separator
    const bool long_names = plat.long_names && chosen.host;
    if (long_names) {
        const char *host = entry_name(chosen);
        std::string_view raw(host, strnlen(host, long_name_max));
        if (name_has_escapes(raw))
            copy_bounded(name, sizeof name, encoded_name(raw).c_str(), sizeof name - 1);
        else
            copy_bounded(name, sizeof name, host, long_name_max);
    } else {
        copy_bounded(name, sizeof name, entry_name(chosen), 12);
    }
    size_t dot = long_names ? last_dot(name) : find_dot(name);
    // A directory's name ends in the separator, so that no report can
    // take it for a file of that name.
    if ((letter == 'f' || letter == 'F') && (chosen.attributes & attr_directory))
        append_bounded(name, sizeof name, separator_text(), 1);
    char *work = call.work_text;
    switch (letter) {
    case 'F': {
        // As "%-13s": the name, then blanks to 13.
        size_t length = strnlen(name, sizeof name - 1);
        std::memcpy(work, name, length);
        while (length < 13) work[length++] = ' ';
        work[length] = 0;
        break;
    }
    case 'n': copy_bounded(work, sizeof call.work_text, name, dot); break;
    case 'e': copy_bounded(work, sizeof call.work_text, name + dot, sizeof name - 1); break;
    default: copy_bounded(work, sizeof call.work_text, name, sizeof name - 1); break;
    }
    emit_text(call, work);
}

void path_field(script_call &call, int letter) {
    int which = side_operand(call, letter);
    char *work = call.work_text;
    const size_t size = sizeof call.work_text;
    switch (letter) {
    case 'd': copy_bounded(work, size, which == 1 ? cmp.drive_1 : cmp.drive_2, 2); break;
    case 's':
    case 'q': {
        // Without the trailing backslash: the root's own part is empty.
        copy_bounded(work, size, letter == 's' ? dir_part(which) : relative_part(which), long_path_size - 1);
        size_t length = std::strlen(work);
        if (length) work[length - 1] = 0;
        break;
    }
    default: {
        // ^o: the path from the root, what stays the same when the trees
        // move; ^p: from the drive's root.
        copy_bounded(work, size, letter == 'o' ? relative_part(which) : dir_part(which), long_path_size - 1);
        const file_entry &record = which == 1 ? call.record_1 : call.record_2;
        append_shown_name(work, size, record);
        if (record.attributes & attr_directory) append_bounded(work, size, separator_text(), 1);
        break;
    }
    }
    host_form(work);
    emit_text(call, work);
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

void size_field(script_call &call, int letter, const file_entry &chosen) {
    side_operand(call, letter);
    emit_number(call, chosen.size, letter == 'l' ? "%lld" : "%8lld", false);
}

void digest_field(script_call &call) {
    int which = side_operand(call, 'h');
    char text[digest_text_size];
    record_digest(which, which == 1 ? call.record_1 : call.record_2, text);
    emit_text(call, text);
}

// "YYYY-MM-DD  HH:MM:SS" as "%4d-%02d-%02d  %02d:%02d:%02d" writes it, for
// a year of four digits and fields of two (the time of every entry a
// report shows: printf would cost more than the rest of the line). False
// for anything else.
bool plain_clock(char *text, int year, int month, int day, int hour, int minute, int second) {
    if (year < 1000 || year > 9999) return false;
    for (int two : {month, day, hour, minute, second})
        if (two < 0 || two > 99) return false;
    auto put_two = [](char *at, int value) {
        at[0] = static_cast<char>('0' + value / 10);
        at[1] = static_cast<char>('0' + value % 10);
    };
    put_two(text, year / 100);
    put_two(text + 2, year % 100);
    text[4] = '-';
    put_two(text + 5, month);
    text[7] = '-';
    put_two(text + 8, day);
    text[10] = ' ';
    text[11] = ' ';
    put_two(text + 12, hour);
    text[14] = ':';
    put_two(text + 15, minute);
    text[17] = ':';
    put_two(text + 18, second);
    text[20] = 0;
    return true;
}

void time_field(script_call &call, const file_entry &chosen) {
    int operand = take_operand(call);
    dos_clock when{};
    // With long names a record's time is the host's, to the second and of
    // any year, in local time; a listing records it in UTC, so that it
    // compares the same in every time zone. A record that is no file (the
    // head, sub and foot scripts) shows as it always has.
    const bool exact = plat.long_names && (operand == '1' || operand == '2') &&
                       (chosen.mtime != 0 || chosen.date != 0 || chosen.time != 0);
    stamp_clock moment{};
    if (operand == 'c') {
        local_clock(when);
    } else if (operand == '1' || operand == '2') {
        when.year = (chosen.date >> 9) + 1980;
        when.month = (chosen.date >> 5) & 0x0F;
        when.day = chosen.date & 0x1F;
        when.hour = chosen.time >> 11;
        when.minute = (chosen.time >> 5) & 0x3F;
        when.second = (chosen.time & 0x1F) * 2;
        if (exact) {
            if (scr.listing_form && !call.json_flag)
                utc_time_of(chosen.mtime, moment);
            else
                local_time_of(chosen.mtime, moment);
            when = dos_clock{static_cast<int>(moment.year), moment.month, moment.day, moment.hour, moment.minute,
                             moment.second};
        }
    } else {
        operand_error('T', operand);
    }
    char text[96];
    if (call.json_flag) {
        // ISO 8601 with the offset of the local time, so that a program
        // reading the report knows the moment; null for a record without a
        // time stamp (the head, sub and foot scripts).
        call.json_flag = false;
        if (when.month == 0) {
            put_field_text("%s", "null");
            return;
        }
        // A host time is a moment already: its offset is exact, also in the
        // hour that a change back from summer time shows twice.
        int offset = exact ? local_offset_minutes(when, chosen.mtime) : utc_offset_minutes(when);
        const char sign = offset < 0 ? '-' : '+';
        if (offset < 0) offset = -offset;
        std::snprintf(text, sizeof text, "\"%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d\"", when.year, when.month,
                      when.day, when.hour, when.minute, when.second, sign, offset / 60, offset % 60);
    } else if (exact && scr.listing_form) {
        // ISO 8601 in UTC: one word, so a listing line keeps its fields.
        std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02dZ", static_cast<long long>(moment.year),
                      moment.month, moment.day, moment.hour, moment.minute, moment.second);
    } else if (exact) {
        if (moment.year < 1000 || moment.year > 9999 ||
            !plain_clock(text, static_cast<int>(moment.year), moment.month, moment.day, moment.hour, moment.minute,
                         moment.second))
            std::snprintf(text, sizeof text, "%4lld-%02d-%02d  %02d:%02d:%02d", static_cast<long long>(moment.year),
                          moment.month, moment.day, moment.hour, moment.minute, moment.second);
    } else if (!plain_clock(text, when.year, when.month, when.day, when.hour, when.minute, when.second)) {
        std::snprintf(text, sizeof text, "%4d-%02d-%02d  %02d:%02d:%02d", when.year, when.month, when.day,
                      when.hour, when.minute, when.second);
    }
    put_field_text("%s", text);
}

void variable_field(script_call &call, int letter) {
    int d = digit_operand(letter, take_operand(call));
    int64_t value = scr.script_vars[d];
    if (letter == 'y') value = wrap(static_cast<uint64_t>(value) + 1u);
    emit_number(call, value, "%lld", true);
}

void change_variable(script_call &call, int letter) {
    int d = digit_operand(letter, take_operand(call));
    int64_t &var = scr.script_vars[d];
    switch (letter) {
    case 'v': var = wrap(static_cast<uint64_t>(var) + 1u); break;
    case 'V': var = wrap(static_cast<uint64_t>(var) + static_cast<uint64_t>(call.record_1.size)); break;
    default: var = 0; break;
    }
}

void read_source(const script_call &call, int letter, int &target, int64_t &value) {
    const char *p = call.position;
    int t = static_cast<unsigned char>(p[0]);
    if (!is_digit(t)) operand_error(letter, t);
    if (p[1] != ':' && p[1] != '=') operand_error(letter, t);
    int source = static_cast<unsigned char>(p[2]);
    if (is_digit(source)) {
        value = scr.script_vars[source - '0'];
    } else if (source == 'C') {
        value = scr.out_column;
    } else if (source == 'L') {
        value = scr.out_line;
    } else if (source == 'S') {
        value = wrap(static_cast<uint64_t>(call.record_1.size));
    } else {
        operand_error(letter, t);
    }
    target = t - '0';
}

void arithmetic(script_call &call, int letter) {
    int target;
    int64_t value;
    read_source(call, letter, target, value);
    int64_t &var = scr.script_vars[target];
    const uint64_t a = static_cast<uint64_t>(var), b = static_cast<uint64_t>(value);
    switch (letter) {
    case 'A': var = wrap(a + b); break;
    case 'S': var = wrap(a - b); break;
    case 'M': var = wrap(a * b); break;
    case 'D':
        if (value == 0) fail(6, "Divided by 0 in ^D\n");
        // The one quotient that does not fit wraps, as the other results do.
        var = value == -1 ? wrap(0u - a) : wrap(static_cast<uint64_t>(var / value));
        break;
    default: var = value; break;
    }
    call.position += 3;
}

void level_escape(script_call &call) {
    const char *letter_m = call.position - 1;
    const char *p = call.position;
    size_t length = 0;
    while (!(p[0] == '^' && (p[1] == 's' || p[1] == 'q'))) {
        // A script that ends inside the level text is refused like one
        // whose level text is too long.
        if (!*p) script_error('m', letter_m);
        size_t n = next_char(p, 0);
        std::memcpy(call.work_text + length, p, n);
        length += n;
        p += n;
        if (length >= level_limit) script_error('m', letter_m);
    }
    call.work_text[length] = 0;
    const char *caret = p;
    int kind = p[1];
    p += 2;
    if (*p != '1' && *p != '2') script_error('^', caret);
    int which = *p++ - '0';
    const bool keep_line = p[0] == '^' && p[1] == 'R';

    char *path = call.lower_text;
    copy_bounded(path, sizeof call.lower_text, kind == 's' ? dir_part(which) : relative_part(which),
                 long_path_size - 1);
    // With long names the levels are cut at the walk's "/" (a backslash
    // there belongs to an encoded name).
    const char separator = plat.long_names ? '/' : '\\';
    char shown[text_size];
    size_t i = next_char(path, 0);
    if (path[0] == '.') i = next_char(path, i);
    for (; path[i]; i = next_char(path, i)) {
        if (path[i] != separator) continue;
        path[i] = 0;
        run_script(call.record_1, call.record_2, call.work_text, call.side);
        copy_bounded(shown, sizeof shown, path, sizeof shown - 1);
        host_form(shown);
        put_field_text("%s", shown);
        if (!keep_line) put_byte('\n');
        path[i] = separator;
        scr.out_line = static_cast<int16_t>(scr.out_line + 1);
        scr.out_column = 0;
    }
    call.position = p;
    skip_line(call.position);
}
