// Scoped owner of a file descriptor and its shared mapping.
#pragma once

#include "decrypt/owned_descriptor.h"
#include "decrypt/package_run.h"

#include <cstddef>
#include <sys/mman.h>
#include <sys/stat.h>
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

// Maps an open regular file whole, shared, with the given protection; fills st. The descriptor
// goes to the returned owner in every case; its map is MAP_FAILED after a reported failure
// (status, not a regular file, too large for the address space, mmap itself; counted in run).
mapped_file map_whole_file(package_run &run, owned_descriptor fd, const char *path, struct stat *st,
                           int protection);
