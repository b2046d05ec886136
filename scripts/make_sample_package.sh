#!/usr/bin/env bash
# Makes a small sample package as the upgrade chain leaves it in the RAM disk: DIR/setup with
# plain and encrypted members (executable check and patch scripts, a member over 1 MiB, nested
# directories) and DIR/flash.bin with its 8-byte trailer. The plain tree is assembled apart and
# encrypted with KEY_FILE by the package tool into DIR (new or empty), as a firmware engineer
# does. DIR/.plain-digests records the plain content of every encrypted member.
# Usage: make_sample_package.sh DIR KEY_FILE PACKAGE_TOOL
set -euo pipefail
dir=$1 key_file=$2 package_tool=$3
plain=$(mktemp -d "${TMPDIR:-/tmp}/sample-package-XXXXXX")
trap 'rm -rf "$plain"' EXIT

mkdir -p "$plain/setup/app/bin" "$plain/setup/app/etc"
cat >"$plain/setup/check" <<'SCRIPT'
#!/bin/sh
echo "check: firmware $(cat /mnt/ramdisk/setup/app/etc/version) fits this camera"
exit 0
SCRIPT
cat >"$plain/setup/patch" <<'SCRIPT'
#!/bin/sh
echo "patch: would write $(wc -c </mnt/ramdisk/flash.bin) bytes of flash image and $(wc -c </mnt/ramdisk/setup/app/bin/camera_app) bytes of application"
exit 0
SCRIPT
chmod 755 "$plain/setup/check" "$plain/setup/patch"
echo "5.2.1" >"$plain/setup/app/etc/version"
printf 'stream=on\nport=554\n' >"$plain/setup/app/etc/camera.conf"
head -c $((1536 * 1024)) /dev/urandom >"$plain/setup/app/bin/camera_app"
chmod 755 "$plain/setup/app/bin/camera_app"
head -c $((2 * 1024 * 1024 + 100)) /dev/urandom >"$plain/flash.bin"
(cd "$plain" && find setup -type f -exec sh -c 'for f; do sha256sum "$f"; done' sh {} + && sha256sum flash.bin) \
    >"$plain/digests"
# The plain members stay as they are.
echo "camera-fw 5.2.1" >"$plain/setup/release-list"
echo "manifest-version: 1" >"$plain/setup/manifest.mf"
echo "signature placeholder" >"$plain/setup/sign.sf"
mkdir -p "$plain/setup/install"
echo "install notes" >"$plain/setup/install/README"

"$package_tool" encrypt -q --key "$key_file" --trailer 5452414c4c455238 --output "$dir" "$plain/setup" "$plain/flash.bin"
mv "$plain/digests" "$dir/.plain-digests"
