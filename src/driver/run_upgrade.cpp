#include "driver/driver.h"

#include "decrypt/decrypt.h"
#include "decrypt/package_key.h"
#include "guard/run_environment_guard.h"
#include "package/ramdisk_layout.h"
#include "package/reporting.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

int no_install = 0;

namespace
{

constexpr const char remount_command[] = "mount /mnt/ramdisk -o remount,size=2G";

// What the run's hooks know of the companion.
struct companion_watch {
    bool lost = false;
};

// Between chunks: the companion must still be alive, running and untraced.
run_decision watch_companion(void *context, const char *, long long, long long)
{
    companion_watch &watch = *static_cast<companion_watch *>(context);
    if (!watch.lost && companion_check_due() && companion_is_watching() != 0)
        watch.lost = true;
    return watch.lost ? run_decision::stop : run_decision::go_on;
}

// After every file: a lost companion stops the run (the library finishes the file first).
run_decision check_companion_after_file(void *context, const char *)
{
    const companion_watch &watch = *static_cast<const companion_watch *>(context);
    return watch.lost || companion_is_watching() != 0 ? run_decision::stop : run_decision::go_on;
}

// A file is never left half written: a stopped run ends as a detected tracer ends it, right
// after the file.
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
    (void)std::system(remount_command);
    // The front end just killed may have been reading our output: a message must not end the
    // run. The preparation's shells above keep the launcher's dispositions.
    ignore_broken_pipes();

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

    companion_watch watch;
    package_run run;
    run.hooks.file_progress = watch_companion;
    run.hooks.file_finished = check_companion_after_file;
    run.hooks.context = &watch;
    const cipher_key key{package_key, package_iv};
    init_crypto();
    (void)decrypt_tree(run, key, setup_directory_path);
    end_run_if_stopped(run);
    (void)decrypt_file_in_place(run, key, flash_image_path);
    end_run_if_stopped(run);
    cleanup_crypto();
    clear_package_key(package_key, package_iv);
    stop_guard_companion();

    std::fflush(stdout);
    if (no_install == 0)
        return hand_over(run);
    return run_hands_over(run, false) ? 0 : 1;
}
