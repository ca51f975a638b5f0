// The digest of a file's contents: XXH3-128 from xxHash (its header built
// inline, so both builds take the same code and no library has to be found
// at run time), SHA-256 from the host. The file is read in the same large
// page-aligned blocks as the content comparison reads big files in.
#include <cerrno>
#include <cstring>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "host_digest.h"
#include "platform.h"

namespace {

void hex_of(const uint8_t *bytes, size_t count, char (&text)[digest_text_size]) {
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < count; ++i) {
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    text[2 * count] = 0;
}

// Feeds the whole file to `add` a block at a time; false on a read error.
template <typename add_block>
bool read_whole(FILE *f, void *block, size_t block_size, add_block add) {
    for (;;) {
        size_t got = read_block(block, block_size, f);
        if (got > 0 && !add(block, got)) return false;
        if (got < block_size) return !std::ferror(f);
    }
}

}  // namespace

const char *digest_name(digest_kind kind) {
    switch (kind) {
    case digest_kind::xxh128: return "xxh128";
    case digest_kind::sha256: return "sha256";
    default: return "-";
    }
}

bool digest_of_name(const char *name, size_t length, digest_kind &kind) {
    auto is = [&](const char *word) { return length == std::strlen(word) && std::memcmp(name, word, length) == 0; };
    if (length == 0 || is("-")) {
        kind = digest_kind::none;
    } else if (is("xxh128")) {
        kind = digest_kind::xxh128;
    } else if (is("sha256")) {
        kind = digest_kind::sha256;
    } else {
        return false;
    }
    return true;
}

bool file_digest(const char *path, digest_kind kind, void *block, size_t block_size, char (&text)[digest_text_size],
                 int &error) {
    text[0] = 0;
    error = 0;
    FILE *f = dos_open(path, "rb");
    if (!f) {
        error = plat.open_error;
        return false;
    }
    bool ok = false;
    errno = 0;
    if (kind == digest_kind::sha256) {
        sha256_hash hash;
        uint8_t bytes[32];
        ok = hash.ok() && read_whole(f, block, block_size, [&](const void *data, size_t n) { return hash.add(data, n); }) &&
             hash.finish(bytes);
        if (ok) hex_of(bytes, sizeof bytes, text);
        if (!ok && !hash.ok()) errno = ENOMEM;
    } else {
        XXH3_state_t state;
        XXH3_128bits_reset(&state);
        ok = read_whole(f, block, block_size, [&](const void *data, size_t n) {
            return XXH3_128bits_update(&state, data, n) == XXH_OK;
        });
        if (ok) {
            XXH128_canonical_t canonical;
            XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(&state));
            hex_of(canonical.digest, sizeof canonical.digest, text);
        }
    }
    if (!ok) error = errno ? errno : EIO;
    std::fclose(f);
    return ok;
}
