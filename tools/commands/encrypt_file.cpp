#include "commands/encrypt_file.h"

#include "text/package_reports.h"

#include "decrypt/cipher_loop.h"
#include "decrypt/decrypt.h"
#include "files/file_access.h"
#include "hazards/space_reservation.h"
#include "hazards/termination_hold.h"
#include "package/member_files.h"
#include "package/ramdisk_layout.h"
#include "package/reporting.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

constexpr std::size_t zero_chunk_size = 64 * 1024;

// Writes zeros over [from, to): the file grows by ordinary writes, so that a file system out of
// room says so with an errno instead of a SIGBUS in the mapping. 0, or -1 with errno set.
int grow_with_zeros(int fd, long long from, long long to)
{
    static const unsigned char zeros[zero_chunk_size] = {};
    while (from < to) {
        const std::size_t length = static_cast<std::size_t>(std::min<long long>(to - from, zero_chunk_size));
        const ssize_t written = pwrite(fd, zeros, length, static_cast<off_t>(from));
        if (written <= 0) {
            if (written == 0)
                errno = ENOSPC;
            return -1;
        }
        from += written;
    }
    return 0;
}

// Makes room for the whole ciphertext: reserved, then written as the file's new tail. On failure
// the file is cut back to its plain length, unchanged.
int reserve_ciphertext(package_run &run, int fd, long long size, long long total, const char *path)
{
    if (reserve_space(fd, total) != 0) {
        const int error = errno;
        (void)ftruncate(fd, static_cast<off_t>(size));
        report_fallocate_failure(run, path, error);
        return -1;
    }
    struct stat st {
    };
    const long long reached = fstat(fd, &st) == 0 ? static_cast<long long>(st.st_size) : size;
    int error = grow_with_zeros(fd, std::max(size, std::min(reached, total)), total) == 0 ? 0 : errno;
    if (error == 0 && reached > total && ftruncate(fd, static_cast<off_t>(total)) != 0)
        error = errno;
    if (error != 0) {
        (void)ftruncate(fd, static_cast<off_t>(size));
        report_grow_failure(run, path, error);
        return -1;
    }
    return 0;
}

} // namespace

int encrypt_descriptor_in_place(package_run &run, const cipher_key &key, owned_descriptor fd,
                                const char *path, const unsigned char *trailer)
{
    struct stat st {
    };
    if (fstat(fd.get(), &st) != 0) {
        report_stat_failure(run, path);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        report_not_regular(run, path);
        return -1;
    }
    const long long size = st.st_size;
    const long long padded = size + cipher_block_size - size % cipher_block_size;
    const long long total = padded + (trailer != nullptr ? flash_image_trailer_length : 0);

    // From the first byte changed to the last, a termination waits for the file to be whole.
    termination_hold hold;
    if (reserve_ciphertext(run, fd.get(), size, total, path) != 0)
        return -1;
    mapped_file file = map_whole_file(run, std::move(fd), path, &st, PROT_READ | PROT_WRITE);
    if (file.map == MAP_FAILED || file.length != static_cast<std::size_t>(total)) {
        if (file.map != MAP_FAILED)
            report_changed_while_opening(run, path);
        (void)ftruncate(file.fd, static_cast<off_t>(size));
        return -1;
    }
    const cipher_pass pass = transform_mapped_file(run, cipher_direction::encrypt, key, file, size, path);
    const cipher_outcome outcome = pass.outcome;
    const long long out = pass.out_length;
    if (outcome == cipher_outcome::mapping_faulted) {
        report_partly_encrypted(run, path);
        return -1;
    }
    if (outcome != cipher_outcome::done || out != padded) {
        // The library's lines say what failed. Cut back to the plain length: what the loop had
        // written before a failure past the first chunk stays ciphertext, and the line says so.
        report_encrypt_failure(run, path);
        (void)file.unmap();
        (void)ftruncate(file.fd, static_cast<off_t>(size));
        return -1;
    }
    if (trailer != nullptr)
        std::memcpy(file.bytes() + padded, trailer, static_cast<std::size_t>(flash_image_trailer_length));
    if (file.unmap() != 0) {
        report_munmap_failure(run, errno);
        return -1;
    }
    return 0;
}
