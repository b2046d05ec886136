// Reads a package key file in the formats the device build accepts.
#pragma once

#include <array>
#include <string>

struct package_key_material {
    std::array<unsigned char, 32> key{};
    std::array<unsigned char, 16> iv{};
    std::string key_hex; // lower case
    std::string iv_hex;  // lower case
};

// Accepts "<64 hex> <32 hex>" lines and the key=/iv =/salt= lines of `openssl enc -P`;
// '#' lines are comments. Returns 0, or -1 with error telling what is wrong (never the key).
int read_key_file(const std::string &path, package_key_material &material, std::string &error);
