// The one fingerprint of a package key the tool shows: it names the key and IV a package was
// made under without revealing either.
#pragma once

#include <string>

// The first 16 bytes of the SHA-256 of the 32-byte key followed by the 16-byte IV, in hex.
std::string package_key_fingerprint(const unsigned char *key, const unsigned char *iv);
