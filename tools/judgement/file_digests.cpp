/*
 * Computes SHA-256 two ways: over a file's raw bytes, read in 1 MiB chunks, and over its decrypted
 * content, fed straight from the streaming cipher into the digest through a callback.
 */
#include "judgement/file_digests.h"

#include "text/sha256_text.h"

#include <cerrno>
#include <memory>
#include <new>
#include <openssl/err.h>
#include <unistd.h>

namespace
{

constexpr std::size_t read_chunk_size = 1024 * 1024;

// Sink for the cipher pass: returns -1 with errno set to ENOMEM when the digest refuses the bytes.
int add_to_digest(void *context, const unsigned char *bytes, std::size_t length)
{
    if (static_cast<sha256_text *>(context)->add(bytes, length) == 0)
        return 0;
    errno = ENOMEM;
    return -1;
}

} // namespace

int file_sha256(int fd, std::string &hex)
{
    const std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[read_chunk_size]);
    if (!buffer) {
        errno = ENOMEM;
        return -1;
    }
    sha256_text digest;
    // pread at an explicit offset leaves the descriptor's own position alone. A read cut short by
    // a signal is retried, and an empty file ends at once with the digest of no bytes.
    for (off_t offset = 0;;) {
        const ssize_t got = pread(fd, buffer.get(), read_chunk_size, offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        if (digest.add(buffer.get(), static_cast<std::size_t>(got)) != 0) {
            errno = ENOMEM;
            return -1;
        }
        offset += got;
    }
    hex = digest.finish();
    // An empty string from finish counts as failure.
    return hex.empty() ? -1 : 0;
}

int plain_sha256(const cipher_key &key, int fd, long long data_size, std::string &hex)
{
    if (lseek(fd, 0, SEEK_SET) != 0)
        return -1;
    sha256_text digest;
    const cipher_pass pass = run_cipher_streaming_into(cipher_direction::decrypt, key, fd,
                                                       {add_to_digest, &digest}, data_size, "");
    // A failure here was judged already where it matters; its queued errors say nothing more.
    ERR_clear_error();
    if (pass.outcome != cipher_outcome::done)
        return -1;
    hex = digest.finish();
    return hex.empty() ? -1 : 0;
}
