// Text-mode reading as DOS does it: carriage returns are dropped and a
// Ctrl-Z byte ends the file. The Ctrl-Z is pushed back after it is met, so
// every later read meets it again and ends there too, and a rewind (which
// drops the pushed-back byte) reads the file from its start once more.
#include <cstdio>

#include "platform.h"

namespace {

constexpr int ctrl_z = 0x1A;

// A byte at a time, so without the stream's lock for each one.
#ifdef _WIN32
inline int getc_unlocked(FILE *f) { return _getc_nolock(f); }
#endif

// The next byte of text: carriage returns are passed over, and a Ctrl-Z is
// pushed back and reads as the end.
int next_text_byte(FILE *f) {
    for (;;) {
        int c = getc_unlocked(f);
        if (c == '\r') continue;
        if (c == ctrl_z) {
            ungetc(c, f);
            return EOF;
        }
        return c;
    }
}

}  // namespace

char *read_line(char *buf, int size, FILE *f) {
    // A buffer with no room for a byte would give an empty line for ever.
    if (size < 2) {
        if (size == 1) buf[0] = 0;
        return nullptr;
    }
    int n = 0;
    while (n < size - 1) {
        int c = next_text_byte(f);
        if (c == EOF) break;
        buf[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    buf[n] = 0;
    if (n == 0 || ferror(f)) return nullptr;
    return buf;
}

size_t read_text(char *buf, size_t n, FILE *f) {
    size_t stored = 0;
    while (stored < n) {
        int c = next_text_byte(f);
        if (c == EOF) break;
        buf[stored++] = static_cast<char>(c);
    }
    return stored;
}

size_t read_block(void *buf, size_t n, FILE *f) { return std::fread(buf, 1, n, f); }
