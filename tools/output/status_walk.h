// A walk that only looks at a tree, through the one directory walker: every entry's status, never
// through a link, handed to its visitor; every directory entered, never through a link. An entry
// that cannot be looked at is passed over. The in-place run's measure of the tree and its count
// of a leftover copy go through it.
#pragma once

#include "files/file_access.h"

#include <string>
#include <sys/stat.h>

using status_visitor = void (*)(void *context, const struct stat &st, const std::string &path);

// Walks the directory open at root, named root_path in the paths handed on. 0 once walked, -1
// when root could not be listed.
int walk_statuses(owned_descriptor root, const std::string &root_path, status_visitor visit, void *context);

// The directory name in directory_fd, opened to be listed, never through a link.
owned_descriptor open_directory_below(int directory_fd, const char *name);
