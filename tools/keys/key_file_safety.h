// Keeping the key file out of what a command writes: a key encrypted with itself is lost.
#pragma once

#include "files/file_access.h"

#include <map>
#include <string>

// Whether key_path names a file that lies inside setup_dir or is flash_image (may be null). A key
// that is no regular file (a pipe, process substitution) or cannot be looked at is left to the
// key reader. 0 when safe, -1 with why.
int check_key_file_apart(const char *key_path, const char *setup_dir, const char *flash_image,
                         std::string &why);

// Whether key_path is the same file as one of tree_files (every entry of the tree by identity,
// as the judgement met them): a hard link into the tree. 0 when safe, -1 with why.
int check_key_file_not_in(const char *key_path, const std::map<file_identity, std::string> &tree_files,
                          std::string &why);
