// Writes the digit-position tables of a key, in the form the device build compiles in.
#pragma once

#include "keys/key_file.h"

#include <string>

// Returns 0 with the C++ text of both tables, or -1 with error when a digit occurs more often
// than a row can hold.
int format_key_tables(const package_key_material &material, std::string &text, std::string &error);
