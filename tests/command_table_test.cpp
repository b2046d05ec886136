// The command table's declarations hold together: the parser takes each option once for all
// commands, so an option that two rows spell differently, or a help line that names another
// spelling, would be taken or shown wrongly without a word.
#include "commands/command_table.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace
{

// What a command's help shows for the option: "  -k, --key ..." or "      --json ...".
std::string spelling_in_help(const option_declaration &declared)
{
    const std::string long_form = std::string("--") + declared.long_name;
    return declared.short_name != '\0' ? std::string("  -") + declared.short_name + ", " + long_form
                                       : "      " + long_form;
}

} // namespace

TEST(command_table, every_option_is_spelt_alike_in_every_row)
{
    std::map<std::string, const option_declaration *> first_by_name;
    std::map<char, std::string> long_name_by_short{{'h', "help"}, {'V', "version"}};
    for (const command_row &row : command_table())
        for (const option_declaration &declared : row.options) {
            SCOPED_TRACE(std::string(row.name) + " --" + declared.long_name);
            const auto first = first_by_name.emplace(declared.long_name, &declared).first->second;
            EXPECT_EQ(declared.short_name, first->short_name);
            EXPECT_EQ(declared.takes_value, first->takes_value);
            EXPECT_EQ(declared.take, first->take);
            if (declared.short_name != '\0') {
                const auto known = long_name_by_short.emplace(declared.short_name, declared.long_name).first;
                EXPECT_EQ(known->second, declared.long_name) << "-" << declared.short_name << " is taken";
            }
        }
}

TEST(command_table, each_help_line_names_its_own_option)
{
    for (const command_row &row : command_table())
        for (const option_declaration &declared : row.options) {
            const std::string line = declared.help_line;
            const std::string spelling = spelling_in_help(declared);
            EXPECT_EQ(line.rfind(spelling, 0), 0u) << row.name << ": " << line;
            EXPECT_EQ(line.at(spelling.size()), ' ') << row.name << ": " << line;
            EXPECT_EQ(line.back(), '\n') << row.name << ": " << line;
        }
}
