/*
 * Reading for judging works as whole reads: read_exactly loops pread until every byte of the span
 * has arrived, retrying interrupted calls, and tells a failed read apart from a file that ended
 * before the span did. read_failure_text turns that outcome into text and needs errno to still
 * hold the failed read's error.
 */
#include "judgement/judged_reads.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

std::string error_text(int error)
{
    return std::strerror(error);
}

std::string too_long_text(std::size_t length)
{
    return "path too long on the camera (" + std::to_string(length) + " bytes)";
}

read_result read_exactly(int fd, unsigned char *bytes, std::size_t length, off_t offset)
{
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got = pread(fd, bytes + done, length - done, offset + static_cast<off_t>(done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return read_result::failed;
        }
        // Zero before length means the file is now shorter than it was when sized.
        if (got == 0)
            return read_result::ended_early;
        done += static_cast<std::size_t>(got);
    }
    return read_result::done;
}

std::string read_failure_text(read_result result)
{
    return result == read_result::failed ? error_text(errno) : "changed while being read";
}

std::string link_target_at(int directory_fd, const char *path)
{
    std::string target(PATH_MAX, '\0');
    const ssize_t length = readlinkat(directory_fd, path, target.data(), target.size());
    if (length < 0)
        return {};
    // readlinkat writes no terminating null, so trim to the bytes actually stored.
    target.resize(static_cast<std::size_t>(length));
    return target;
}
