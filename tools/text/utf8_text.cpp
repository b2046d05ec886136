/*
 * Classifies a sequence by its lead byte and gathers six bits from each continuation byte. It then
 * rejects overlong forms, surrogates and values past U+10FFFF. is_utf8 walks a string with it and
 * accepts the empty string.
 */
#include "text/utf8_text.h"

#include <cstdint>

std::size_t utf8_sequence_length(const unsigned char *bytes, std::size_t remaining)
{
    if (remaining == 0)
        return 0;
    const unsigned lead = bytes[0];
    if (lead < 0x80)
        return 1;
    std::size_t continuation_count;
    std::uint32_t code_point;
    std::uint32_t smallest;
    // The ranges leave out 0xC0 and 0xC1, which start only overlong forms, 0xF5 upward, and bare
    // continuation bytes 0x80 to 0xBF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuation_count = 1;
        code_point = lead & 0x1F;
        smallest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        continuation_count = 2;
        code_point = lead & 0x0F;
        smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        continuation_count = 3;
        code_point = lead & 0x07;
        smallest = 0x10000;
    } else {
        return 0;
    }
    if (remaining - 1 < continuation_count)
        return 0;
    for (std::size_t k = 1; k <= continuation_count; ++k) {
        const unsigned next = bytes[k];
        if ((next & 0xC0) != 0x80)
            return 0;
        code_point = (code_point << 6) | (next & 0x3F);
    }
    // Catches what the lead alone cannot: E0 80 80 decodes to 0, below 0x800, and ED A0 80 to
    // 0xD800. C3 A9 gives (0x03 << 6) | 0x29 = 0xE9, length 2.
    if (code_point < smallest || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF))
        return 0;
    return continuation_count + 1;
}

bool is_utf8(std::string_view text)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8_sequence_length(bytes + i, text.size() - i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}
