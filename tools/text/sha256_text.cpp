/*
 * Streams bytes into an OpenSSL SHA-256 digest held in context. Once setup, an update or finishing
 * sets the failed flag, every later add returns -1 and finish returns "".
 */
#include "text/sha256_text.h"

#include "text/hex_text.h"

#include <algorithm>
#include <openssl/evp.h>

struct sha256_text::context {
    EVP_MD_CTX *md = nullptr;
    bool failed = false;
    ~context() { EVP_MD_CTX_free(md); }
};

sha256_text::sha256_text() : context_(new context)
{
    context_->md = EVP_MD_CTX_new();
    context_->failed = context_->md == nullptr || EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr) != 1;
}

sha256_text::~sha256_text() = default;

int sha256_text::add(const unsigned char *bytes, std::size_t length)
{
    if (!context_->failed && length > 0 && EVP_DigestUpdate(context_->md, bytes, length) != 1)
        context_->failed = true;
    return context_->failed ? -1 : 0;
}

std::string sha256_text::finish(std::size_t length)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int made = 0;
    if (context_->failed || EVP_DigestFinal_ex(context_->md, digest, &made) != 1)
        return {};
    // As a result, a second finish returns "" and a later add returns -1.
    context_->failed = true; // finished: nothing more can be added
    // The digest is cut before encoding: finish(4) gives its first 4 bytes as 8 hex digits, and a
    // length over 32 gives all 32.
    return encode_hex(
        std::string_view(reinterpret_cast<const char *>(digest), std::min<std::size_t>(made, length)));
}

std::string sha256_hex(std::string_view bytes, std::size_t length)
{
    sha256_text digest;
    if (digest.add(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size()) != 0)
        return {};
    return digest.finish(length);
}
