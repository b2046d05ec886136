// The hand-over to the package's scripts, which run only after a clean run: the format carries
// no tag, so nothing may install or run a file that did not decrypt whole, and the scripts
// must be files this run decrypted inside the setup directory, not anything a link or a second
// name puts there.
#include "driver/driver.h"

#include "decrypt/decrypt.h"
#include "decrypt/handled_files.h"
#include "decrypt/ramdisk_layout.h"
#include "decrypt/reporting.h"
#include "decrypt/tree_walk.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

constexpr const char handover_shell[] = "/bin/sh";
constexpr const char handover_line[] = "/mnt/ramdisk/setup/check && /mnt/ramdisk/setup/patch";
// What shells and system() report for a command that cannot be run.
constexpr int exec_failure_status = 127;

bool is_named(const std::vector<std::string> &named, const std::string &path)
{
    return std::find(named.begin(), named.end(), path) != named.end();
}

} // namespace

int judge_hand_over(const package_run &run, bool report)
{
    const unfinished_files unfinished = files_left_unfinished(run);
    std::vector<std::string> named = unfinished.not_decrypted;
    int causes = 0;
    for (const std::string &path : unfinished.not_decrypted) {
        if (report)
            report_no_hand_over_not_decrypted(path.c_str());
        ++causes;
    }
    for (const std::string &path : unfinished.unlisted_directories) {
        if (report)
            report_no_hand_over_not_listed(path.c_str());
        ++causes;
    }
    if (!unfinished.named_all) {
        if (report)
            report_no_hand_over_unnamed();
        ++causes;
    }
    if (!run.plain_record_whole) {
        if (report)
            report_no_hand_over_plain_members(setup_directory_path);
        ++causes;
    }
    const auto refuse_unless_named = [&](const std::string &path) {
        if (report && !is_named(named, path))
            report_no_hand_over_not_this_run(path.c_str());
        ++causes;
    };
    for (const char *const script : handover_scripts) {
        struct stat st {
        };
        const int found = resolve_inside(setup_directory_path, script, &st);
        if (found == 0 || (found == 1 && is_whole_file(run, st)))
            continue;
        refuse_unless_named(std::string(setup_directory_path) + "/" + script);
    }
    // The image itself, never through a link, nor a plain member's second name.
    struct stat image {
    };
    if (lstat(flash_image_path, &image) == 0 ? !is_whole_file(run, image) : errno != ENOENT)
        refuse_unless_named(flash_image_path);
    return causes;
}

int hand_over(const package_run &run)
{
    if (judge_hand_over(run, true) != 0) {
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
