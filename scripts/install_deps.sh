#!/usr/bin/env bash
# Installs, from Debian's archive, what the named parts of the build need and this machine
# lacks. Groups: native (build, tests, demo), arm (the armhf build and qemu), fuzz, bench.
set -euo pipefail

packages_for() {
    case $1 in
    native) echo cmake make g++ libssl-dev openssl libgtest-dev strace psmisc util-linux procps valgrind ;;
    arm) echo g++-arm-linux-gnueabihf qemu-user libssl-dev:armhf libgtest-dev:armhf ;;
    fuzz) echo clang-14 libfuzzer-14-dev libclang-rt-14-dev ;;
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
[[ ${#missing[@]} -gt 0 ]] || exit 0

echo "Installing: ${missing[*]}"
if printf '%s\n' "${missing[@]}" | grep -q ':armhf$' && ! dpkg --print-foreign-architectures | grep -qx armhf; then
    dpkg --add-architecture armhf
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
