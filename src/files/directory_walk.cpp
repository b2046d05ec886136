/*
 * Lists a tree depth-first, keeping a stack with one open DIR per level, and hands each entry to
 * the visitor. The visitor returns a descriptor to descend into, or an invalid one to skip the
 * entry. Before each read, the shared path string is cut back to its level's stored length.
 */
#include "files/directory_walk.h"

#include <cerrno>
#include <utility>
#include <vector>

namespace
{

struct open_level {
    directory_handle directory;
    // The length of path for this directory, restored before each of its entries is read.
    std::size_t path_length;
};

void unlisted(const directory_visitor &visitor, const std::string &path)
{
    if (visitor.directory_unlisted != nullptr)
        visitor.directory_unlisted(visitor.context, path);
}

} // namespace

int walk_directory(owned_descriptor root, const std::string &root_path, const directory_visitor &visitor)
{
    std::vector<open_level> levels;
    std::string path = root_path;
    // On success fdopendir takes the descriptor over, so root is released only then.
    directory_handle root_directory(fdopendir(root.get()));
    if (!root_directory) {
        unlisted(visitor, path);
        return -1;
    }
    root.release();
    levels.push_back({std::move(root_directory), path.size()});
    while (!levels.empty()) {
        if (visitor.should_stop != nullptr && visitor.should_stop(visitor.context))
            break;
        DIR *const directory = levels.back().directory.get();
        const std::size_t length = levels.back().path_length;
        path.resize(length);
        // Clearing errno lets a null readdir result tell the end of the directory from a read
        // error.
        errno = 0;
        const dirent *const entry = readdir(directory);
        if (entry == nullptr) {
            const bool unreadable = errno != 0;
            if (unreadable)
                unlisted(visitor, path);
            levels.pop_back();
            // Only an unreadable root fails the walk; a deeper level's error is reported and its
            // parent goes on.
            if (unreadable && levels.empty())
                return -1;
            continue;
        }
        const char *const name = entry->d_name;
        if (is_dot_or_dot_dot(name))
            continue;
        path += '/';
        path += name;
        owned_descriptor subdirectory =
            visitor.visit_entry(visitor.context, dirfd(directory), name, path, levels.size());
        if (!subdirectory.valid())
            continue;
        directory_handle below(fdopendir(subdirectory.get()));
        if (!below) {
            unlisted(visitor, path);
            continue;
        }
        subdirectory.release();
        levels.push_back({std::move(below), path.size()});
    }
    return 0;
}
