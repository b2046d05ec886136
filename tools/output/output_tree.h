// Writing a package as a new tree (--output): the input is only read. The tree is copied as it
// is (links as links, hard links as hard links, special files reported and left out), the
// members are then transformed in the copy by the same in-place code as the in-place commands,
// and owners, modes and times are set last, so the result is what the in-place command would
// have made. The caller builds it out of sight and publishes it whole, or not at all.
#pragma once

#include "files/file_access.h"
#include "package/package_run.h"

#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

struct copied_entry {
    std::string path;   // in the output
    struct stat source; // the input's status: owner, mode, times
};

// One copy of a package tree: what was copied where, for the metadata and the clean-up after.
struct output_copy {
    std::string source_root; // the input tree's real path
    std::string target_root; // where the copy is made (a descriptor's /proc path)
    std::string shown_root;  // how the lines name it
    std::vector<copied_entry> copied;
    std::map<file_identity, std::string> copies_by_source; // hard links stay hard links
};

// Copies the tree at setup_dir to target (made here), named shown_as in the lines. What cannot
// be copied is reported (in run) and left out. -1 when target itself cannot be made.
int copy_package_tree(package_run &run, output_copy &copy, const char *setup_dir, const std::string &target,
                      const std::string &shown_as);

// Copies the flash image (a regular file, links followed) to target. When it is a file of the
// tree already copied, target becomes a second name of that copy, as it is in the input.
// 0, or -1 after reporting (nothing left at target).
int copy_flash_image(package_run &run, output_copy &copy, const char *flash_image, const std::string &target,
                     const char *shown_as);

// Gives every copied entry its input's owner (where the tool may), mode and times: after the
// content, files before their directories, ownership before set-id bits.
void restore_metadata(const output_copy &copy);
