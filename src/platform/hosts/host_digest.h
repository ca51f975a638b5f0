// SHA-256 from the host's own crypto library (OpenSSL on POSIX, CNG on
// Windows): a digest a user checks against other tools must come from code
// that many eyes have read. Each host has its own (posix/posix_digest.cpp,
// win32/win32_digest.cpp). Private to the host layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform.h"

/// The digest of what `read` gives (up to n bytes into the block, fewer
/// only at the end, -1 on an error), in lower-case hexadecimal. False on a
/// read error (errno says why) or when the library cannot start (ENOMEM).
bool digest_of_reads(digest_kind kind, const std::function<long(void *, size_t)> &read, void *block,
                     size_t block_size, char (&text)[digest_text_size]);

/// One SHA-256 in progress.
class sha256_hash {
public:
    sha256_hash();
    ~sha256_hash();
    sha256_hash(const sha256_hash &) = delete;
    sha256_hash &operator=(const sha256_hash &) = delete;

    /// False when the library could not start it (no memory).
    bool ok() const { return state_ != nullptr; }
    bool add(const void *data, size_t size);
    bool finish(uint8_t (&digest)[32]);

private:
    void *state_ = nullptr;
};
