// Reading a package's bytes for judging, on the workstation: whole reads that tell a file cut
// short meanwhile, the cipher library's reason for a failure, and the texts the judgement uses.
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>

std::string error_text(int error);

// "path too long on the camera (N bytes)".
std::string too_long_text(std::size_t length);

// How reading a file's bytes ended.
enum class read_result { done, failed, ended_early };

// Reads exactly length bytes at offset; failed keeps errno.
read_result read_exactly(int fd, unsigned char *bytes, std::size_t length, off_t offset);

// Why a read did not come out whole, for people.
std::string read_failure_text(read_result result);

// A link's target as it is stored, or "" when it cannot be read.
std::string link_target_at(int directory_fd, const char *path);
