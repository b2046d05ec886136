/*
 * Checks the package key two ways. Position tables built here from hex text must assemble, through
 * assemble_package_key, into the bytes that text spells. The compiled key from build_package_key
 * must match the build's key file on repeated calls, clear to zeros, and appear in the tool binary
 * neither as bytes nor as hex text. table_from_text turns each text into rows of positions,
 * assemble runs the assembly and copies out 32 key and 16 IV bytes, and hex_decode gives the bytes
 * to compare against; buffers the calls return are released with std::free.
 */
#include "decrypt/package_key.h"
#include "driver/compiled_package_key.h"
#include "test_support.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <string_view>

namespace
{

PRINT_CASES_BY_NAME

int hex_value(char c)
{
    // Only lower-case digits count; anything else, upper case included, gives -1, which
    // table_from_text takes as a position to leave unlisted.
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::string hex_decode(std::string_view text)
{
    std::string bytes;
    // Reads two characters at a time, so a trailing odd character is dropped; 64 characters of
    // text give 32 bytes.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        bytes += static_cast<char>(hex_value(text[i]) << 4 | hex_value(text[i + 1]));
    return bytes;
}

// Lists every hex digit of text under its row, last position first; any other character
// (such as '?') leaves its position unlisted.
template <std::size_t row_length>
void table_from_text(unsigned char (&table)[table_rows][row_length], std::string_view text)
{
    // Zeroing first makes every unused slot 0, which is how a row's end reads; slot 0 of each row
    // is never written here.
    std::memset(table, 0, sizeof table);
    std::size_t used[table_rows] = {};
    // Walking from the last position down fills each row in falling order: for "a5a", row 10 holds
    // 2 and then 255 for position 0.
    for (std::size_t p = text.size(); p-- > 0;) {
        const int d = hex_value(text[p]);
        // Position 0 is stored as 255 because 0 marks an empty slot.
        if (d >= 0)
            table[d][1 + used[d]++] = static_cast<unsigned char>(p == 0 ? 255 : p);
    }
}

struct assembled {
    std::string key;
    std::string iv;
};

assembled assemble(const key_position_rows &key_table, const iv_position_rows &iv_table)
{
    unsigned char *key = nullptr;
    unsigned char *iv = nullptr;
    EXPECT_EQ(assemble_package_key(key_table, iv_table, &key, &iv), 0);
    // The assembled key has a 0 byte after its 32 bytes and the IV one after its 16, checked
    // before those lengths are copied out.
    EXPECT_EQ(key[32], 0);
    EXPECT_EQ(iv[16], 0);
    assembled result{std::string(reinterpret_cast<char *>(key), 32),
                     std::string(reinterpret_cast<char *>(iv), 16)};
    std::free(key);
    std::free(iv);
    return result;
}

struct table_case {
    const char *name;
    std::string key_text;
    std::string iv_text;
    std::string expected_key_text;
    std::string expected_iv_text;
};

class position_tables : public ::testing::TestWithParam<table_case>
{
};

TEST_P(position_tables, decode_to_the_text_they_describe)
{
    const table_case &c = GetParam();
    key_position_rows key_table;
    iv_position_rows iv_table;
    table_from_text(key_table, c.key_text);
    table_from_text(iv_table, c.iv_text);
    const assembled result = assemble(key_table, iv_table);
    EXPECT_EQ(result.key, hex_decode(c.expected_key_text));
    EXPECT_EQ(result.iv, hex_decode(c.expected_iv_text));
}

const std::string full_key = "0123456789abcdeffedcba98765432100f1e2d3c4b5a69788796a5b4c3d2e1f0";
const std::string full_iv = "c0ffee00deadbeef0123456789abcdef";

INSTANTIATE_TEST_SUITE_P(
    cases, position_tables,
    ::testing::Values(table_case{"every_position_once", full_key, full_iv, full_key, full_iv},
                      // An unlisted position holds 0 in the text, which decodes as a 0 nibble.
                      table_case{"position_in_no_row", "?" + full_key.substr(1), full_iv.substr(0, 31) + "?",
                                 "0" + full_key.substr(1), full_iv.substr(0, 31) + "0"},
                      // A key row of 63 positions and an IV row of 31 fill their rows without an ending 0.
                      table_case{"full_rows", std::string(63, 'a') + "5", "0" + std::string(31, 'f'),
                                 std::string(63, 'a') + "5", "0" + std::string(31, 'f')}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(position_tables, position_in_two_rows_takes_the_higher_row)
{
    key_position_rows key_table;
    iv_position_rows iv_table;
    table_from_text(key_table, full_key);
    table_from_text(iv_table, full_iv);
    // Position 0 (stored as 255) now stands in row 0 and row 12; position 1 in rows 1 and 3.
    key_table[12][1 + std::count_if(&key_table[12][1], &key_table[12][64], [](auto b) { return b != 0; })] =
        255;
    // count_if counts a row's filled slots, so 1 plus that count is the row's first free slot.
    key_table[3][1 + std::count_if(&key_table[3][1], &key_table[3][64], [](auto b) { return b != 0; })] = 1;
    iv_table[15][1 + std::count_if(&iv_table[15][1], &iv_table[15][32], [](auto b) { return b != 0; })] = 255;
    const assembled result = assemble(key_table, iv_table);
    // Position 0 takes row 12's digit over row 0's, and position 1 takes row 3's over row 1's, so
    // the key starts "c3"; the IV's position 0 takes row 15's f.
    EXPECT_EQ(result.key, hex_decode("c3" + full_key.substr(2)));
    EXPECT_EQ(result.iv, hex_decode("f" + full_iv.substr(1)));
}

TEST(compiled_package_key, equals_the_key_file_on_every_call)
{
    const auto &key_file = test_support::build_key();
    // Two calls in a row must give the same bytes.
    for (int call = 0; call < 2; ++call) {
        unsigned char *key = nullptr;
        unsigned char *iv = nullptr;
        ASSERT_EQ(build_package_key(&key, &iv), 0);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(key), 32), hex_decode(key_file.key_hex));
        EXPECT_EQ(std::string(reinterpret_cast<char *>(iv), 16), hex_decode(key_file.iv_hex));
        std::free(key);
        std::free(iv);
    }
}

// Cleared, not freed, once decryption is over: no byte of the key, the IV or their hex text is
// left in the buffers.
TEST(compiled_package_key, is_cleared_whole_text_remnants_included)
{
    unsigned char *key = nullptr;
    unsigned char *iv = nullptr;
    ASSERT_EQ(build_package_key(&key, &iv), 0);
    // 1025 bytes of each buffer are read: beyond the key bytes the buffer still holds text
    // remnants until clear_package_key runs.
    ASSERT_NE(std::count(key, key + 1025, 0), 1025) << "the text remnants are there before";

    clear_package_key(key, iv);

    EXPECT_EQ(std::count(key, key + 1025, 0), 1025);
    EXPECT_EQ(std::count(iv, iv + 1025, 0), 1025);
    // Clearing leaves the buffers allocated, so they are freed as usual.
    std::free(key);
    std::free(iv);
}

TEST(compiled_package_key, never_stands_whole_in_the_device_binary)
{
    const std::string binary = test_support::read_file(UPGRADE_TEST_TOOL_BINARY);
    // A tiny binary would make every search below pass without meaning anything.
    ASSERT_GT(binary.size(), 1000u);
    const auto &key_file = test_support::build_key();
    auto upper = [](std::string text) {
        std::transform(text.begin(), text.end(), text.begin(), ::toupper);
        return text;
    };
    // The key and the IV are each searched as raw bytes, as lower-case hex and as upper-case hex.
    for (const std::string &hex : {key_file.key_hex, key_file.iv_hex}) {
        EXPECT_EQ(binary.find(hex_decode(hex)), std::string::npos) << "raw bytes";
        EXPECT_EQ(binary.find(hex), std::string::npos) << "lower-case hex";
        EXPECT_EQ(binary.find(upper(hex)), std::string::npos) << "upper-case hex";
    }
}

} // namespace
