/*
 * Hashes the 32-byte key and then the 16-byte IV with SHA-256, and keeps fingerprint_length bytes
 * of the digest as text.
 */
#include "keys/key_fingerprint.h"

#include "text/sha256_text.h"

constexpr std::size_t key_length = 32;
constexpr std::size_t iv_length = 16;
constexpr std::size_t fingerprint_length = 16;

std::string package_key_fingerprint(const unsigned char *key, const unsigned char *iv)
{
    sha256_text digest;
    (void)digest.add(key, key_length);
    (void)digest.add(iv, iv_length);
    return digest.finish(fingerprint_length);
}
