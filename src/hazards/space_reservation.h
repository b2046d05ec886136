// Room on the file system for a file's every byte before anything is written through a shared
// mapping: a write into a hole that the file system cannot fill raises SIGBUS half-way.
#pragma once

#include <sys/stat.h>

// Whether the file has holes: blocks fewer than its size says, or a hole found before its end
// (blocks preallocated past the end hide holes from the first test).
bool has_holes(int fd, const struct stat &st);

// Reserves every block of the first length bytes: fallocate where the file system has it,
// otherwise (tmpfs before Linux 3.5) by writing a zero byte into each 4 KiB block that reads
// zero, which leaves the content as it was. 0, or -1 with errno set.
int reserve_space(int fd, long long length);
