// Shell lines of the device preparation, assembled at compile time from the device settings.
#pragma once

#include "device_settings.h"

#define UPGRADE_QUIET " >/dev/null 2>&1 ;"
#define UPGRADE_STOP_SERVICE(name) "/etc/init.d/" name " stop" UPGRADE_QUIET

// Every part ends with " ;" so that each runs whatever the one before returned.
constexpr const char stop_services_command[] =
    "killall -9 " UPGRADE_EVENT_DAEMON UPGRADE_QUIET " rm -rf /mnt/ramdisk/" UPGRADE_EVENT_DATABASE_DIR " ;"
    " " UPGRADE_STOP_SERVICE(UPGRADE_SERVICE_1) " " UPGRADE_STOP_SERVICE(UPGRADE_SERVICE_2) " " UPGRADE_STOP_SERVICE(UPGRADE_SERVICE_3) " " UPGRADE_STOP_SERVICE(
        UPGRADE_SERVICE_4) " " UPGRADE_STOP_SERVICE(UPGRADE_SERVICE_5) " " UPGRADE_STOP_SERVICE(UPGRADE_SERVICE_6);

constexpr const char frontend_kill_command[] =
    "killall -9 " UPGRADE_FRONTEND_CGI UPGRADE_QUIET " killall -9 " UPGRADE_PACKAGE_UPDATER UPGRADE_QUIET;

#undef UPGRADE_STOP_SERVICE
#undef UPGRADE_QUIET

constexpr const char onvif_path_variable[] = "IS_ONVIF";
constexpr const char onvif_path_value[] = "1";
