// Scoped owner of an OpenSSL cipher context.
#pragma once

#include <memory>
#include <openssl/evp.h>

struct cipher_context_free {
    void operator()(EVP_CIPHER_CTX *context) const { EVP_CIPHER_CTX_free(context); }
};
using cipher_context = std::unique_ptr<EVP_CIPHER_CTX, cipher_context_free>;
