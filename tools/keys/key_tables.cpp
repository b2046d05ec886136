#include "keys/key_tables.h"

#include <algorithm>
#include <random>
#include <vector>

namespace
{

int format_rows(const std::string &hex, std::size_t row_length, std::mt19937 &shuffle, std::string &rows,
                std::string &error)
{
    static constexpr char digits[] = "0123456789abcdef";
    for (int d = 0; d < 16; ++d) {
        std::vector<int> positions;
        for (std::size_t p = 0; p < hex.size(); ++p)
            if (hex[p] == digits[d])
                positions.push_back(p == 0 ? 255 : static_cast<int>(p));
        if (positions.size() > row_length - 1) {
            error = "a digit occurs " + std::to_string(positions.size()) + " times in a " +
                    std::to_string(hex.size()) + "-digit value; the position tables hold at most " +
                    std::to_string(row_length - 1);
            return -1;
        }
        std::shuffle(positions.begin(), positions.end(), shuffle);
        positions.resize(row_length - 1, 0);
        rows += "    {0";
        for (int position : positions)
            rows += ", " + std::to_string(position);
        rows += "},\n";
    }
    return 0;
}

} // namespace

key_tables_text::~key_tables_text()
{
    wipe_text(text);
}

int format_key_tables(const package_key_material &material, key_tables_text &tables, std::string &error)
{
    std::random_device seed;
    std::mt19937 shuffle(seed());
    std::string key_rows, iv_rows;
    if (format_rows(material.key_hex, 64, shuffle, key_rows, error) != 0 ||
        format_rows(material.iv_hex, 32, shuffle, iv_rows, error) != 0)
        return -1;
    tables.text = "// Generated from the package key file by the build; do not edit or commit.\n"
                  "// Row d lists where hex digit d stands in the key (IV) text; 255 means position 0.\n"
                  "constexpr unsigned char key_position_table_data[16][64] = {\n" +
                  key_rows + "};\nconstexpr unsigned char iv_position_table_data[16][32] = {\n" + iv_rows +
                  "};\n";
    return 0;
}
