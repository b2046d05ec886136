/*
 * Quotes text as JSON one UTF-8 sequence at a time, so multi-byte characters pass through
 * unchanged and only single bytes are escaped.
 */
#include "text/json_text.h"

#include "text/utf8_text.h"

#include <cstdio>

namespace
{

constexpr char replacement_character[] = "\xEF\xBF\xBD";

} // namespace

std::string json_string(std::string_view text)
{
    std::string quoted = "\"";
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8_sequence_length(bytes + i, text.size() - i);
        // Each byte that starts no well-formed sequence becomes one replacement character, and the
        // walk resumes at the next byte: a, 0xFF, b gives a, U+FFFD, b.
        if (length == 0) {
            quoted += replacement_character;
            ++i;
            continue;
        }
        const unsigned char byte = bytes[i];
        if (length > 1) {
            quoted.append(text.data() + i, length);
        } else if (byte == '"' || byte == '\\') {
            quoted += '\\';
            quoted += static_cast<char>(byte);
        } else if (byte == '\n') {
            quoted += "\\n";
        } else if (byte == '\t') {
            quoted += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            quoted += escaped;
        } else {
            quoted += static_cast<char>(byte);
        }
        i += length;
    }
    quoted += '"';
    return quoted;
}

// This uses the same sequence test as json_string, so it is true exactly when json_string put in a
// replacement.
bool json_needs_bytes(std::string_view text)
{
    return !is_utf8(text);
}
