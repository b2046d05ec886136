// Scoped, movable owner of a file descriptor: whoever holds it closes it.
#pragma once

#include <unistd.h>
#include <utility>

// Holds -1 when empty; valid() treats any negative value as nothing to close, and a moved-from
// owner is left at -1.
class owned_descriptor
{
  public:
    owned_descriptor() = default;
    explicit owned_descriptor(int fd) : fd_(fd) {}
    owned_descriptor(owned_descriptor &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    // Closes whatever this owner already holds, then takes other's descriptor and leaves other
    // empty.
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
    // Gives up ownership without closing, so the caller must close the returned descriptor.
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
