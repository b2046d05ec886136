// In-place encryption of a package member, the inverse of the device's in-place decryption.
#pragma once

#include "decrypt/owned_descriptor.h"

// Encrypts the open file with the package key and IV (AES-256-CBC, PKCS#7), growing it by the
// padding and, when trailer is not null, appending the flash image trailer it points at. Keeps
// the file's inode, permission bits and links. The whole ciphertext's room is reserved before
// anything is written: without it the file is reported and left unchanged. Returns 0, or -1
// after reporting why.
int encrypt_descriptor_in_place(owned_descriptor fd, const char *path, const unsigned char *trailer);
