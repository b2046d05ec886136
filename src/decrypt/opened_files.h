// Judging what was opened rather than a name looked up again: a package's files are opened
// without touching their content (O_PATH), judged, and only then reopened for their content
// through the descriptor, so that what is judged is exactly what is written.
#pragma once

#include "decrypt/owned_descriptor.h"
#include "decrypt/package_run.h"

#include <string>
#include <string_view>
#include <sys/stat.h>

// The status of what fd refers to, an O_PATH descriptor included (fstat refuses those before
// Linux 3.6; fstatat with an empty path takes them from 2.6.39). 0, or -1 with errno set.
int status_of(int fd, struct stat *st);

// The path of what fd refers to, as the kernel resolved it when it was opened.
bool opened_path(int fd, std::string &path);

// Whether path is root or lies below it.
bool lies_inside(std::string_view root, std::string_view path);

// Whether fd refers to the file that checked describes (device and inode).
bool is_same_file(int fd, const struct stat &checked);

// Opens for its content the file that path_fd (an O_PATH descriptor) refers to, never blocking
// nor taking a terminal whatever it is. -1 with errno set on failure.
owned_descriptor reopen_for_content(int path_fd, int flags);

// What a link at a file's own name means: refused for a file written in place (as opening it
// with O_NOFOLLOW would refuse it), followed for one that is only read.
enum class link_at_name { refused, followed };

// Opens a regular file, judged before it is opened for its content: nothing but a regular file
// (a FIFO or device node is never opened at all), and no link at its name unless followed.
// Reports (counted in run) and returns an invalid descriptor when that cannot be.
owned_descriptor open_regular_file(package_run &run, const char *path, int flags, struct stat *st_out,
                                   link_at_name links = link_at_name::refused);
