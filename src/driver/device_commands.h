// The shell lines the device tool runs, joined at compile time from the device settings and the
// RAM disk's layout (package/ramdisk_layout.h), so that no path is spelt twice.
#pragma once

#include "device_settings.h"
#include "package/joined_text.h"
#include "package/ramdisk_layout.h"

namespace command_parts
{

// Output and errors discarded; every part ends with " ;" so that each runs whatever the one
// before returned.
inline constexpr char quiet[] = " >/dev/null 2>&1 ;";

template <std::size_t size> constexpr auto stop_service(const char (&name)[size])
{
    return join_text("/etc/init.d/", name, " stop", quiet);
}

template <std::size_t size> constexpr auto script_path(const char (&name)[size])
{
    return join_text(ramdisk_texts::setup_directory, "/", name);
}

} // namespace command_parts

inline constexpr auto stop_services_command = join_text(
    "killall -9 ", UPGRADE_EVENT_DAEMON, command_parts::quiet, " rm -rf ", ramdisk_texts::mount_point, "/",
    UPGRADE_EVENT_DATABASE_DIR, " ; ", command_parts::stop_service(UPGRADE_SERVICE_1), " ",
    command_parts::stop_service(UPGRADE_SERVICE_2), " ", command_parts::stop_service(UPGRADE_SERVICE_3), " ",
    command_parts::stop_service(UPGRADE_SERVICE_4), " ", command_parts::stop_service(UPGRADE_SERVICE_5), " ",
    command_parts::stop_service(UPGRADE_SERVICE_6));

inline constexpr auto frontend_kill_command =
    join_text("killall -9 ", UPGRADE_FRONTEND_CGI, command_parts::quiet, " killall -9 ",
              UPGRADE_PACKAGE_UPDATER, command_parts::quiet);

constexpr const char onvif_path_variable[] = "IS_ONVIF";
constexpr const char onvif_path_value[] = "1";

// The RAM disk enlarged to take the decrypted package.
inline constexpr auto remount_command =
    join_text("mount ", ramdisk_texts::mount_point, " -o remount,size=", ramdisk_texts::remount_size);

// The hand-over: the shell runs the check script and, only when it succeeds, the patch script.
inline constexpr char hand_over_shell[] = "/bin/sh";
inline constexpr auto hand_over_line =
    join_text(command_parts::script_path(ramdisk_texts::check_script), " && ",
              command_parts::script_path(ramdisk_texts::patch_script));
