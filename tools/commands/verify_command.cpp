// verify: the package judged as the camera would meet it, by the device's own walk and hand-over
// rule, and whether the camera could run its scripts; writes nothing.
#include "commands/command_summary.h"
#include "commands/commands.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

int run_verify(const command_options &options)
{
    if (check_operands(options) != 0)
        return exit_usage;
    command_run command(options);
    if (load_key_and_trailer(command, true) != 0)
        return exit_usage;
    const cipher_key key = command.cipher();
    command.started_ns = progress_clock_ns();
    package_overview overview;
    const int taken = take_package_overview(options.setup_dir.c_str(), flash_or_null(options),
                                            overview_options_for(command, key, true), overview);
    forget_key(command);
    if (taken != 0)
        return report_refusal("cannot read SETUP_DIR " + options.setup_dir + ": " + std::strerror(errno));
    print_warnings(command, overview);
    print_judgement_lines(command, overview);
    print_hints(command, overview);
    count_judged_files(command, overview);
    print_summary(command, "");
    const bool passes = overview.hand_over.passes() && overview.scripts_will_run.passes();
    return passes && !strict_refuses(command) ? exit_ok : exit_failed;
}
