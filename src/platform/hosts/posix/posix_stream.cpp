// Streams for the POSIX host. A file the content comparison reads is opened
// relative to its directory's descriptor and read through a stream made for
// the purpose when it is small: see small_file.
#include "platform/hosts/posix/posix_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform.h"

namespace {

// A stream over a small file for the content comparison. fdopen would
// first question the descriptor with an fcntl: for the many small files
// of a comparison that call costs more than the copy through the stream's
// buffer. The stream also knows the file's size: a read that stops short
// exactly there has met the end (a regular file reads short only at its
// end), so the read that would only confirm it is not made.
// A file that has grown since reads past that size and on to its real
// end. The buffer is as large as the comparison's block; a few streams
// are kept for reuse.
constexpr int64_t small_file_size = 16384;
constexpr size_t spare_small_files = 4;

struct small_file {
    int fd;
    int64_t listed_size;
    int64_t offset;
    bool at_end;
    char buffer[small_file_size];
};

// Each thread keeps its own (the threads that compare ahead of the walk
// open and close such streams too), freed when the thread ends.
struct spare_files {
    small_file *files[spare_small_files];
    size_t count = 0;
    ~spare_files() {
        while (count > 0) delete files[--count];
    }
};
thread_local spare_files spares;

small_file *spare_or_new() { return spares.count > 0 ? spares.files[--spares.count] : new small_file; }

#if defined(__GLIBC__)
ssize_t small_file_read(void *cookie, char *buf, size_t size) {
    small_file &file = *static_cast<small_file *>(cookie);
    if (file.at_end) return 0;
    ssize_t n = read(file.fd, buf, size);
    if (n < 0) return n;
    file.offset += n;
    file.at_end = n > 0 && static_cast<size_t>(n) < size && file.offset == file.listed_size;
    return n;
}

int small_file_seek(void *cookie, off64_t *position, int whence) {
    small_file &file = *static_cast<small_file *>(cookie);
    off_t to = lseek(file.fd, static_cast<off_t>(*position), whence);
    if (to < 0) return -1;
    file.offset = to;
    file.at_end = false;
    *position = to;
    return 0;
}

// The stream is done with its buffer once it calls this.
int small_file_close(void *cookie) {
    small_file *file = static_cast<small_file *>(cookie);
    int result = close(file->fd);
    if (spares.count < spare_small_files)
        spares.files[spares.count++] = file;
    else
        delete file;
    return result;
}

FILE *small_file_stream(int fd, int64_t listed_size, const char *mode) {
    std::unique_ptr<small_file> file(spare_or_new());
    file->fd = fd;
    file->listed_size = listed_size;
    file->offset = 0;
    file->at_end = false;
    cookie_io_functions_t io{};
    io.read = small_file_read;
    io.seek = small_file_seek;
    io.close = small_file_close;
    FILE *f = fopencookie(file.get(), mode, io);
    if (!f) return nullptr;
    setvbuf(f, file->buffer, _IOFBF, sizeof file->buffer);
    file.release();
    return f;
}
#else
FILE *small_file_stream(int, int64_t, const char *) { return nullptr; }
#endif

// The open(2) flags of a stream mode.
int open_flags(const char *mode) {
    bool update = std::strchr(mode, '+') != nullptr;
    switch (mode[0]) {
        case 'w': return (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC | O_CLOEXEC;
        case 'a': return (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND | O_CLOEXEC;
        default: return (update ? O_RDWR : O_RDONLY) | O_CLOEXEC;
    }
}

}  // namespace

// A directory is never opened: read as a file it would look like an empty
// one.
//
// A file opened to be compared ("rb") is opened without blocking and must
// be a regular file on the open descriptor itself: the tree may change
// while it is walked, and a FIFO put in the place of a file would block
// the open for ever, a device like /dev/zero would read without end. What
// the listing saw is no proof of that; the descriptor is. Its size is then
// the open file's own.
int posix_open_regular(int dir_fd, const char *name, int64_t &size, bool no_follow) {
    struct stat st;
    // Looked at before it is opened, by name, without opening it: the open
    // of a device (one put in the place of a file while the tree is
    // walked) can have effects of its own. What is opened is looked at
    // again on its descriptor below, for a swap between the two.
    if (fstatat(dir_fd, name, &st, no_follow ? AT_SYMLINK_NOFOLLOW : 0) == 0) {
        int looked = S_ISDIR(st.st_mode)                  ? EISDIR
                     : no_follow && S_ISLNK(st.st_mode) ? ELOOP
                     : !S_ISREG(st.st_mode)             ? error_not_regular
                                                        : 0;
        if (looked) {
            errno = looked;
            return -1;
        }
    }
    int fd = openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | (no_follow ? O_NOFOLLOW : 0));
    if (fd < 0) return -1;
    int error = fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : !S_ISREG(st.st_mode) ? error_not_regular : 0;
    if (error) {
        close(fd);
        errno = error;
        return -1;
    }
    size = static_cast<int64_t>(st.st_size);
    return fd;
}

FILE *posix_open_stream(int dir_fd, const char *name, const char *mode, int64_t listed_size, bool no_follow) {
    bool binary = mode[0] == 'r' && std::strchr(mode, 'b') != nullptr && std::strchr(mode, '+') == nullptr;
    int64_t size = listed_size;
    int fd = binary ? posix_open_regular(dir_fd, name, size, no_follow)
                    : openat(dir_fd, name, open_flags(mode) | (no_follow ? O_NOFOLLOW : 0), 0666);
    if (fd < 0) return nullptr;
    if (size < 0 && !binary) {
        struct stat st;
        int error = fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
        if (error) {
            close(fd);
            errno = error;
            return nullptr;
        }
        if (S_ISREG(st.st_mode)) size = static_cast<int64_t>(st.st_size);
    }
    // The content comparison reads in blocks as large as a stream buffer
    // or larger: without a buffer each read goes straight into the
    // caller's block, and the stream needs neither the buffer nor the
    // fstat that sizes it. A file the listing saw as smaller than the
    // buffer is read in one call either way; one that has grown since is
    // still read to its end, only through more copies.
    FILE *f = binary && size >= 0 && size < small_file_size ? small_file_stream(fd, size, mode) : nullptr;
    if (!f) {
        f = fdopen(fd, mode);
        if (!f) {
            int error = errno;
            close(fd);
            errno = error;
            return nullptr;
        }
        if (binary) setvbuf(f, nullptr, _IONBF, 0);
    }
    return f;
}

#if defined(__GLIBC__)
namespace {

struct text_cookie {
    std::string text;
    size_t at = 0;
};

ssize_t text_read(void *cookie, char *buf, size_t size) {
    text_cookie &c = *static_cast<text_cookie *>(cookie);
    size_t n = std::min(size, c.text.size() - c.at);
    std::memcpy(buf, c.text.data() + c.at, n);
    c.at += n;
    return static_cast<ssize_t>(n);
}

int text_seek(void *cookie, off64_t *position, int whence) {
    text_cookie &c = *static_cast<text_cookie *>(cookie);
    off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<off64_t>(c.at)
                                                               : static_cast<off64_t>(c.text.size());
    off64_t to = base + *position;
    if (to < 0 || to > static_cast<off64_t>(c.text.size())) return -1;
    c.at = static_cast<size_t>(to);
    *position = to;
    return 0;
}

int text_close(void *cookie) {
    delete static_cast<text_cookie *>(cookie);
    return 0;
}

}  // namespace

FILE *posix_text_stream(const std::string &text) {
    // In memory: reading a link's contents opens nothing.
    auto cookie = std::make_unique<text_cookie>();
    cookie->text = text;
    cookie_io_functions_t io{};
    io.read = text_read;
    io.seek = text_seek;
    io.close = text_close;
    FILE *f = fopencookie(cookie.get(), "rb", io);
    if (f) cookie.release();
    return f;
}
#else
FILE *posix_text_stream(const std::string &text) {
    FILE *f = std::tmpfile();
    if (!f) return nullptr;
    if (std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fflush(f) != 0) {
        std::fclose(f);
        return nullptr;
    }
    std::rewind(f);
    return f;
}
#endif
