#!/usr/bin/env bash
# Makes a small sample package as the upgrade chain leaves it in the RAM disk: DIR/setup with
# plain and encrypted members (executable check and patch scripts, a member over 1 MiB, nested
# directories) and DIR/flash.bin with its 8-byte trailer, encrypted with KEY_FILE.
# Usage: make_sample_package.sh DIR KEY_FILE
set -euo pipefail
dir=$1 key_file=$2

# Accepts "<key> <iv>" lines and the key=/iv = lines of `openssl enc -P`.
read_key_file() {
    local line
    while IFS= read -r line; do
        line=${line%%#*}
        case $line in
        key=*) key=${line#key=} ;;
        iv*=*) iv=${line#*=} ;;
        salt=*) ;;
        *[0-9a-fA-F]*) read -r key iv <<<"$line" ;;
        esac
    done <"$1"
}
read_key_file "$key_file"
encrypt() { # encrypt FILE: in place, with the package key
    openssl enc -aes-256-cbc -K "$key" -iv "$iv" -in "$1" -out "$1.enc" && cat "$1.enc" >"$1" && rm "$1.enc"
}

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
for member in check patch app/etc/version app/etc/camera.conf app/bin/camera_app; do
    encrypt "$dir/setup/$member"
done
encrypt "$dir/flash.bin"
printf 'TRAILER8' >>"$dir/flash.bin"

# The plain members stay as they are.
echo "camera-fw 5.2.1" >"$dir/setup/release-list"
echo "manifest-version: 1" >"$dir/setup/manifest.mf"
echo "signature placeholder" >"$dir/setup/sign.sf"
mkdir -p "$dir/setup/install"
echo "install notes" >"$dir/setup/install/README"
