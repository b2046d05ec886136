// File access, judged on what was opened: owned descriptors, whole-file mappings, file identity
// and the paths the kernel gives an open file. A package's files are opened without touching
// their content (O_PATH), judged, and only then reopened for their content through the
// descriptor, so that what is judged is exactly what is written.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

// A file's identity, whatever name reaches it.
using file_identity = std::pair<dev_t, ino_t>;

inline file_identity identity_of(const struct stat &st)
{
    return {st.st_dev, st.st_ino};
}

// The two names every directory lists that are no entry of its own.
inline bool is_dot_or_dot_dot(const char *name)
{
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// Scoped, movable owner of a file descriptor: whoever holds it closes it.
class owned_descriptor
{
  public:
    owned_descriptor() = default;
    explicit owned_descriptor(int fd) : fd_(fd) {}
    owned_descriptor(owned_descriptor &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    owned_descriptor &operator=(owned_descriptor &&other) noexcept
    {
        if (this != &other)
            reset(std::exchange(other.fd_, -1));
        return *this;
    }
    owned_descriptor(const owned_descriptor &) = delete;
    owned_descriptor &operator=(const owned_descriptor &) = delete;
    ~owned_descriptor() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

// Scoped owner of a file descriptor and its shared mapping.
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

// The status of what fd refers to, an O_PATH descriptor included (fstat refuses those before
// Linux 3.6; fstatat with an empty path takes them from 2.6.39). 0, or -1 with errno set.
int status_of(int fd, struct stat *st);

// Writes all length bytes at fd, going on after a short write or EINTR. 0, or -1 with errno set
// (ENOSPC when the file system took nothing more).
int write_all(int fd, const void *bytes, std::size_t length);

// The /proc path through which fd's file can be reached again ("/proc/self/fd/N").
std::string descriptor_path(int fd);

// path without the slashes at its end ("pkg/setup/" names "pkg/setup"); "/" stays "/".
std::string without_trailing_slashes(std::string path);

// The path of what fd refers to, as the kernel resolved it when it was opened.
bool opened_path(int fd, std::string &path);

// The canonical absolute path of path, links resolved (realpath); empty when it cannot be had.
std::string real_path(const char *path);

// Whether path is root or lies below it.
bool lies_inside(std::string_view root, std::string_view path);

// Whether fd refers to the file that checked describes (device and inode).
bool is_same_file(int fd, const struct stat &checked);

// Opens for its content the file that path_fd (an O_PATH descriptor) refers to, never blocking
// nor taking a terminal whatever it is. -1 with errno set on failure.
owned_descriptor reopen_for_content(int path_fd, int flags);
