/*
 * Encrypts an open file where it lies. The file is first grown to its full ciphertext length and
 * mapped shared. It is then encrypted chunk by chunk through one reusable static buffer, and each
 * chunk's output is copied back over bytes already consumed. Finally the optional trailer is
 * placed after the padding and the mapping is dropped.
 */
#include "encrypt_file.h"

#include "decrypt/cipher_context.h"
#include "decrypt/decrypt.h"
#include "decrypt/mapped_file.h"
#include "decrypt/package_key.h"
#include "decrypt/ramdisk_layout.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <openssl/err.h>
#include <sys/stat.h>

namespace
{

// Holds one chunk's ciphertext plus up to one extra block that a CBC update may carry over from
// earlier input.
unsigned char output_buffer[decrypt_chunk_size + 64];

// errno is captured before printing can disturb it, so the code shown is the failed call's.
int report_errno(const char *what, const char *path)
{
    const int error = errno;
    std::fprintf(stderr, "package_tool: %s %s (%d:%s)\n", what, path, error, std::strerror(error));
    return -1;
}

} // namespace

int encrypt_descriptor_in_place(int fd, const char *path, const unsigned char *trailer)
{
    mapped_file file;
    file.fd = fd;
    struct stat st {
    };
    if (fstat(fd, &st) != 0)
        return report_errno("cannot stat", path);
    const long long size = st.st_size;
    // PKCS#7 always adds 1 to 16 bytes: size 20 gives 32, and size 32 gives 48, a whole padding
    // block.
    const long long padded = size + cipher_block_size - size % cipher_block_size;
    const long long total = padded + (trailer != nullptr ? flash_image_trailer_length : 0);
    if (ftruncate(fd, static_cast<off_t>(total)) != 0)
        return report_errno("cannot grow", path);
    file.length = static_cast<std::size_t>(total);
    file.map = mmap(nullptr, file.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (file.map == MAP_FAILED) {
        report_errno("cannot map", path);
        (void)ftruncate(fd, static_cast<off_t>(size));
        return -1;
    }

    cipher_context context(EVP_CIPHER_CTX_new());
    if (!context ||
        EVP_EncryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, package_key, package_iv) != 1) {
        ERR_print_errors_fp(stderr);
        return -1;
    }
    // Whole blocks come out only for input already read, so out never overtakes in.
    unsigned char *const data = file.bytes();
    long long in = 0, out = 0;
    int produced = 0;
    while (in < size) {
        const int chunk = static_cast<int>(std::min(size - in, decrypt_chunk_size));
        if (EVP_EncryptUpdate(context.get(), output_buffer, &produced, data + in, chunk) != 1) {
            ERR_print_errors_fp(stderr);
            return -1;
        }
        in += chunk;
        std::memcpy(data + out, output_buffer, static_cast<std::size_t>(produced));
        out += produced;
        if (file_progress != nullptr)
            file_progress(path, in, size);
    }
    if (EVP_EncryptFinal_ex(context.get(), output_buffer, &produced) != 1) {
        ERR_print_errors_fp(stderr);
        return -1;
    }
    std::memcpy(data + out, output_buffer, static_cast<std::size_t>(produced));
    if (trailer != nullptr)
        std::memcpy(data + padded, trailer, static_cast<std::size_t>(flash_image_trailer_length));
    if (file.unmap() != 0)
        return report_errno("cannot unmap", path);
    return 0;
}
