// What the key file and --trailer give a command: the key and IV, read into a holder that wipes
// them when it goes, and the flash image's trailer bytes.
#pragma once

#include "commands/command_line.h"
#include "keys/key_file.h"

#include "decrypt/cipher_loop.h"
#include "package/ramdisk_layout.h"

#include <array>
#include <cstddef>

constexpr auto trailer_size = static_cast<std::size_t>(flash_image_trailer_length);

// The key file read, with a warning line (but with --quiet) when others than its owner may read
// or write it, which changes no status, and "bad key file" when it cannot be used. 0, or -1
// after saying why.
int load_key_file(const command_options &options, package_key_material &material);

// The cipher's view of the material, valid while the material lives.
cipher_key cipher_of(const package_key_material &material);

// The bytes --trailer HEX16 gave (checked already by the command line); zeros without them.
std::array<unsigned char, trailer_size> trailer_bytes(const command_options &options);
