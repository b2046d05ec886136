// verify: the package judged as the camera would meet it, by the device's own walk and hand-over
// rule, and whether the camera could run its scripts; with --against, every file compared with
// what info --json --digests pinned. Writes nothing.
#include "commands/command_summary.h"
#include "commands/operand_checks.h"
#include "commands/package_reading.h"
#include "judgement/pinned_package.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace
{

// The pinned document, read whole. 0, or -1 with errno set.
int read_pinned_document(const std::string &path, std::string &text)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return -1;
    std::ostringstream content;
    content << file.rdbuf();
    if (file.bad()) {
        errno = EIO;
        return -1;
    }
    text = content.str();
    return 0;
}

} // namespace

int run_verify(const command_options &options)
{
    if (check_operands(options) != 0)
        return exit_usage;
    const bool against = !options.against.empty();
    std::string pinned;
    if (against && read_pinned_document(options.against, pinned) != 0)
        return report_refusal("cannot read --against " + options.against + ": " + std::strerror(errno));
    command_run command(options);
    package_reading reading;
    reading.with_key = true;
    const int read = read_package(command, reading);
    if (read != exit_ok)
        return read;
    const package_overview &overview = reading.overview;
    std::vector<pinned_difference> differences;
    std::string why;
    if (against && compare_with_pinned(pinned, overview, differences, why) != 0)
        return report_refusal("--against " + options.against + " " + why);
    print_warnings(command, overview);
    print_judgement_lines(command, overview);
    for (const pinned_difference &difference : differences)
        say_file_problem(command, difference.path.empty() ? options.against : difference.path,
                         difference.text, true);
    print_hints(command, overview);
    count_judged_files(command, overview);
    print_verify_summary(command, against);
    return overview.hand_over.passes() && overview.scripts_will_run.passes() && differences.empty() &&
                   !strict_refuses(command)
               ? exit_ok
               : exit_failed;
}
