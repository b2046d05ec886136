/*
 * Answers --help and --version given as argv[1], before any step of the run.
 * is_information_request detects them, and answer_information_request prints the usage or the
 * version and returns information_request_status.
 */
#include "driver/driver.h"

#include <cstdio>
#include <cstring>

namespace
{

constexpr const char usage_text[] =
    "Usage: upgrade_tool [-d]\n"
    "Decrypts the firmware package in /mnt/ramdisk in place (every member of /mnt/ramdisk/setup\n"
    "but the plain ones, then /mnt/ramdisk/flash.bin) and hands over to its check and patch\n"
    "scripts.\n"
    "  -d  stop after decryption: status 0 when the run was clean, else 1\n"
    "It stops the camera's services, kills the web upgrade front end and remounts the RAM disk:\n"
    "run it only where the upgrade chain runs it, or in scripts/sandbox_run.sh.\n"
    "--help and --version do none of that: they print and end with status 64.\n";

} // namespace

bool is_information_request(int argc, char **argv)
{
    // Only argv[1] is checked, so "-d --help" is not a request.
    return argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "--version") == 0);
}

int answer_information_request(char **argv)
{
    // Relies on is_information_request having been true; any argv[1] other than "--help" prints
    // the version.
    if (std::strcmp(argv[1], "--help") == 0)
        (void)std::fputs(usage_text, stdout);
    else
        (void)std::printf("upgrade_tool %s\n", UPGRADE_VERSION);
    (void)std::fflush(stdout);
    return information_request_status;
}
