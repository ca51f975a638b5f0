// The digest of one file on a digest thread, through a reader of it in a
// directory the walk holds open.
#include "platform/ahead/digest_in.h"

#include <cerrno>
#include <memory>
#include <new>

bool digest_in(host_directory &dir, const char *name, digest_kind kind, void *block, char (&text)[digest_text_size],
               int &error) {
    // Memory a thread cannot get (its reader, a link's text) must not end
    // the run nor change the report: ENOMEM gives the file back to the
    // walk, which reads it itself, as a run on one thread would.
    try {
        errno = 0;
        std::unique_ptr<host_reader> reader = dir.open_reader(name);
        if (!reader) {
            error = errno ? errno : EIO;
            return false;
        }
        const auto read = [&reader](void *buffer, size_t n) { return reader->read(buffer, n); };
        if (digest_of_reads(kind, read, block, large_block, text)) return true;
        error = errno ? errno : EIO;
        return false;
    } catch (const std::bad_alloc &) {
        error = ENOMEM;
        return false;
    }
}
