// SHA-256 through the system's CNG (BCrypt) provider.
#include <windows.h>
#include <bcrypt.h>

#include <new>

#include "platform/hosts/host_digest.h"

namespace {

// Computes a 32-byte digest from data handed over in pieces. The constructor opens a provider and
// a hash object and keeps both behind state_, which add feeds in call order and finish reads out.
// Call finish once, last: CNG takes no more data into a finished hash.
struct cng_hash {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
};

bool succeeded(NTSTATUS status) { return status >= 0; }

}  // namespace

sha256_hash::sha256_hash() {
    cng_hash *h = new (std::nothrow) cng_hash;
    if (!h) return;
    if (!succeeded(BCryptOpenAlgorithmProvider(&h->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
        !succeeded(BCryptCreateHash(h->algorithm, &h->hash, nullptr, 0, nullptr, 0, 0))) {
        // Still null when opening the provider was the step that failed.
        if (h->algorithm) BCryptCloseAlgorithmProvider(h->algorithm, 0);
        delete h;
        return;
    }
    state_ = h;
}

sha256_hash::~sha256_hash() {
    cng_hash *h = static_cast<cng_hash *>(state_);
    if (!h) return;
    // The hash goes before the provider it was created from.
    if (h->hash) BCryptDestroyHash(h->hash);
    if (h->algorithm) BCryptCloseAlgorithmProvider(h->algorithm, 0);
    delete h;
}

bool sha256_hash::add(const void *data, size_t size) {
    cng_hash *h = static_cast<cng_hash *>(state_);
    const UCHAR *bytes = static_cast<const UCHAR *>(data);
    // BCryptHashData takes at most 4 GiB - 1 at a time.
    while (size > 0) {
        // At most 1 GiB a turn, so the cast to 32 bits loses nothing: 2.5 GiB goes as 1, 1 and
        // 0.5.
        ULONG piece = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
        if (!succeeded(BCryptHashData(h->hash, const_cast<PUCHAR>(bytes), piece, 0))) return false;
        bytes += piece;
        size -= piece;
    }
    return true;
}

bool sha256_hash::finish(uint8_t (&digest)[32]) {
    cng_hash *h = static_cast<cng_hash *>(state_);
    return succeeded(BCryptFinishHash(h->hash, digest, sizeof digest, 0));
}
