// Where the upgrade chain leaves a package's contents on the device.
#pragma once

#include "package/joined_text.h"

#include <array>
#include <cstddef>
#include <string_view>

// Bytes of a size as mount's size option spells it: digits, then k, m or g for KiB, MiB or GiB.
constexpr long long size_option_bytes(std::string_view option)
{
    long long bytes = 0;
    std::size_t at = 0;
    for (; at < option.size() && option[at] >= '0' && option[at] <= '9'; ++at)
        bytes = bytes * 10 + (option[at] - '0');
    const std::string_view unit = option.substr(at);
    if (unit == "k" || unit == "K")
        return bytes << 10;
    if (unit == "m" || unit == "M")
        return bytes << 20;
    if (unit == "g" || unit == "G")
        return bytes << 30;
    return bytes;
}

// The layout's texts, each part spelt once: the paths below, the remount and the hand-over's
// shell line (driver/device_commands.h) are joined from them.
namespace ramdisk_texts
{
inline constexpr char mount_point[] = "/mnt/ramdisk";
inline constexpr auto package_file = join_text(mount_point, "/flash.pkg");
inline constexpr auto flash_image = join_text(mount_point, "/flash.bin");
inline constexpr auto setup_directory = join_text(mount_point, "/setup");
// The RAM disk's size once the run has remounted it, as the remount's size option gives it.
inline constexpr char remount_size[] = "2G";
// The package's scripts that the hand-over runs, directly under the setup directory.
inline constexpr char check_script[] = "check";
inline constexpr char patch_script[] = "patch";
} // namespace ramdisk_texts

constexpr const char *ramdisk_mount_point = ramdisk_texts::mount_point;
constexpr const char *package_file_path = ramdisk_texts::package_file.text;
constexpr const char *flash_image_path = ramdisk_texts::flash_image.text;
constexpr const char *setup_directory_path = ramdisk_texts::setup_directory.text;
constexpr long long ramdisk_remount_size = size_option_bytes(ramdisk_texts::remount_size);
// Its mere presence says that the flash image carries no trailer.
constexpr const char *package_verifier_path = "/usr/bin/verify_pkg";
// Bytes after the flash image's ciphertext when the verifier is absent.
constexpr long long flash_image_trailer_length = 8;

// Members directly under the setup directory that are stored plain.
constexpr std::array<std::string_view, 4> plain_member_names = {"install", "release-list", "sign.sf",
                                                                "manifest.mf"};

// The longest member path the device takes, as its path buffers were sized: a path of this many
// bytes or more is left alone there. Judged on the camera's path, wherever the tree lies.
constexpr std::size_t device_path_limit = 1024;

inline bool exceeds_path_limit(std::size_t camera_path_length)
{
    return camera_path_length >= device_path_limit;
}

// The package's scripts that the hand-over runs, in the order it runs them.
constexpr std::array<const char *, 2> hand_over_scripts = {ramdisk_texts::check_script,
                                                           ramdisk_texts::patch_script};
