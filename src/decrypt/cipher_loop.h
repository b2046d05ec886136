// The one cipher loop of both directions: AES-256-CBC (PKCS#7) over a mapped file, in place,
// in chunks of decrypt_chunk_size, with the key and IV its caller owns.
#pragma once

#include <cstddef>

constexpr long long decrypt_chunk_size = 0x100000;
constexpr int cipher_block_size = 16;

enum class cipher_direction { decrypt, encrypt };

// The AES-256 key (32 bytes) and the CBC IV (16 bytes), owned by the caller.
struct cipher_key {
    const unsigned char *key;
    const unsigned char *iv;
};

// How a pass over a file ended: its output written whole; the cipher failed (the library's
// errors queued); or the mapping faulted, cut short under the tool or a page its file system
// could not back (the file is then partly written).
enum class cipher_outcome { done, failed, mapping_faulted };

// Who hears after each chunk, with the bytes done so far; answers true to ask that nothing more be
// started once this file is done (the file itself is always finished).
struct chunk_listener {
    bool (*after_chunk)(void *context, const char *path, long long done, long long total) = nullptr;
    void *context = nullptr;
};

// What one pass came to: its outcome, the output's length when done, and whether the listener
// asked to stop.
struct cipher_pass {
    cipher_outcome outcome = cipher_outcome::failed;
    long long out_length = 0;
    bool stop_asked = false;
};

// Transforms data[0, size) and writes the output back over the front of data; mapped_length is
// what data may hold (encryption needs a block more than size). Output never overtakes input:
// decryption holds back a block, encryption emits whole blocks of input already read.
cipher_pass run_cipher_in_place(cipher_direction direction, const cipher_key &key, unsigned char *data,
                                std::size_t mapped_length, long long size, const char *path,
                                const chunk_listener &listener = {});
