// The digest of a file's contents: XXH3-128 from xxHash (its header built
// inline, so both builds take the same code and no library has to be found
// at run time), SHA-256 from the host. The file is read in the same large
// page-aligned blocks as the content comparison reads big files in.
#include <cerrno>
#include <cstring>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "platform.h"
#include "platform/hosts/host_digest.h"

namespace {

void hex_of(const uint8_t *bytes, size_t count, char (&text)[digest_text_size]) {
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < count; ++i) {
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    text[2 * count] = 0;
}

// Feeds everything `read` gives to `add` a block at a time; false on a
// read error.
template <typename add_block>
bool read_whole(const std::function<long(void *, size_t)> &read, void *block, size_t block_size, add_block add) {
    for (;;) {
        long got = read(block, block_size);
        if (got < 0) return false;
        if (got > 0 && !add(block, static_cast<size_t>(got))) return false;
        if (static_cast<size_t>(got) < block_size) return true;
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

bool digest_of_reads(digest_kind kind, const std::function<long(void *, size_t)> &read, void *block,
                     size_t block_size, char (&text)[digest_text_size]) {
    text[0] = 0;
    errno = 0;
    if (kind == digest_kind::sha256) {
        sha256_hash hash;
        if (!hash.ok()) {
            errno = ENOMEM;
            return false;
        }
        uint8_t bytes[32];
        if (!read_whole(read, block, block_size, [&](const void *data, size_t n) { return hash.add(data, n); }) ||
            !hash.finish(bytes))
            return false;
        hex_of(bytes, sizeof bytes, text);
        return true;
    }
    XXH3_state_t state;
    XXH3_128bits_reset(&state);
    if (!read_whole(read, block, block_size,
                    [&](const void *data, size_t n) { return XXH3_128bits_update(&state, data, n) == XXH_OK; }))
        return false;
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(&state));
    hex_of(canonical.digest, sizeof canonical.digest, text);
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
    const auto read = [f](void *buffer, size_t n) -> long {
        size_t got = read_block(buffer, n, f);
        return std::ferror(f) ? -1 : static_cast<long>(got);
    };
    bool ok = digest_of_reads(kind, read, block, block_size, text);
    if (!ok) error = errno ? errno : EIO;
    std::fclose(f);
    return ok;
}

void *walk_digest_block() {
    // Made on the first digest and kept to the end of the run.
    static void *block = alloc_pages(large_block);
    return block;
}
