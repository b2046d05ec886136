// Fuzzes the in-place decryption of one package file. Afterwards the file holds exactly what
// an in-memory decryption of the input gives, or its original bytes.
//
// Input: a mode byte, then the body. Mode bit 0: encrypt the body first, so that most inputs
// are valid ciphertext; bit 1: then flip the byte that bits 2..6 point at from the end;
// bit 7: the file carries an 8-byte trailer after the ciphertext.
#include "fuzz_support.h"

#include "decrypt/decrypt.h"
#include "decrypt/package_key.h"

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const unsigned mode = data[0];
    std::string content(reinterpret_cast<const char *>(data + 1), size - 1);
    if (mode & 1)
        content = reference_encrypt(content);
    if ((mode & 2) && !content.empty())
        content[content.size() - 1 - ((mode >> 2) & 31) % content.size()] ^= 0x20;
    const long long trailer = (mode & 0x80) ? 8 : 0;
    if (trailer != 0)
        content += "TRAILER8";

    const std::string path = fuzz_scratch_directory() + "/member";
    write_whole_file(path, content);
    package_run run;
    const int result = decrypt_descriptor_in_place(
        run, {package_key, package_iv}, owned_descriptor(open(path.c_str(), O_RDWR)), path.c_str(), trailer);

    std::string plain;
    const bool decrypts = content.size() >= static_cast<std::size_t>(trailer) &&
                          reference_decrypt(content.substr(0, content.size() - trailer), plain);
    const std::string after = read_whole_file(path);
    if (decrypts ? (result != 0 || after != plain) : (result != -1 || after != content))
        std::abort();
    return 0;
}
