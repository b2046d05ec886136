#!/usr/bin/env bash
# Installs, from Debian's archive, what the named parts of the build need and this machine
# lacks. Groups: native (build, tests, demo, the host .deb and man page), arm (the armhf build
# and qemu), armel (the ARMv5TE soft-float build, qemu, and an armel sysroot), openssl-1.1 (a
# sysroot with Debian 11's OpenSSL 1.1.1), busybox (the busybox userland for the sandbox), fuzz,
# bench, armvm (qemu-system-arm, with Debian's armmp kernel and busybox for armhf unpacked, for
# scripts/arm_vm_test.sh).
#
# Sysroots go under UPGRADE_CACHE_DIR (default /var/cache/upgrade_tool), never the source tree.
set -euo pipefail

packages_for() {
    case $1 in
    # dpkg-dev: dpkg-shlibdeps for the .deb's Depends; file: CPack finds the binaries with it;
    # groff-base: groff and its man macros (the man page's check), without groff's X11 programs;
    # python3-jsonschema: the tests check info --json against docs/package_tool_info.schema.json;
    # lintian: Debian's checks of the host .deb, which the packaging test runs.
    native) echo cmake make g++ libssl-dev openssl libgtest-dev strace psmisc util-linux procps valgrind \
        dpkg-dev file groff-base python3-jsonschema lintian ;;
    arm) echo g++-arm-linux-gnueabihf qemu-user libssl-dev:armhf libgtest-dev:armhf ;;
    armel) echo g++-arm-linux-gnueabi qemu-user ;;
    openssl-1.1) ;;
    busybox) echo busybox-static ;;
    fuzz) echo clang-14 libfuzzer-14-dev libclang-rt-14-dev ;;
    # cpio: the virtual machine's initramfs.
    armvm) echo qemu-system-arm cpio ;;
    bench) echo hyperfine valgrind libssl-dev ;;
    *) echo "install_deps.sh: unknown group $1" >&2; exit 2 ;;
    esac
}

native_arch=$(dpkg --print-architecture)
# With a second architecture, a bare name can match one package of each: look for ours.
is_installed() {
    local name=${1%%:*} arch=$native_arch
    [[ $1 != *:* ]] || arch=${1#*:}
    dpkg-query -W -f='${Status}|${Architecture}\n' "$name" 2>/dev/null |
        grep -qE "^install ok installed\|($arch|all)$"
}

missing=()
for group in "${@:-native}"; do
    for package in $(packages_for "$group"); do
        is_installed "$package" || missing+=("$package")
    done
done
if [[ ${#missing[@]} -gt 0 ]]; then
    echo "Installing: ${missing[*]}"
    if printf '%s\n' "${missing[@]}" | grep -q ':armhf$' && ! dpkg --print-foreign-architectures | grep -qx armhf; then
        dpkg --add-architecture armhf
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Libraries that cannot be installed beside the host's: unpacked into sysroots of our own.
cache_dir=${UPGRADE_CACHE_DIR:-/var/cache/upgrade_tool}
fetch=$(dirname "$0")/fetch_debian_packages.sh
machine_suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
for group in "${@:-native}"; do
    case $group in
    armel) "$fetch" "$machine_suite" armel "$cache_dir/armel-sysroot" libssl-dev libssl3 libgtest-dev ;;
    openssl-1.1) "$fetch" bullseye "$native_arch" "$cache_dir/openssl-1.1-sysroot" libssl-dev libssl1.1 ;;
    # The kernel and busybox-static are unpacked, not installed: installed, the armhf busybox
    # would replace the host's, which the busybox suite needs. Of the kernel's modules only
    # the virtio disk's are kept (virtio and virtio_ring are built in), and no device trees
    # (qemu's virt machine makes its own).
    armvm)
        "$fetch" "$machine_suite" armhf "$cache_dir/arm-vm" @linux-image-armmp busybox-static
        find "$cache_dir/arm-vm/lib/modules" -name '*.ko' ! -name virtio_mmio.ko ! -name virtio_blk.ko -delete
        rm -rf "$cache_dir"/arm-vm/usr/lib/linux-image-*
        ;;
    esac
done
