// SHA-256 as the package tool shows it: lower-case hex, fed in pieces as they are read, so that
// a file of any size is digested in one pass without being held whole.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

class sha256_text
{
  public:
    sha256_text();
    ~sha256_text();
    sha256_text(const sha256_text &) = delete;
    sha256_text &operator=(const sha256_text &) = delete;

    // Adds bytes. 0, or -1 when the digest could not be made (the cipher library failed).
    int add(const unsigned char *bytes, std::size_t length);
    // The digest of what was added, in hex; length cuts it to its first bytes. "" on a failure.
    std::string finish(std::size_t length = 32);

  private:
    struct context;
    std::unique_ptr<context> context_;
};

// The SHA-256 of bytes, in hex, cut to its first length bytes; "" on a failure.
std::string sha256_hex(std::string_view bytes, std::size_t length = 32);
