#!/usr/bin/env bash
# Makes a small sample package as the upgrade chain leaves it in the RAM disk: DIR/setup with
# plain and encrypted members (executable check and patch scripts, a member over 1 MiB, nested
# directories) and DIR/flash.bin with its 8-byte trailer, encrypted with KEY_FILE by the
# package tool. DIR/.plain-digests records the plain content of every encrypted member.
# Usage: make_sample_package.sh DIR KEY_FILE PACKAGE_TOOL
set -euo pipefail
dir=$1 key_file=$2 package_tool=$3

mkdir -p "$dir/setup/app/bin" "$dir/setup/app/etc"
cat >"$dir/setup/check" <<'SCRIPT'
#!/bin/sh
echo "check: firmware $(cat /mnt/ramdisk/setup/app/etc/version) fits this camera"
exit 0
SCRIPT
cat >"$dir/setup/patch" <<'SCRIPT'
#!/bin/sh
echo "patch: would write $(wc -c </mnt/ramdisk/flash.bin) bytes of flash image and $(wc -c </mnt/ramdisk/setup/app/bin/camera_app) bytes of application"
exit 0
SCRIPT
chmod 755 "$dir/setup/check" "$dir/setup/patch"
echo "5.2.1" >"$dir/setup/app/etc/version"
printf 'stream=on\nport=554\n' >"$dir/setup/app/etc/camera.conf"
head -c $((1536 * 1024)) /dev/urandom >"$dir/setup/app/bin/camera_app"
chmod 755 "$dir/setup/app/bin/camera_app"
head -c $((2 * 1024 * 1024 + 100)) /dev/urandom >"$dir/flash.bin"
find "$dir/setup" -type f -exec sh -c 'for f; do sha256sum "$f"; done' sh {} + | sed "s|$dir/||" >"$dir/.plain-digests"
sha256sum "$dir/flash.bin" | sed "s|$dir/||" >>"$dir/.plain-digests"
# The plain members stay as they are.
echo "camera-fw 5.2.1" >"$dir/setup/release-list"
echo "manifest-version: 1" >"$dir/setup/manifest.mf"
echo "signature placeholder" >"$dir/setup/sign.sf"
mkdir -p "$dir/setup/install"
echo "install notes" >"$dir/setup/install/README"

"$package_tool" encrypt --key "$key_file" --trailer 5452414c4c455238 "$dir/setup" "$dir/flash.bin"
