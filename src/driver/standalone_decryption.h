// Decryption of one thing on its own, with the device's key (decrypt/package_key.h): each entry
// makes a fresh run of its own that prints the device's lines, so two of them never share a
// run's identity records. What each does is the explicit form's, in decrypt/decrypt.h.
#pragma once

#include <sys/stat.h>

int map_file_rw(const char *path, int *fd_out, void **map_out, struct stat *st_out);
int decrypt_file_in_place(const char *path);
int decrypt_tree(const char *dir);
