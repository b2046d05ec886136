// Scoped owner of a file descriptor and its shared mapping.
#pragma once

#include <cstddef>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

struct mapped_file {
    int fd = -1;
    void *map = MAP_FAILED;
    std::size_t length = 0;

    mapped_file() = default;
    mapped_file(int descriptor, void *mapping, std::size_t mapped_length)
        : fd(descriptor), map(mapping), length(mapped_length)
    {
    }
    mapped_file(mapped_file &&other) noexcept
        : fd(std::exchange(other.fd, -1)), map(std::exchange(other.map, MAP_FAILED)),
          length(std::exchange(other.length, 0))
    {
    }
    mapped_file(const mapped_file &) = delete;
    mapped_file &operator=(const mapped_file &) = delete;
    ~mapped_file()
    {
        unmap();
        if (fd >= 0)
            close(fd);
    }

    unsigned char *bytes() const { return static_cast<unsigned char *>(map); }

    // Releases the mapping now; 0, or -1 with errno set.
    int unmap()
    {
        if (map == MAP_FAILED)
            return 0;
        void *const mapping = map;
        map = MAP_FAILED;
        return munmap(mapping, length);
    }
};
