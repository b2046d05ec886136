// The one cipher loop of both directions: AES-256-CBC (PKCS#7) in chunks of decrypt_chunk_size,
// with the key and IV its caller owns, over a mapped file in place, or streamed from one
// descriptor to another.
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
// errors queued); the mapping faulted, cut short under the tool or a page its file system could
// not back (the file is then partly written); a streamed pass could not read its input (error
// 0: it ended early) or write its output; or a streamed pass stopped because its listener asked.
enum class cipher_outcome { done, failed, mapping_faulted, read_failed, write_failed, stopped };

// Who hears after each chunk, with the bytes done so far; answers true to ask for a stop. In
// place, the file is finished first and nothing more should be started; a streamed pass stops at
// once, since its output is a new file that its caller then throws away.
struct chunk_listener {
    bool (*after_chunk)(void *context, const char *path, long long done, long long total) = nullptr;
    void *context = nullptr;
};

// What one pass came to: its outcome, the output's length when done, whether the listener asked
// to stop, and the errno of a failed read or write.
struct cipher_pass {
    cipher_outcome outcome = cipher_outcome::failed;
    long long out_length = 0;
    bool stop_asked = false;
    int error = 0;
};

// Transforms data[0, size) and writes the output back over the front of data; mapped_length is
// what data may hold (encryption needs a block more than size). Output never overtakes input:
// decryption holds back a block, encryption emits whole blocks of input already read.
cipher_pass run_cipher_in_place(cipher_direction direction, const cipher_key &key, unsigned char *data,
                                std::size_t mapped_length, long long size, const char *path,
                                const chunk_listener &listener = {});

// Reads size bytes from input, from its offset on, transforms them and writes the output to
// output as each chunk comes: one pass, nothing mapped, one chunk of input and one of output
// held. Both descriptors are the caller's.
cipher_pass run_cipher_streaming(cipher_direction direction, const cipher_key &key, int input, int output,
                                 long long size, const char *path, const chunk_listener &listener = {});

// Who takes a streamed pass's output where it goes to no file (a digest of it, say): each piece
// as it comes; answers 0, or -1 with errno set to end the pass as a failed write.
struct output_sink {
    int (*take)(void *context, const unsigned char *bytes, std::size_t length) = nullptr;
    void *context = nullptr;
};

// The same pass with its output handed to sink instead of written.
cipher_pass run_cipher_streaming_into(cipher_direction direction, const cipher_key &key, int input,
                                      const output_sink &sink, long long size, const char *path,
                                      const chunk_listener &listener = {});
