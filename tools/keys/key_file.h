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

// What "--key -" names: the key is read from descriptor 0 itself, whatever it is (a file, a
// pipe, a socket), never by opening this path, which a socket cannot be. The path stays for the
// checks that the key file is not in the tree (they look at what it leads to).
constexpr char key_on_standard_input[] = "/dev/stdin";

// Accepts "<64 hex> <32 hex>" lines and the key=/iv =/salt= lines of `openssl enc -P`;
// '#' lines are comments. Returns 0, or -1 with error telling what is wrong (never the key), with
// the system's reason when the file cannot be read. When warning is given, it is set to why the
// file opened is exposed (its group or others may read or write it), or cleared.
int read_key_file(const std::string &path, package_key_material &material, std::string &error,
                  std::string *warning = nullptr);
