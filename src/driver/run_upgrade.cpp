#include "driver/device_commands.h"
#include "driver/driver.h"

#include "decrypt/decrypt.h"
#include "decrypt/package_key.h"
#include "driver/compiled_package_key.h"
#include "driver/device_lines.h"
#include "guard/run_environment_guard.h"
#include "package/ramdisk_layout.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

int no_install = 0;

namespace
{

// What the run's hooks know of the guard's looks.
struct guard_looks {
    bool lost = false;
};

// Between chunks, at most every 50 ms: the companion must still be alive, not stopped and untraced,
// and the tool itself untraced.
run_decision look_between_chunks(void *context, const char *, long long, long long)
{
    guard_looks &looks = *static_cast<guard_looks *>(context);
    if (!looks.lost && guard_look_due() && (check_companion() != 0 || check_untraced() != 0))
        looks.lost = true;
    return looks.lost ? run_decision::stop : run_decision::go_on;
}

// After every file: the companion is looked at each time, the tool itself at most every 50 ms.
// Either lost stops the run (the library finishes the file first).
run_decision look_after_file(void *context, const char *)
{
    guard_looks &looks = *static_cast<guard_looks *>(context);
    if (!looks.lost && (check_companion() != 0 || (guard_look_due() && check_untraced() != 0)))
        looks.lost = true;
    return looks.lost ? run_decision::stop : run_decision::go_on;
}

// A file is never left half written: a stopped run ends as the companion ends a traced tool
// (SIGKILL, status 137, no hand-over), right after the file.
void end_run_if_stopped(const package_run &run)
{
    if (run.stopped)
        (void)kill(getpid(), SIGKILL);
}

} // namespace

int run_upgrade(int argc, char **argv)
{
    // Before anything is opened: no package file may become standard output or error.
    open_missing_standard_descriptors();
    // Each line as it happens, so that captured output keeps the order of both streams.
    (void)std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    // The key lives in this process: no core file, no reading its memory.
    forbid_core_dumps();
    prepare_device();
    (void)std::system(remount_command.text);
    // The front end just killed may have been reading our output: a message must not end the
    // run. The preparation's shells above keep the launcher's dispositions.
    ignore_broken_pipes_during_run();

    if (check_run_environment() != 0)
        return -1;
    if (argc > 1 && std::strcmp(argv[1], "-d") == 0)
        no_install = 1;

    // Started before the key exists, so the companion never holds it.
    if (start_guard_companion() != 0) {
        std::fflush(stdout);
        std::exit(1);
    }
    if (build_package_key(&package_key, &package_iv) != 0) {
        stop_guard_companion();
        return -1;
    }

    guard_looks looks;
    package_run run;
    use_device_lines(run);
    run.hooks.file_progress = look_between_chunks;
    run.hooks.file_finished = look_after_file;
    run.hooks.context = &looks;
    const cipher_key key{package_key, package_iv};
    init_crypto();
    (void)decrypt_tree(run, key, setup_directory_path);
    end_run_if_stopped(run);
    (void)decrypt_file_in_place(run, key, flash_image_path);
    // The last look is not rate-limited: a tracer that attached since the one before is seen too.
    if (check_untraced() != 0)
        run.stopped = true;
    end_run_if_stopped(run);
    cleanup_crypto();
    clear_package_key(package_key, package_iv);
    stop_guard_companion();

    std::fflush(stdout);
    if (no_install == 0)
        return hand_over(run);
    return run_allows_hand_over(run, false) ? 0 : 1;
}
