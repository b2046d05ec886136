// info: every entry of the package with its kind and size, and with a key what the camera would
// make of it: a table for people, or one JSON object.
#include "commands/command_summary.h"
#include "commands/operand_checks.h"
#include "commands/package_reading.h"

#include <cstdio>
#include <string>

int run_info(const command_options &options)
{
    if (check_operands(options) != 0)
        return exit_usage;
    command_run command(options);
    package_reading reading;
    reading.with_key = !options.key_path.empty();
    const int read = read_package(command, reading);
    if (read != exit_ok)
        return read;
    const bool with_key = reading.with_key;
    const package_overview &overview = reading.overview;
    const int printed = options.json ? print_overview_json(overview, tool_version(), stdout)
                                     : print_overview_table(overview, stdout);
    if (printed != 0)
        say_output_lost(options, options.json ? "the JSON" : "the table");
    print_hints(command, overview);
    if (!options.quiet) {
        // Without a key what the members are is not known: it is not said to be 0.
        const std::string states = with_key ? " (" + std::to_string(overview.encrypted) + " encrypted, " +
                                                  std::to_string(overview.failing) + " failing)"
                                            : " (not judged without a key)";
        std::fprintf(
            stderr, "package_tool: info: %s, %s%s, hand-over %s, in %.2f s\n",
            counted(static_cast<long long>(overview.entries.size()), "entry", "entries").c_str(),
            counted(overview.members, "member", "members").c_str(), states.c_str(),
            !with_key ? "not judged without a key"
            : overview.hand_over.passes()
                ? (overview.scripts_will_run.passes() ? "would run" : "would run, the scripts would not")
                : "would not run",
            seconds_since(command.started_ns));
    }
    if (printed != 0)
        return exit_failed;
    // Without a key, a cause that needs none (a missing script) still fails.
    const bool failed = with_key ? !(overview.hand_over.passes() && overview.scripts_will_run.passes())
                                 : overview.scripts_will_run.fails();
    return failed ? exit_failed : exit_ok;
}
