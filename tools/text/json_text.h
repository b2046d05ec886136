// JSON text for the package tool's machine-readable output. A file name is bytes, not text: a
// name that is not well-formed UTF-8 has each stray byte shown as U+FFFD in its string, and
// json_needs_bytes tells the caller to add the raw bytes in hex (encode_hex) beside it.
#pragma once

#include <string>
#include <string_view>

// text as a quoted JSON string.
std::string json_string(std::string_view text);

// Whether json_string(text) had to replace bytes, so that the name is not recoverable from it.
bool json_needs_bytes(std::string_view text);
