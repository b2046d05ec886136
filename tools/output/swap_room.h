// Whether the new copies of an in-place run will fit beside the package: what the tree needs,
// and the room each file system has, looked at before anything is written.
#pragma once

#include <string>

struct package_swap;

// What the new package needs, counted over the tree as it stands before anything is written.
struct tree_needs {
    long long bytes = 0;  // content, rounded up to blocks, with room for padding
    long long inodes = 0; // every entry, each file once
    std::string socket;   // a socket met (it cannot be made again), or empty
};
// Counts what the tree at setup_dir holds. 0, or -1 with errno set.
int measure_tree(const std::string &setup_dir, tree_needs &needs);

// Whether each file system has the blocks (f_bavail) and inodes (f_favail) the new copies need
// (the image's size given apart). 0, or -1 with why: what is needed and what is available.
int check_room(const package_swap &swap, const tree_needs &needs, long long image_bytes, std::string &why);
