// Writes the digit-position tables of a key, in the form the device build compiles in.
#pragma once

#include "keys/key_file.h"

#include <string>

// The tables' C++ text, which gives the key away as the key file does: wiped when it goes, on
// every path; never copied or moved.
struct key_tables_text {
    std::string text;

    key_tables_text() = default;
    key_tables_text(const key_tables_text &) = delete;
    key_tables_text &operator=(const key_tables_text &) = delete;
    ~key_tables_text();
};

// Returns 0 with the C++ text of both tables, or -1 with error when a digit occurs more often
// than a row can hold.
int format_key_tables(const package_key_material &material, key_tables_text &tables, std::string &error);
