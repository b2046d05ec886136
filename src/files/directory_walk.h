// The one directory walker of the project: depth first, in the order each directory delivers its
// entries, its levels on the heap (a deep tree costs a directory handle per level, never stack).
// It decides nothing: its visitor judges every entry, says which directories to enter by handing
// back an opened descriptor, and hears of every directory that could not be listed. The
// device's walk, the package tool's copy of a tree and its key-file scan all go through it.
#pragma once

#include "files/file_access.h"

#include <dirent.h>
#include <memory>
#include <string>

struct directory_close {
    void operator()(DIR *directory) const { closedir(directory); }
};
// Scoped owner of an open directory stream.
using directory_handle = std::unique_ptr<DIR, directory_close>;

struct directory_visitor {
    // Every entry but "." and "..": directory_fd holds it, path is the walk's root path plus the
    // names down to it, depth is 1 for the root's own entries. Returns the directory to enter
    // next (opened without following a link at its name, unless the visitor means to), or an
    // invalid descriptor to go on with the next entry.
    owned_descriptor (*visit_entry)(void *context, int directory_fd, const char *name,
                                    const std::string &path, std::size_t depth) = nullptr;
    // A directory that could not be opened as a stream, or whose listing failed part-way.
    void (*directory_unlisted)(void *context, const std::string &path) = nullptr;
    // Asked before every entry: true ends the walk.
    bool (*should_stop)(void *context) = nullptr;
    void *context = nullptr;
};

// Walks the directory open at root, named root_path in the paths it hands on. 0 once walked,
// -1 when the root itself could not be listed (the visitor has heard of it).
int walk_directory(owned_descriptor root, const std::string &root_path, const directory_visitor &visitor);
