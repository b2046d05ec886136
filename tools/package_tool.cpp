// package_tool: builds, opens and checks firmware packages on a workstation, with the same
// walk, cipher loop and hand-over rule as the device tool. Every command checks everything it can
// before it writes anything, says each problem with a file on standard error, one line a file,
// ends with one summary line there, and keeps standard output for what was asked for (info's
// table or JSON, key-tables' tables).
#include "commands/command_line.h"
#include "commands/command_table.h"
#include "commands/interruptions.h"

#include <cstdio>
#include <new>

namespace
{

int run_tool(int argc, char **argv)
{
    command_options options;
    const parse_outcome parsed = parse_command_line(argc, argv, options);
    if (parsed != parse_outcome::go_on)
        return parsed == parse_outcome::shown ? exit_ok : exit_usage;
    return row_of(options.command).run(options);
}

} // namespace

int main(int argc, char **argv)
{
    // A closed pipe on standard error or output never ends the tool: its writes fail instead.
    ignore_broken_pipes();
    // What the standard library throws is caught once, here, where the tool is entered.
    try {
        return run_tool(argc, argv);
    } catch (const std::bad_alloc &) {
        std::fputs("package_tool: out of memory\n", stderr);
        return exit_failed;
    }
}
