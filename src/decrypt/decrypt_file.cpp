#include "decrypt/decrypt.h"

#include "decrypt/cipher_context.h"
#include "decrypt/handled_files.h"
#include "decrypt/mapped_file.h"
#include "decrypt/package_key.h"
#include "decrypt/ramdisk_layout.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <openssl/err.h>

void (*file_progress)(const char *path, long long done, long long total) = nullptr;

namespace
{

// One update's plain output can be a block longer than its chunk.
unsigned char output_buffer[decrypt_chunk_size + 64];

void report_mmap_failure(const char *path, int error)
{
    std::printf("Mmap file fail %s (%d:%s)\n", path, error, std::strerror(error));
}

// Maps an open descriptor; closes it on failure.
int map_open_descriptor(int fd, const char *path, void **map_out, struct stat *st_out)
{
    if (fstat(fd, st_out) != 0) {
        std::printf("Unable to stat file: %s\n", path);
        close(fd);
        return -1;
    }
    if (!S_ISREG(st_out->st_mode)) {
        std::printf("Not a regular file, left alone: %s\n", path);
        close(fd);
        return -1;
    }
    // A 32-bit process cannot map a file of 4 GiB or more whole; a part must never be taken
    // for the whole file.
    if (static_cast<unsigned long long>(st_out->st_size) > SIZE_MAX) {
        report_mmap_failure(path, EOVERFLOW);
        close(fd);
        return -1;
    }
    void *const map =
        mmap(nullptr, static_cast<std::size_t>(st_out->st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        report_mmap_failure(path, errno);
        close(fd);
        return -1;
    }
    *map_out = map;
    return 0;
}

// The library's lines do not say which file failed: the line after them does.
int report_cipher_failure(const char *path)
{
    ERR_print_errors_fp(stderr);
    std::printf("Decrypt fail %s\n", path);
    return -1;
}

// Writing the plain text into a hole of a sparse file needs a page that the RAM disk may not
// have, and a shared mapping answers that with SIGBUS half-way through. Reserve the holes
// first; a file without holes costs nothing.
int reserve_holes(int fd, const struct stat &st, const char *path)
{
    const long long allocated = static_cast<long long>(st.st_blocks) * 512;
    if (allocated >= static_cast<long long>(st.st_size))
        return 0;
    if (fallocate(fd, 0, 0, st.st_size) == 0)
        return 0;
    const int error = errno;
    // A file system that cannot reserve (ramfs) has no size limit to run into either.
    if (error == EOPNOTSUPP)
        return 0;
    std::printf("Fallocate fail %s (%d:%s)\n", path, error, std::strerror(error));
    return -1;
}

// Decrypts a mapped file over itself and cuts it to its plain length.
int decrypt_mapping(mapped_file &file, const struct stat &st, const char *path, long long trailer_length)
{
    long long size = static_cast<long long>(file.length);
    if (size <= 0)
        return 0;
    size -= trailer_length;

    unsigned char *const data = file.bytes();
    // Nothing is written back unless the whole file will decrypt and can be written.
    if (check_final_block(data, size) != 0)
        return report_cipher_failure(path);
    if (reserve_holes(file.fd, st, path) != 0)
        return -1;

    cipher_context context(EVP_CIPHER_CTX_new());
    if (!context)
        return report_cipher_failure(path);
    EVP_CIPHER_CTX_set_padding(context.get(), 1);
    if (EVP_DecryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, package_key, package_iv) != 1)
        return report_cipher_failure(path);

    // Decrypting into a separate buffer: OpenSSL does not allow overlapping input and output
    // across updates. Padding holds back a block, so out never overtakes in.
    long long in = 0;
    long long out = 0;
    int produced = 0;
    while (in < size) {
        const int chunk = static_cast<int>(std::min(size - in, decrypt_chunk_size));
        if (EVP_DecryptUpdate(context.get(), output_buffer, &produced, data + in, chunk) != 1)
            return report_cipher_failure(path);
        in += chunk;
        std::memcpy(data + out, output_buffer, static_cast<std::size_t>(produced));
        out += produced;
        if (file_progress != nullptr)
            file_progress(path, in, size);
    }
    if (EVP_DecryptFinal_ex(context.get(), output_buffer, &produced) != 1)
        return report_cipher_failure(path);
    std::memcpy(data + out, output_buffer, static_cast<std::size_t>(produced));
    out += produced;
    context.reset();

    if (file.unmap() != 0) {
        const int error = errno;
        std::printf("Munmap fail (%d:%s)\n", error, std::strerror(error));
        return -1;
    }
    if (ftruncate(file.fd, static_cast<off_t>(out)) != 0) {
        const int error = errno;
        std::printf("Truncate fail (%d:%s)\n", error, std::strerror(error));
        return -1;
    }
    return 0;
}

} // namespace

