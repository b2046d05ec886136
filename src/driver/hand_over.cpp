// The hand-over to the package's scripts, which run only what this run decrypted: the format
// carries no tag, so a script that failed the cipher, was never encrypted or lies outside the
// setup directory must not run as root, and neither may anything install a file that did not
// decrypt.
#include "driver/driver.h"

#include "decrypt/decrypt.h"
#include "decrypt/handled_files.h"
#include "decrypt/ramdisk_layout.h"
#include "decrypt/reporting.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace
{

constexpr const char handover_shell[] = "/bin/sh";
constexpr const char handover_line[] = "/mnt/ramdisk/setup/check && /mnt/ramdisk/setup/patch";
// What shells and system() report for a command that cannot be run.
constexpr int exec_failure_status = 127;

bool named_as_not_decrypted(const std::string &path)
{
    const auto &failed = files_that_did_not_decrypt();
    return std::find(failed.begin(), failed.end(), path) != failed.end();
}

} // namespace

int refuse_hand_over()
{
    int causes = 0;
    for (const std::string &path : files_that_did_not_decrypt()) {
        report_no_hand_over_not_decrypted(path.c_str());
        ++causes;
    }
    // A failure whose name could not be kept still counts.
    if (causes < reported(outcome::cipher_failure))
        ++causes;
    if (!plain_members_recorded_whole()) {
        report_no_hand_over_plain_members(setup_directory_path);
        ++causes;
    }
    for (const char *const script : handover_scripts) {
        const std::string path = std::string(setup_directory_path) + "/" + script;
        struct stat st {
        };
        const int found = resolve_inside(setup_directory_path, script, &st);
        // A missing script is the shell's to report.
        if (found == 0 || (found == 1 && S_ISREG(st.st_mode) && was_decrypted(st)))
            continue;
        if (!named_as_not_decrypted(path))
            report_no_hand_over_not_this_run(path.c_str());
        ++causes;
    }
    return causes;
}

int hand_over()
{
    if (refuse_hand_over() != 0) {
        std::fflush(stdout);
        return 1;
    }
    restore_for_hand_over();
    // The process image is replaced: nothing may stay buffered.
    std::fflush(stdout);
    execl(handover_shell, "sh", "-c", handover_line, static_cast<char *>(nullptr));
    const int error = errno;
    ignore_broken_pipes();
    report_exec_failure(handover_shell, error);
    std::fflush(stdout);
    return exec_failure_status;
}
