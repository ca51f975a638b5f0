// The output channel: every report byte goes through here, so the column and
// line counters always agree with what was written, and the page pause
// comes after the line that completes a page.
#include <cstdio>
#include <cstring>

#include "run_end.h"
#include "run_state.h"
#include "script.h"

// Only the walk's thread writes the report: the stream's lock, taken for
// every byte by fputc, guards nothing.
#ifdef _WIN32
#define put_unlocked(c, f) _fputc_nolock(c, f)
#define write_unlocked(p, n, f) std::fwrite(p, 1, n, f)
#elif defined(__GLIBC__)
#define put_unlocked(c, f) putc_unlocked(c, f)
namespace {
// Bytes that fit in the stream's buffer go straight into it, just as
// putc_unlocked puts each one there: fwrite's own checks cost more than
// copying a name. Where putc_unlocked would take the library's way (no
// buffer yet, a buffer full, a stream that is line-buffered or unbuffered
// keeps no room), fwrite takes them.
size_t write_unlocked(const char *text, size_t length, FILE *f) {
    if (length != 0 && f->_IO_write_ptr < f->_IO_write_end &&
        length <= static_cast<size_t>(f->_IO_write_end - f->_IO_write_ptr)) {
        std::memcpy(f->_IO_write_ptr, text, length);
        f->_IO_write_ptr += length;
        return length;
    }
    return fwrite_unlocked(text, 1, length, f);
}
}  // namespace
#else
#define put_unlocked(c, f) putc_unlocked(c, f)
#define write_unlocked(p, n, f) fwrite_unlocked(p, 1, n, f)
#endif

script_state scr;

void reset_script_state() { scr = script_state{}; }

namespace {

// The counters are 16-bit and wrap. A field can be as wide as its format
// asks, up to INT_MAX characters, so the sum is taken unsigned: no step can
// overflow, and the conversion back keeps the low 16 bits.
void add_columns(int n) {
    scr.out_column = static_cast<int16_t>(static_cast<unsigned>(scr.out_column) + static_cast<unsigned>(n));
}

// The formats almost every field has, written without printf: literal
// text around one conversion %s or %lld with at most the flag "-" or "0"
// and a width (no precision). Any other format is left to printf.
struct plain_format {
    const char *before, *after;  // the literal text ("%%" taken as "%")
    size_t before_length, after_length;
    bool left = false, zeros = false;
    size_t width = 0;
};

constexpr size_t widest_plain = 256;

bool literal_of(const char *from, const char *to, size_t &length) {
    length = 0;
    for (const char *p = from; p < to; ++p) {
        if (*p == '%') return false;
        ++length;
    }
    return true;
}

bool parse_plain(const char *format, bool number, plain_format &f) {
    const char *p = std::strchr(format, '%');
    if (!p || !literal_of(format, p, f.before_length)) return false;
    f.before = format;
    ++p;
    if (*p == '-') {
        f.left = true;
        ++p;
    } else if (*p == '0') {
        f.zeros = true;
        ++p;
    }
    while (*p >= '0' && *p <= '9') {
        f.width = f.width * 10 + static_cast<size_t>(*p - '0');
        if (f.width > widest_plain) return false;
        ++p;
    }
    if (number) {
        if (p[0] != 'l' || p[1] != 'l' || p[2] != 'd') return false;
        p += 3;
    } else {
        if (*p != 's' || f.zeros) return false;
        ++p;
    }
    f.after = p;
    f.after_length = std::strlen(p);
    return std::strchr(p, '%') == nullptr;
}

// Blanks and zeros enough for the widest padding of a plain format, so
// that padding is one write however wide.
struct padding {
    char blanks[widest_plain], zeros[widest_plain];
    padding() {
        std::memset(blanks, ' ', sizeof blanks);
        std::memset(zeros, '0', sizeof zeros);
    }
};
const padding pads;

// Writes the field as printf would; the number of bytes written.
int put_plain(const plain_format &f, const char *value, size_t length, bool negative) {
    FILE *out = settings.out_stream;
    // Most fields have no literal text around them: no call for nothing.
    if (f.before_length) write_unlocked(f.before, f.before_length, out);
    size_t shown = length + (negative ? 1 : 0);
    size_t pad = f.width > shown ? f.width - shown : 0;
    if (pad && !f.left && !f.zeros) write_unlocked(pads.blanks, pad, out);
    if (negative) put_unlocked('-', out);
    if (pad && f.zeros) write_unlocked(pads.zeros, pad, out);
    write_unlocked(value, length, out);
    if (pad && f.left) write_unlocked(pads.blanks, pad, out);
    if (f.after_length) write_unlocked(f.after, f.after_length, out);
    return static_cast<int>(f.before_length + shown + pad + f.after_length);
}

}  // namespace

void put_char(int c) {
    if (put_unlocked(c, settings.out_stream) == EOF) write_error();
    add_columns(1);
}

void put_byte(int c) {
    put_unlocked(c, settings.out_stream);
    add_columns(1);
}

void put_text(const char *text, size_t length) {
    if (write_unlocked(text, length, settings.out_stream) != length) write_error();
    add_columns(static_cast<int>(length));
}

void put_tab() {
    put_unlocked('\t', settings.out_stream);
    scr.out_column = static_cast<int16_t>((scr.out_column & ~7) + 8);
}

// The formats reaching these two have been checked by the interpreter: one
// conversion at most, of the kind of the value, with no "*", "$" or "%n".
char *decimal_digits(int64_t value, char *end) {
    // In unsigned arithmetic: the most negative value has no positive.
    uint64_t rest = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    do {
        *--end = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest);
    return end;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void put_field_text(const char *format, const char *value) { put_field_bytes(format, value, std::strlen(value)); }

void put_field_bytes(const char *format, const char *value, size_t length) {
    // The format of nearly every text field, names and times: the value
    // as it is, with nothing to read in the format.
    if (format[0] == '%' && format[1] == 's' && format[2] == 0) {
        write_unlocked(value, length, settings.out_stream);
        if (length > 0) add_columns(static_cast<int>(length));
        return;
    }
    plain_format f;
    int n = parse_plain(format, false, f) ? put_plain(f, value, length, false)
                                          : std::fprintf(settings.out_stream, format, value);
    if (n > 0) add_columns(n);
}

void put_field_number(const char *format, int64_t value) {
    plain_format f;
    int n;
    if (parse_plain(format, true, f)) {
        char digits[24];
        const char *first = decimal_digits(value, digits + sizeof digits);
        n = put_plain(f, first, static_cast<size_t>(digits + sizeof digits - first), value < 0);
    } else {
        n = std::fprintf(settings.out_stream, format, static_cast<long long>(value));
    }
    if (n > 0) add_columns(n);
}
#pragma GCC diagnostic pop

void put_line(const char *text, size_t length) {
    if (write_unlocked(text, length, settings.out_stream) != length) write_error();
    new_line();
}

void new_line() {
    scr.out_line = static_cast<int16_t>(scr.out_line + 1);
    scr.out_column = 0;
    put_unlocked('\n', settings.out_stream);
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
