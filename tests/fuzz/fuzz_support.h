// Shared by the fuzz targets: the package key, a scratch directory and a reference decryption.
#pragma once

#include <string>

// Sets package_key and package_iv to a fixed test key; silences the cipher error lines that
// every failing input prints (sanitizer reports still reach file descriptor 2).
void fuzz_setup();

// A fresh empty directory under TMPDIR (or /tmp) for one input.
std::string fuzz_scratch_directory();

// What the file holds after a successful in-place decryption, computed in memory with a
// one-shot EVP decryption; false when it does not decrypt.
bool reference_decrypt(const std::string &ciphertext, std::string &plain);
std::string reference_encrypt(const std::string &plain);

std::string read_whole_file(const std::string &path);
void write_whole_file(const std::string &path, const std::string &content);
