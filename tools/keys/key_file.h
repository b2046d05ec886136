// Reads a package key file in the formats the device build accepts.
#pragma once

#include <array>
#include <string>

// A key file's key and IV, as bytes and as the hex the file gave. They are wiped when the
// material goes, on every path out of whoever holds it; it moves but is never copied, so that
// no second, unwiped copy is left behind.
struct package_key_material {
    std::array<unsigned char, 32> key{};
    std::array<unsigned char, 16> iv{};
    std::string key_hex; // lower case
    std::string iv_hex;  // lower case

    package_key_material() = default;
    // The material moves whole: the one moved from is left wiped.
    package_key_material(package_key_material &&other);
    package_key_material &operator=(package_key_material &&other);
    package_key_material(const package_key_material &) = delete;
    package_key_material &operator=(const package_key_material &) = delete;
    ~package_key_material();
};

// What "--key -" names: the key is read from descriptor 0 itself, whatever it is (a file, a
// pipe, a socket), never by opening this path, which a socket cannot be. The path stays for the
// checks that the key file is not in the tree (they look at what it leads to).
constexpr char key_on_standard_input[] = "/dev/stdin";

// A text that gives a key away, overwritten where it lies (a plain clear may be optimised out).
void wipe_text(std::string &text);

// Accepts "<64 hex> <32 hex>" lines and the key=/iv =/salt= lines of `openssl enc -P`;
// '#' lines are comments. Returns 0, or -1 with error telling what is wrong (never the key), with
// the system's reason when the file cannot be read. When warning is given, it is set to why the
// file opened is exposed (its group or others may read or write it), or cleared.
int read_key_file(const std::string &path, package_key_material &material, std::string &error,
                  std::string *warning = nullptr);
