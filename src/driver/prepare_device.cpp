#include "driver/device_commands.h"
#include "driver/driver.h"

#include "package/ramdisk_layout.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

void prepare_device()
{
    // Nothing here can fail the upgrade: statuses are not looked at.
    (void)std::system(stop_services_command.text);
    (void)unlink(package_file_path);

    const char *const onvif = std::getenv(onvif_path_variable);
    if (onvif == nullptr || std::strcmp(onvif, onvif_path_value) != 0) {
        (void)std::system(frontend_kill_command.text);
        (void)std::freopen("/dev/null", "r", stdin);
    }
}
