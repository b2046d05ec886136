/*
 * Rebuilds the key and IV as hex text from per-digit position tables, then turns that text into
 * bytes. assemble_package_key copies both tables, has count_positions turn each row into a count
 * plus positions, writes digit d's character at each of d's positions, and decodes the text in
 * place. clear_package_key later wipes both buffers.
 */
#include "decrypt/package_key.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <openssl/crypto.h>

unsigned char *package_key = nullptr;
unsigned char *package_iv = nullptr;

namespace
{

constexpr std::size_t text_buffer_size = 1025;
constexpr unsigned char stored_position_zero = 255;

// Fills in each row's count byte and turns the stored 255 back into position 0.
void count_positions(unsigned char *row, std::size_t capacity)
{
    unsigned char count = 0;
    // Scans from byte 1 until a 0 ends the row or capacity entries are read; for a key row
    // capacity is 63, so a full row lists 63 positions.
    for (std::size_t i = 1; i <= capacity && row[i] != 0; ++i) {
        if (row[i] == stored_position_zero)
            row[i] = 0;
        ++count;
    }
    row[0] = count;
}

unsigned char nibble(unsigned char character)
{
    if (character >= '0' && character <= '9')
        return character - '0';
    if (character >= 'a' && character <= 'f')
        return character - 'a' + 10;
    if (character >= 'A' && character <= 'F')
        return character - 'A' + 10;
    // Any other character comes back unchanged.
    return character;
}

// Decodes hex text in place: byte i is written only after characters 2i and 2i+1 are read.
void decode_hex_in_place(unsigned char *text, std::size_t byte_count)
{
    // Reading characters 2i and 2i+1 before writing byte i works in place because 2i is never
    // below i; "3f" at text[0..1] becomes byte 0x3f at text[0].
    for (std::size_t i = 0; i < byte_count; ++i)
        text[i] = static_cast<unsigned char>((nibble(text[2 * i]) << 4) | nibble(text[2 * i + 1]));
    text[byte_count] = 0;
}

} // namespace

int assemble_package_key(const key_position_rows &key_table, const iv_position_rows &iv_table,
                         unsigned char **key_out, unsigned char **iv_out)
{
    *key_out = nullptr;
    *iv_out = nullptr;

    // Working copies: the count pass writes into the rows.
    unsigned char key_rows[table_rows][key_table_row_length];
    unsigned char iv_rows[table_rows][iv_table_row_length];
    std::memcpy(key_rows, key_table, sizeof key_rows);
    std::memcpy(iv_rows, iv_table, sizeof iv_rows);
    // Both tables have 16 rows, one for each hex digit d.
    for (std::size_t d = 0; d < table_rows; ++d) {
        count_positions(key_rows[d], key_table_row_length - 1);
        count_positions(iv_rows[d], iv_table_row_length - 1);
    }

    // calloc zeroes the buffer, so any position no row names stays 0.
    auto *key_text = static_cast<unsigned char *>(std::calloc(text_buffer_size, 1));
    if (key_text == nullptr)
        return -1;
    auto *iv_text = static_cast<unsigned char *>(std::calloc(text_buffer_size, 1));
    if (iv_text == nullptr) {
        std::free(key_text);
        return -1;
    }

    // Draw the 16 hex characters in random order; the text written for digit d is always the
    // character of d, whatever the order.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    char character_table[table_rows];
    std::size_t index_table[table_rows];
    bool drawn[table_rows] = {};
    // A value already drawn is skipped, so the loop ends once all 16 digits have a slot; if 7 is
    // drawn third, slot 2 holds '7' and index_table[7] is 2.
    for (std::size_t slot = 0; slot < table_rows;) {
        const auto value = static_cast<std::size_t>(std::rand() % 16);
        if (drawn[value])
            continue;
        drawn[value] = true;
        character_table[slot] = static_cast<char>(value < 10 ? '0' + value : 'a' + value - 10);
        index_table[value] = slot++;
    }

    // Positions reach at most 254, since a stored 255 became 0, so every write lands inside the
    // 1025-byte buffer.
    for (std::size_t d = 0; d < table_rows; ++d)
        for (std::size_t i = 1; i <= key_rows[d][0]; ++i)
            key_text[key_rows[d][i]] = static_cast<unsigned char>(character_table[index_table[d]]);
    for (std::size_t d = 0; d < table_rows; ++d)
        for (std::size_t i = 1; i <= iv_rows[d][0]; ++i)
            iv_text[iv_rows[d][i]] = static_cast<unsigned char>(character_table[index_table[d]]);

    // 64 characters give 32 key bytes and 32 characters give 16 IV bytes, each followed by a 0.
    decode_hex_in_place(key_text, key_text_length / 2);
    decode_hex_in_place(iv_text, iv_text_length / 2);
    *key_out = key_text;
    *iv_out = iv_text;
    return 0;
}

void clear_package_key(unsigned char *key, unsigned char *iv)
{
    // The whole buffer is wiped because in-place decoding leaves hex characters past the decoded
    // bytes and their ending 0.
    if (key != nullptr)
        OPENSSL_cleanse(key, text_buffer_size);
    if (iv != nullptr)
        OPENSSL_cleanse(iv, text_buffer_size);
}
