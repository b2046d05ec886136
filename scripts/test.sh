#!/usr/bin/env bash
# Every test: installs what is missing, then builds and runs
#   1. the whole suite natively (with valgrind's memcheck of the device tool), then the end-to-end
#      tests twice more as on the cameras' Linux 3.0 and 3.4 (old_kernel_launcher's filter),
#   2. the end-to-end tests once more on the busybox userland (sh, killall, mount, rm),
#   3. the whole suite against OpenSSL 1.1.1 (Debian 11's, from a sysroot),
#   4. the whole suite for armhf (ARMv7, hard-float) under qemu-arm, then the end-to-end tests
#      on a fully static armhf binary, with qemu saying Linux 3.0.8, and once more with qemu
#      under the host filter for 3.0,
#   5. the same for armel (ARMv5TE, soft-float) under qemu-arm -cpu arm926,
#   6. both static ARM binaries on a real ARM Linux with a camera's 128 MiB, booted under
#      qemu-system-arm (scripts/arm_vm_test.sh),
#   7. the whole suite built with AddressSanitizer and UndefinedBehaviorSanitizer,
#   8. the libFuzzer targets for a bounded time (UPGRADE_FUZZ_SECONDS each, default 30).
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ $(id -u) != 0 ]]; then
    echo "test.sh: run as root; the sandboxed tests need private mount and PID namespaces" >&2
    exit 1
fi
scripts/install_deps.sh native busybox openssl-1.1 arm armel armvm fuzz
fuzz_seconds=${UPGRADE_FUZZ_SECONDS:-30}
cache_dir=${UPGRADE_CACHE_DIR:-/var/cache/upgrade_tool}

passed=0 failed=0
# Runs one CTest suite and adds its counts to the totals.
run_suite() {
    local log
    log=$(mktemp)
    ctest --test-dir "$1" --output-on-failure "${@:2}" | tee "$log"
    read -r total failures < <(sed -n 's/.* tests passed, \([0-9]*\) tests failed out of \([0-9]*\)$/\2 \1/p' "$log" | tail -n 1)
    rm -f "$log"
    passed=$((passed + total - failures))
    failed=$((failed + failures))
}

# Runs a script that ends with a line "NAME: N passed, N failed" and adds its counts; a script
# that ends without one counts as one failure.
run_counted() {
    local log counts
    log=$(mktemp)
    "$@" 2>&1 | tee "$log" || true
    counts=$(sed -n 's/^[a-z_]*: \([0-9]*\) passed, \([0-9]*\) failed$/\1 \2/p' "$log" | tail -n 1)
    rm -f "$log"
    if [[ -z $counts ]]; then
        echo "$1 ended without its counts: one failure" >&2
        failed=$((failed + 1))
        return
    fi
    passed=$((passed + ${counts% *}))
    failed=$((failed + ${counts#* }))
}

# build DIR CMAKE_OPTION... : configures and builds everything in DIR.
build() {
    cmake -S . -B "$1" -DCMAKE_BUILD_TYPE=Release "${@:2}"
    cmake --build "$1" -j2
}

echo "== Native build and tests"
build build
run_suite build -j2

# The native launcher also serves the cross builds' runs: qemu makes the host's system calls.
kernel_launcher=$PWD/build/bin/old_kernel_launcher
# The package tool is the workstation's: the cross builds' parity tests run the native one.
host_package_tool=$PWD/build/bin/package_tool
for version in 3.0 3.4; do
    echo "== End-to-end tests as on Linux $version"
    UPGRADE_SANDBOX_KERNEL=$version UPGRADE_SANDBOX_KERNEL_LAUNCHER=$kernel_launcher run_suite build -j2 -L end_to_end
done

echo "== End-to-end tests on the busybox userland"
UPGRADE_SANDBOX_BUSYBOX=1 run_suite build -j2 -L end_to_end

echo "== OpenSSL 1.1.1 build and tests"
build build-openssl-1.1 -DUPGRADE_OPENSSL_SYSROOT="$cache_dir/openssl-1.1-sysroot"
run_suite build-openssl-1.1 -j2

# cross_suites NAME TOOLCHAIN DESCRIPTION: the whole suite for one ARM userland under qemu, then
# the end-to-end tests on a fully static binary for it, as on a camera's Linux 3.0.8: qemu tells
# the binary that release, then qemu runs under the host filter for 3.0 as well.
cross_suites() {
    echo "== $1 ($3) build and tests under qemu"
    build "build-$1" -DCMAKE_TOOLCHAIN_FILE="$2" -DUPGRADE_HOST_PACKAGE_TOOL="$host_package_tool"
    run_suite "build-$1" -j2
    echo "== $1, fully static: end-to-end tests under qemu"
    cmake -S . -B "build-$1-static" -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$2" -DUPGRADE_FULLY_STATIC=ON \
        -DUPGRADE_HOST_PACKAGE_TOOL="$host_package_tool"
    cmake --build "build-$1-static" -j2 --target end_to_end_tests judge_parity_tests
    QEMU_UNAME=3.0.8 run_suite "build-$1-static" -j2 -L end_to_end
    echo "== $1, fully static: end-to-end tests under qemu under the host filter for Linux 3.0"
    QEMU_UNAME=3.0.8 UPGRADE_SANDBOX_KERNEL=3.0 UPGRADE_SANDBOX_KERNEL_LAUNCHER="$kernel_launcher" \
        run_suite "build-$1-static" -j2 -L end_to_end
}
cross_suites arm cmake/arm-linux-gnueabihf.cmake "armhf: ARMv7, hard-float"
cross_suites armel cmake/arm-linux-gnueabi.cmake "ARMv5TE, soft-float, on an arm926"

echo "== The static ARM binaries on a real ARM Linux (qemu-system-arm, 128 MiB of RAM)"
run_counted scripts/arm_vm_test.sh build-arm-static build-armel-static

echo "== AddressSanitizer and UndefinedBehaviorSanitizer build and tests"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPGRADE_SANITIZE=address,undefined \
    -DUPGRADE_STATIC_CXX_RUNTIME=OFF
cmake --build build-asan -j2
run_suite build-asan -j2

echo "== Fuzzing, ${fuzz_seconds} s a target"
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPGRADE_FUZZ=ON \
    -DUPGRADE_SANITIZE=address,undefined -DUPGRADE_STATIC_CXX_RUNTIME=OFF -DUPGRADE_BUILD_TESTS=OFF \
    -DUPGRADE_BUILD_HOST_TOOLS=OFF -DUPGRADE_FUZZ_SECONDS="$fuzz_seconds"
cmake --build build-fuzz -j2
run_suite build-fuzz

echo
echo "total: $passed passed, $failed failed"
[[ $failed == 0 ]]
