// The one cipher loop of both directions: AES-256-CBC (PKCS#7) with the package key and IV over
// a mapped file, in place, in chunks of decrypt_chunk_size.
#pragma once

#include <cstddef>

enum class cipher_direction { decrypt, encrypt };

constexpr long long cipher_failed = -1;
constexpr long long cipher_mapping_faulted = -2;

// Transforms data[0, size) and writes the output back over the front of data; mapped_length is
// what data may hold (encryption needs a block more than size). Output never overtakes input:
// decryption holds back a block, encryption emits whole blocks of input already read. Returns the
// output length; cipher_failed with the library's errors queued; cipher_mapping_faulted when
// the file was truncated under the tool (the file is then partly written).
long long run_cipher_in_place(cipher_direction direction, unsigned char *data, std::size_t mapped_length,
                              long long size, const char *path);

// Called after each chunk with the bytes done so far; null unless someone watches.
extern void (*file_progress)(const char *path, long long done, long long total);
