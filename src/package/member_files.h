// Opening a package's files for their content, judged first and reported into the run: nothing
// but a regular file, no link at a name that is written in place, a file that a 32-bit process
// can map whole.
#pragma once

#include "files/file_access.h"
#include "package/package_run.h"

#include <sys/stat.h>

// Maps an open regular file whole, shared, with the given protection; fills st. The descriptor
// goes to the returned owner in every case; its map is MAP_FAILED after a reported failure
// (status, not a regular file, too large for the address space, mmap itself; counted in run).
mapped_file map_whole_file(package_run &run, owned_descriptor fd, const char *path, struct stat *st,
                           int protection);

// What a link at a file's own name means: refused for a file written in place (as opening it
// with O_NOFOLLOW would refuse it), followed for one that is only read.
enum class link_at_name { refused, followed };

// Opens a regular file, judged before it is opened for its content: nothing but a regular file
// (a FIFO or device node is never opened at all), and no link at its name unless followed.
// Reports (counted in run) and returns an invalid descriptor when that cannot be.
owned_descriptor open_regular_file(package_run &run, const char *path, int flags, struct stat *st_out,
                                   link_at_name links = link_at_name::refused);
