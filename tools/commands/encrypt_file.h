// In-place encryption of a package member, the inverse of the device's in-place decryption.
#pragma once

#include "decrypt/cipher_loop.h"
#include "files/file_access.h"
#include "package/package_run.h"

// Encrypts the open file with key (AES-256-CBC, PKCS#7), growing it by the
// padding and, when trailer is not null, appending the flash image trailer it points at. Keeps
// the file's inode, permission bits and links. The whole ciphertext's room is reserved before
// anything is written: without it the file is reported and left unchanged. Returns 0, or -1
// after reporting why (counted in run).
int encrypt_descriptor_in_place(package_run &run, const cipher_key &key, owned_descriptor fd,
                                const char *path, const unsigned char *trailer);
