// What pins a package's content: the SHA-256 of a file's bytes as they lie on disk, and of a
// member's plain content, decrypted in one streaming pass through the cipher loop with nothing
// written anywhere.
#pragma once

#include "decrypt/cipher_loop.h"

#include <string>

// The SHA-256 of everything the file open at fd holds, read from its start. 0 with hex set, or
// -1 with errno set.
int file_sha256(int fd, std::string &hex);

// The SHA-256 of the first data_size bytes of the file open at fd, decrypted with key (the
// padding taken off, a trailer after them left alone). 0 with hex set, or -1 when they do not
// decrypt or cannot be read.
int plain_sha256(const cipher_key &key, int fd, long long data_size, std::string &hex);
