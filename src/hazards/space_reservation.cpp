#include "hazards/space_reservation.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace
{

constexpr long long fill_block_size = 4096;

// 0, or -1 with errno set.
int fill_holes_by_writing(int fd, long long length)
{
    for (long long offset = 0; offset < length; offset += fill_block_size) {
        unsigned char byte = 1;
        const ssize_t read_bytes = pread(fd, &byte, 1, static_cast<off_t>(offset));
        if (read_bytes < 0)
            return -1;
        // A hole reads as zero; so may data, which a zero byte leaves as it was.
        if (read_bytes == 0 || byte == 0) {
            const unsigned char zero = 0;
            if (pwrite(fd, &zero, 1, static_cast<off_t>(offset)) != 1) {
                if (errno == 0)
                    errno = EIO;
                return -1;
            }
        }
    }
    return 0;
}

} // namespace

bool has_holes(int fd, const struct stat &st)
{
    if (static_cast<long long>(st.st_blocks) * 512 < static_cast<long long>(st.st_size))
        return true;
    // Linux 3.0 does not know SEEK_HOLE (EINVAL); 3.1 to 3.7 answer the end for tmpfs.
    const off_t hole = lseek(fd, 0, SEEK_HOLE);
    return hole >= 0 && hole < st.st_size;
}

int reserve_space(int fd, long long length)
{
    if (fallocate(fd, 0, 0, static_cast<off_t>(length)) == 0)
        return 0;
    if (errno != EOPNOTSUPP && errno != ENOSYS)
        return -1;
    return fill_holes_by_writing(fd, length);
}
