// The package key and IV, assembled at run time from digit-position tables.
#pragma once

#include <cstddef>

// First 32 bytes: the AES-256 key, then a 0 byte. Set once, never freed.
extern unsigned char *package_key;
// First 16 bytes: the CBC IV, then a 0 byte. Set once, never freed.
extern unsigned char *package_iv;

constexpr std::size_t key_text_length = 64;
constexpr std::size_t iv_text_length = 32;
constexpr std::size_t key_table_row_length = 64;
constexpr std::size_t iv_table_row_length = 32;
constexpr std::size_t table_rows = 16;

// Row d: byte 0 is a count (0 as stored), then the positions at which hex digit d stands in
// the key (IV) text, ended by 0 when the row is not full. Position 0 is stored as 255.
using key_position_rows = unsigned char[table_rows][key_table_row_length];
using iv_position_rows = unsigned char[table_rows][iv_table_row_length];

// Builds the key and IV from the given tables into two fresh heap buffers.
// Returns 0, or -1 (both outputs null) when a buffer cannot be allocated.
int assemble_package_key(const key_position_rows &key_table, const iv_position_rows &iv_table,
                         unsigned char **key_out, unsigned char **iv_out);

// Clears (never frees) the two buffers that assemble_package_key handed out, text remnants
// included, once no file is left to decrypt. Null pointers are skipped.
void clear_package_key(unsigned char *key, unsigned char *iv);
