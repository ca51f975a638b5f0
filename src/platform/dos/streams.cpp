// Text-mode reading as DOS does it: carriage returns are dropped and a
// Ctrl-Z byte ends the file. The Ctrl-Z is pushed back after it is met, so
// every later read meets it again and ends there too, and a rewind (which
// drops the pushed-back byte) reads the file from its start once more.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform.h"
#include "platform/dos/dos_layer.h"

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

// The plain bytes (no line feed, carriage return or Ctrl-Z) the stream
// holds read already, up to `room` of them, copied to `to` and taken from
// the stream as getc would take them one by one; how many. A listing is
// read a line at a time, and a byte at a time through getc is most of the
// time that reading takes. glibc keeps those bytes between _IO_read_ptr
// and _IO_read_end of its FILE, as its own getc macro reads them (bytes
// pushed back included); elsewhere this takes none, and getc does it all.
size_t take_plain(char *to, size_t room, FILE *f) {
#if defined(__GLIBC__)
    char *at = f->_IO_read_ptr;
    if (!at || at >= f->_IO_read_end) return 0;
    size_t k = std::min(room, static_cast<size_t>(f->_IO_read_end - at));
    for (int stop : {int{'\n'}, int{'\r'}, ctrl_z})
        if (const void *found = std::memchr(at, stop, k)) k = static_cast<size_t>(static_cast<const char *>(found) - at);
    std::memcpy(to, at, k);
    f->_IO_read_ptr = at + k;
    return k;
#else
    (void)to;
    (void)room;
    (void)f;
    return 0;
#endif
}

// Whether a read failed, asked once a line: without the stream's lock,
// which the threads of a run make a locked instruction each time.
inline bool stream_failed(FILE *f) {
#if defined(__GLIBC__)
    return ferror_unlocked(f) != 0;
#else
    return std::ferror(f) != 0;
#endif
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
        n += static_cast<int>(take_plain(buf + n, static_cast<size_t>(size - 1 - n), f));
        if (n >= size - 1) break;
        int c = next_text_byte(f);
        if (c == EOF) break;
        buf[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    buf[n] = 0;
    if (n == 0 || stream_failed(f)) return nullptr;
    return buf;
}

void give_large_buffer(FILE *f, char *buffer, size_t size) {
    if (f && host().regular_stream(f)) std::setvbuf(f, buffer, _IOFBF, size);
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

FILE *anonymous_file() { return host().anonymous_file(); }

FILE *read_whole(FILE *f, bool &was_regular) {
    // Standard input has no name to write a fresh listing beside, and stays
    // open for the page pause's keys: copied when it is a file. A device
    // (a terminal, /dev/zero) is read as it comes, as it may never end.
    const bool regular = host().regular_stream(f);
    was_regular = regular && f != stdin;
    if (was_regular || (!regular && !host().pipe_stream(f))) return f;
    FILE *spool = anonymous_file();
    int error = spool ? 0 : errno;
    if (spool) {
        char block[65536];
        size_t n;
        while ((n = std::fread(block, 1, sizeof block, f)) > 0) {
            if (std::fwrite(block, 1, n, spool) != n) {
                error = errno ? errno : EIO;
                break;
            }
        }
        if (!error && std::ferror(f)) error = errno ? errno : EIO;
        if (!error && (std::fflush(spool) != 0 || std::fseek(spool, 0, SEEK_SET) != 0)) error = errno ? errno : EIO;
    }
    if (f != stdin) std::fclose(f);
    if (error) {
        if (spool) std::fclose(spool);
        errno = error;
        return nullptr;
    }
    return spool;
}
