// In-place decryption of package files (AES-256-CBC, PKCS#7) with the package key and IV.
#pragma once

#include "decrypt/cipher_loop.h"
#include "files/file_access.h"
#include "package/package_run.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

// Every function below takes the run (package_run.h) that its caller created, and the key that
// its caller owns. The device's upgrade run passes one record to all of them, so that a file
// reached twice (a flash image hard-linked to a member) is decrypted once; the entries that
// stand alone with the device's key are the driver's (driver/standalone_decryption.h).

// Opens a regular file read-write (never through a link, judged before it is opened) and maps
// all of it shared. Returns 0 with the three outputs filled in, or -1 after reporting why.
int map_file_rw(package_run &run, const char *path, int *fd_out, void **map_out, struct stat *st_out);

// Decrypts the file at path in place, unless this run has handled it already under another name
// or it is a plain member (then 0, nothing done). The device's flash image carries an 8-byte
// trailer unless the package verifier is installed. Returns 0 when the file now holds its plain
// content, -1 otherwise; a file that fails the length or padding check, or whose holes cannot
// be filled, is left unchanged.
int decrypt_file_in_place(package_run &run, const cipher_key &key, const char *path);

// The same on an already opened file. The last trailer_length bytes are not ciphertext and are
// cut off. A file that decrypts whole is recorded as come out whole (handled_files.h). The
// run's file_finished hook is asked after every file tried.
int decrypt_descriptor_in_place(package_run &run, const cipher_key &key, owned_descriptor fd,
                                const char *path, long long trailer_length);

// The run's progress hook as the cipher loop's listener.
chunk_listener progress_listener(package_run &run);

// One pass of the cipher loop over a mapped file in place, its progress told to the run's hook;
// a stop the hook asks for stops the run once this file is done.
cipher_pass transform_mapped_file(package_run &run, cipher_direction direction, const cipher_key &key,
                                  const mapped_file &file, long long size, const char *path);

// Trailer length that the device assumes for path.
long long device_trailer_length(const char *path);

// Decrypts the last block of data[0, size) alone and checks its padding, so that a file that
// would fail is known before anything is written back. size may be zero or negative (nothing
// left after the trailer). Returns 0, or -1 with the cipher library's errors queued.
int check_final_block(const cipher_key &key, const unsigned char *data, long long size);
// The same given only the bytes that end at size (its last two blocks, or all of it if shorter).
int check_final_block_ending_at(const cipher_key &key, const unsigned char *end, long long size);

// Decrypts bytes whole in memory and cuts them to the plain length. 0, or -1 with the cipher
// library's errors queued (bytes then hold what was written so far).
int decrypt_in_memory(const cipher_key &key, std::vector<unsigned char> &bytes);

// Decrypts every member of a package's setup directory in place, walked as tree_walk.h says,
// except the plain members directly under it (and everything under install/, whatever name
// reaches it). Each file is
// decrypted once in the run, a flash image decrypted after it in the same run included.
// dir must itself be a directory, not a link. Returns 0 once walked (or stopped by a hook),
// -1 when dir cannot be opened or listed.
int decrypt_tree(package_run &run, const cipher_key &key, const char *dir);
