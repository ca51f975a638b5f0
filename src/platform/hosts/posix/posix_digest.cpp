// SHA-256 through OpenSSL's EVP interface.
#include <openssl/evp.h>

#include "platform/hosts/host_digest.h"

sha256_hash::sha256_hash() {
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    if (context && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(context);
        context = nullptr;
    }
    state_ = context;
}

sha256_hash::~sha256_hash() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX *>(state_)); }

bool sha256_hash::add(const void *data, size_t size) {
    return EVP_DigestUpdate(static_cast<EVP_MD_CTX *>(state_), data, size) == 1;
}

bool sha256_hash::finish(uint8_t (&digest)[32]) {
    unsigned int length = 0;
    return EVP_DigestFinal_ex(static_cast<EVP_MD_CTX *>(state_), digest, &length) == 1 && length == 32;
}
