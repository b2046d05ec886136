// Well-formed UTF-8, judged byte by byte: no overlong forms, no surrogates, nothing past
// U+10FFFF. Package names and script bytes are untrusted and may be anything.
#pragma once

#include <cstddef>
#include <string_view>

// The length of the well-formed sequence that starts at bytes (1 to 4), or 0 when none does.
std::size_t utf8_sequence_length(const unsigned char *bytes, std::size_t remaining);

// Whether all of text is well-formed UTF-8.
bool is_utf8(std::string_view text);
