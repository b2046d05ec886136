// The package tool's commands, one row each: its name, the function that runs it, its usage and
// help, the options it takes, declared beside it, and the checks of options given together that
// only it makes. The command line is parsed from these rows alone.
#pragma once

#include "commands/command_line.h"

#include <cstddef>
#include <string_view>

// One option of a command: how it is spelt, whether a value always follows it, its line in the
// command's help, and what it sets in command_options.
struct option_declaration {
    const char *long_name;
    char short_name; // '\0': none
    bool takes_value;
    const char *help_line;
    void (*take)(command_options &options, const char *value); // value: nullptr when none
};

// A read-only run of table entries, for range-for.
template <typename entry> struct table_view {
    const entry *first = nullptr;
    std::size_t count = 0;

    const entry *begin() const { return first; }
    const entry *end() const { return first + count; }
};

struct command_row {
    const char *name;
    int (*run)(const command_options &options);
    const char *operands; // after "[OPTION]..." in its usage line; "" when it takes none
    const char *summary;  // its help's paragraph
    bool needs_key;
    table_view<option_declaration> options;
    // The checks of its options together, after parsing. 0, or -1 after a usage error line.
    int (*check)(const command_options &options);
};

// Every command.
table_view<command_row> command_table();

// What --help prints: the commands, every option with the commands that take it, the exit
// statuses.
const char *tool_help();

// The row of a command's name, or nullptr.
const command_row *find_command(std::string_view name);

// A row's command, and a command's row: tool_command is the row's place in the table.
tool_command command_of(const command_row &row);
const command_row &row_of(tool_command command);
