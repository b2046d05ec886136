// The hand-over to the package's scripts, which run only after a clean run: the format carries
// no tag, so nothing may install or run a file that did not decrypt whole, and the scripts
// must be files this run decrypted inside the setup directory, not anything a link or a second
// name puts there.
#include "driver/device_commands.h"
#include "driver/driver.h"

#include "driver/device_lines.h"
#include "package/hand_over_rule.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace
{

// What shells and system() report for a command that cannot be run.
constexpr int exec_failure_status = 127;

} // namespace

bool run_allows_hand_over(const package_run &run, bool report)
{
    std::vector<cause> causes;
    const int judged = judge_hand_over(run, device_location(), causes);
    if (report)
        print_no_hand_over(judged, causes);
    return allows_hand_over(judged, causes);
}

int hand_over(const package_run &run)
{
    if (!run_allows_hand_over(run, true)) {
        std::fflush(stdout);
        return 1;
    }
    restore_for_hand_over();
    // The process image is replaced: nothing may stay buffered.
    std::fflush(stdout);
    execl(hand_over_shell, "sh", "-c", hand_over_line.text, static_cast<char *>(nullptr));
    const int error = errno;
    ignore_broken_pipes_during_run();
    print_exec_failure(hand_over_shell, error);
    std::fflush(stdout);
    return exec_failure_status;
}
