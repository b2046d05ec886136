#include "driver/driver.h"

#include "decrypt/decrypt.h"
#include "decrypt/handled_files.h"
#include "decrypt/package_key.h"
#include "decrypt/ramdisk_layout.h"
#include "guard/run_environment_guard.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

int no_install = 0;

namespace
{

constexpr const char remount_command[] = "mount /mnt/ramdisk -o remount,size=2G";
constexpr const char handover_shell[] = "/bin/sh";
constexpr const char handover_line[] = "/mnt/ramdisk/setup/check && /mnt/ramdisk/setup/patch";
// What shells and system() report for a command that cannot be run.
constexpr int exec_failure_status = 127;

} // namespace

int run_upgrade(int argc, char **argv)
{
    // Before anything is opened: no package file may become standard output or error.
    open_missing_standard_descriptors();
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

    init_crypto();
    (void)decrypt_tree(setup_directory_path);
    if (decrypt_file_in_place(flash_image_path) != 0)
        ++failed_files;
    cleanup_crypto();
    clear_package_key(package_key, package_iv);
    stop_guard_companion();

    // The hand-over replaces the process image and would drop anything still buffered.
    std::fflush(stdout);
    if (no_install == 0) {
        restore_for_hand_over();
        execl(handover_shell, "sh", "-c", handover_line, static_cast<char *>(nullptr));
        const int error = errno;
        ignore_broken_pipes();
        std::printf("Exec fail %s (%d:%s)\n", handover_shell, error, std::strerror(error));
        std::fflush(stdout);
        return exec_failure_status;
    }
    return failed_files == 0 ? 0 : 1;
}