int map_file_rw(const char *path, int *fd_out, void **map_out, struct stat *st_out)
{
    if (path == nullptr || fd_out == nullptr || map_out == nullptr || st_out == nullptr) {
        std::puts("Invalid input parameters");
        return -1;
    }
    // Never through a link, and never blocking or taking a terminal should it not be a file.
    const int fd = open(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        std::printf("Open file fail %s (%d:%s)\n", path, error, std::strerror(error));
        return -1;
    }
    if (map_open_descriptor(fd, path, map_out, st_out) != 0)
        return -1;
    *fd_out = fd;
    return 0;
}

long long device_trailer_length(const char *path)
{
    if (std::strcmp(path, flash_image_path) == 0 && access(package_verifier_path, F_OK) != 0)
        return flash_image_trailer_length;
    return 0;
}

int check_final_block(const unsigned char *data, long long size)
{
    // The last block decrypts alone with the block before it (or the package IV) as its IV.
    const unsigned char *tail = data;
    int tail_length = 0;
    const unsigned char *iv = package_iv;
    if (size > 0) {
        const long long partial = size % cipher_block_size;
        tail_length = static_cast<int>(partial != 0 ? partial : cipher_block_size);
        tail = data + size - tail_length;
        if (partial == 0 && size >= 2 * cipher_block_size)
            iv = tail - cipher_block_size;
    }
    cipher_context context(EVP_CIPHER_CTX_new());
    if (!context)
        return -1;
    EVP_CIPHER_CTX_set_padding(context.get(), 1);
    if (EVP_DecryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, package_key, iv) != 1)
        return -1;
    unsigned char block[2 * cipher_block_size];
    int produced = 0;
    if (tail_length > 0 && EVP_DecryptUpdate(context.get(), block, &produced, tail, tail_length) != 1)
        return -1;
    // Fails with the library's own reason: a wrong final block length, or a bad decrypt.
    return EVP_DecryptFinal_ex(context.get(), block + produced, &produced) == 1 ? 0 : -1;
}

int decrypt_descriptor_in_place(int fd, const char *path, long long trailer_length)
{
    void *map = nullptr;
    struct stat st {
    };
    if (map_open_descriptor(fd, path, &map, &st) != 0)
        return -1;
    mapped_file file(fd, map, static_cast<std::size_t>(st.st_size));
    return decrypt_mapping(file, st, path, trailer_length);
}

int decrypt_file_in_place(const char *path)
{
    int fd = -1;
    void *map = nullptr;
    struct stat st {
    };
    if (map_file_rw(path, &fd, &map, &st) != 0)
        return -1;
    mapped_file file(fd, map, static_cast<std::size_t>(st.st_size));
    // Once per run: the walk may already have decrypted this file under another name, or it
    // may be a plain member.
    const int claimed = claim_file(st);
    if (claimed <= 0) {
        if (claimed < 0)
            std::printf("Out of memory, left alone: %s\n", path);
        return claimed;
    }
    return decrypt_mapping(file, st, path, device_trailer_length(path));
}
