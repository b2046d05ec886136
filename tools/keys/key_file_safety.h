// Keeping the key file out of what a command writes: a key encrypted with itself is lost.
#pragma once

#include <string>

// Whether key_path names a file that lies inside setup_dir, is flash_image (may be null) or is
// the same file as any entry of the tree. A key that is no regular file (a pipe, process
// substitution) or cannot be looked at is left to the key reader. 0 when safe, -1 with why.
int check_key_file_apart(const char *key_path, const char *setup_dir, const char *flash_image,
                         std::string &why);
