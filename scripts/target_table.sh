#!/usr/bin/env bash
# Prints the README's table of device targets, measured on the built device tools:
# userland ABI and CPU (readelf -h, -A), C library (the newest glibc symbol version it needs, or
# the glibc linked in), libcrypto (as the build found it), the oldest kernel it runs on (the ELF
# ABI note that `file` shows), stripped size, and what `readelf -d` says it needs.
# Usage: scripts/target_table.sh [BUILD_DIR...]   (default: every build-* and build with a tool)
set -euo pipefail
cd "$(dirname "$0")/.."
dirs=("$@")
[[ ${#dirs[@]} -gt 0 ]] || dirs=(build build-openssl-1.1 build-arm build-arm-static build-armel build-armel-static)

echo "| build | userland ABI | C library | libcrypto | oldest kernel | stripped size | readelf -d needs |"
echo "|---|---|---|---|---|---|---|"
for dir in "${dirs[@]}"; do
    tool=$dir/bin/upgrade_tool
    [[ -x $tool ]] || continue
    machine=$(readelf -h "$tool" | sed -n 's/^ *Machine: *//p')
    if [[ $machine == ARM ]]; then
        float=$(readelf -h "$tool" | grep -o '[a-z]*-float ABI')
        cpu=$(readelf -A "$tool" | sed -n 's/^ *Tag_CPU_arch: *//p')
        abi="ARM EABI5 $cpu, $float"
    else
        abi=$machine
    fi
    strip_tool=$(sed -n 's/^CMAKE_STRIP:[A-Z]*=//p' "$dir/CMakeCache.txt")
    stripped=$(mktemp)
    "$strip_tool" -o "$stripped" "$tool"
    size=$(stat -c %s "$stripped")
    rm -f "$stripped"
    needed=$(readelf -d "$tool" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/`\1`/p' | paste -sd' ')
    kernel=$(file -b "$tool" | grep -o 'for GNU/Linux [0-9.]*' | sed 's/for GNU\/Linux //')
    crypto=$(sed -n 's/^UPGRADE_LIBCRYPTO_VERSION:INTERNAL=//p' "$dir/CMakeCache.txt")
    if [[ -z $needed ]]; then
        needed="static"
        # The glibc of the toolchain that linked it, as its headers say.
        compiler=${strip_tool%strip}g++
        version=$(echo '#include <features.h>' | "$compiler" -E -dM -x c++ - |
            awk '/define __GLIBC__ / {major = $3} /define __GLIBC_MINOR__ / {minor = $3} END {print major "." minor}')
        libc="glibc $version, linked in"
        crypto="OpenSSL $crypto, linked in"
    else
        libc="glibc, symbols up to $(readelf -V "$tool" | grep -o 'GLIBC_[0-9.]*' | sort -V | tail -n 1)"
        crypto="OpenSSL $crypto"
    fi
    printf '| `%s` | %s | %s | %s | Linux %s | %s bytes | %s |\n' "$dir" "$abi" "$libc" "$crypto" "$kernel" \
        "$(sed ':a;s/\B[0-9]\{3\}\>/,&/;ta' <<<"$size")" "$needed"
done
