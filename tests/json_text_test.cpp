// JSON strings of untrusted names: always valid JSON, and the raw bytes when they were not text.
#include "text/hex_text.h"
#include "text/json_text.h"
#include "text/utf8_text.h"

#include <gtest/gtest.h>
#include <string>

namespace
{

// One expectation per name: the quoted JSON that json_string must produce, and whether
// json_needs_bytes reports that the input was not valid UTF-8.
struct json_case {
    const char *name;
    std::string text;
    std::string quoted;
    // True in exactly the rows whose quoted form holds U+FFFD replacements (EF BF BD).
    bool needs_bytes;
};

class json_text_cases : public ::testing::TestWithParam<json_case>
{
};

TEST_P(json_text_cases, quote_as_json)
{
    const json_case &c = GetParam();
    EXPECT_EQ(json_string(c.text), c.quoted);
    EXPECT_EQ(json_needs_bytes(c.text), c.needs_bytes);
}

INSTANTIATE_TEST_SUITE_P(
    cases, json_text_cases,
    ::testing::Values(
        json_case{"plain", "setup/check", "\"setup/check\"", false},
        json_case{"quote_and_backslash", "a\"b\\c", "\"a\\\"b\\\\c\"", false},
        json_case{"control_bytes", std::string("a\nb\tc\x01\x7f", 7), "\"a\\nb\\tc\\u0001\\u007f\"", false},
        json_case{"utf8_kept", "caf\xC3\xA9/\xF0\x9F\x93\xB7", "\"caf\xC3\xA9/\xF0\x9F\x93\xB7\"", false},
        json_case{"stray_byte", "bad\xFFname", "\"bad\xEF\xBF\xBDname\"", true},
        json_case{"overlong_slash", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\"", true},
        json_case{"surrogate", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"", true},
        json_case{"truncated_sequence", "x\xE2\x82", "\"x\xEF\xBF\xBD\xEF\xBF\xBD\"", true}),
    [](const auto &info) { return std::string(info.param.name); });

// decode_hex returns 0 only for exactly two hex digits per output byte, in either case. Wrong
// length, a 0x prefix, spaces, non-hex digits and empty text all give -1.
TEST(hex_text, strict_both_ways)
{
    unsigned char bytes[2] = {0, 0};
    EXPECT_EQ(decode_hex("0aFf", bytes, 2), 0);
    EXPECT_EQ(bytes[0], 0x0a);
    EXPECT_EQ(bytes[1], 0xff);
    for (const char *bad : {"0aF", "0aFf0", "0x0a", " 0af", "0g00", ""})
        EXPECT_EQ(decode_hex(bad, bytes, 2), -1) << bad;
    // encode_hex writes lowercase and keeps the embedded NUL, which is why the string is built
    // with an explicit length of 3.
    EXPECT_EQ(encode_hex(std::string("a\xFF\x00", 3)), "61ff00");
}

} // namespace
