// Where the upgrade chain leaves a package's contents on the device.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

constexpr const char *ramdisk_mount_point = "/mnt/ramdisk";
constexpr const char *package_file_path = "/mnt/ramdisk/flash.pkg";
constexpr const char *flash_image_path = "/mnt/ramdisk/flash.bin";
constexpr const char *setup_directory_path = "/mnt/ramdisk/setup";
// The RAM disk's size once the run has remounted it ("size=2G").
constexpr long long ramdisk_remount_size = 2LL << 30;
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

// The package's scripts that the hand-over runs, directly under the setup directory.
constexpr std::array<const char *, 2> handover_scripts = {"check", "patch"};
