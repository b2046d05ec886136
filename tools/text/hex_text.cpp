/*
 * Strict hex in both directions: decode_hex checks the length and every digit through is_hex_text
 * before it writes, so on -1 no output byte has changed.
 */
#include "text/hex_text.h"

namespace
{

// Either case is accepted, and -1 marks a non-digit, which is how is_hex_text rejects text.
int digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

bool is_hex_text(std::string_view text)
{
    if (text.empty())
        return false;
    for (const char c : text)
        if (digit_value(c) < 0)
            return false;
    return true;
}

int decode_hex(std::string_view text, unsigned char *bytes, std::size_t count)
{
    if (text.size() != 2 * count || !is_hex_text(text))
        return -1;
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<unsigned char>(digit_value(text[2 * i]) * 16 + digit_value(text[2 * i + 1]));
    return 0;
}

std::string encode_hex(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0F];
    }
    return hex;
}
