// Strict hexadecimal: exactly two digits a byte, nothing else. What the key file, --trailer and
// the machine-readable output share; the device's key-table decoder is not this (it takes what
// its tables give).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Whether text is one or more hex digits and nothing else.
bool is_hex_text(std::string_view text);

// Decodes text, which must be exactly 2 * count hex digits, into bytes. 0, or -1 (bytes unset).
int decode_hex(std::string_view text, unsigned char *bytes, std::size_t count);

// The bytes as lower-case hex digits.
std::string encode_hex(std::string_view bytes);
