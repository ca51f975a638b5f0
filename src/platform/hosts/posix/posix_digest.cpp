// SHA-256 through OpenSSL's EVP interface.
#include <openssl/evp.h>

#include "platform/hosts/host_digest.h"

namespace {

// The digest is fetched once: named by EVP_sha256(), its implementation
// would be looked up in the library's tables of providers, under their
// lock, at every start of one, which the threads that compute digests of
// many small files then mostly wait for.
const EVP_MD *sha256_method() {
    static EVP_MD *fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched ? fetched : EVP_sha256();
}

// Each thread's context, started again for every file rather than made
// and freed for each.
struct thread_context {
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    bool in_use = false;
    thread_context() = default;
    thread_context(const thread_context &) = delete;
    thread_context &operator=(const thread_context &) = delete;
    ~thread_context() { EVP_MD_CTX_free(context); }
};
thread_local thread_context own;

}  // namespace

sha256_hash::sha256_hash() {
    // A second one on the same thread at once gets a context of its own.
    const bool shared = own.context && !own.in_use;
    EVP_MD_CTX *context = shared ? own.context : EVP_MD_CTX_new();
    if (context && EVP_DigestInit_ex(context, sha256_method(), nullptr) != 1) {
        if (!shared) EVP_MD_CTX_free(context);
        context = nullptr;
    }
    if (context && shared) own.in_use = true;
    state_ = context;
}

sha256_hash::~sha256_hash() {
    if (state_ && state_ == own.context)
        own.in_use = false;
    else
        EVP_MD_CTX_free(static_cast<EVP_MD_CTX *>(state_));
}

bool sha256_hash::add(const void *data, size_t size) {
    return EVP_DigestUpdate(static_cast<EVP_MD_CTX *>(state_), data, size) == 1;
}

bool sha256_hash::finish(uint8_t (&digest)[32]) {
    unsigned int length = 0;
    return EVP_DigestFinal_ex(static_cast<EVP_MD_CTX *>(state_), digest, &length) == 1 && length == 32;
}
