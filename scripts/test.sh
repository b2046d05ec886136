#!/usr/bin/env bash
# Every test: installs what is missing, then builds and runs
#   1. the whole suite natively (with valgrind's memcheck of the device tool),
#   2. the whole suite for 32-bit ARM, under qemu-arm,
#   3. the whole suite built with AddressSanitizer and UndefinedBehaviorSanitizer,
#   4. the libFuzzer targets for a bounded time (UPGRADE_FUZZ_SECONDS each, default 30).
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ $(id -u) != 0 ]]; then
    echo "test.sh: run as root; the sandboxed tests need private mount and PID namespaces" >&2
    exit 1
fi
scripts/install_deps.sh native arm fuzz
fuzz_seconds=${UPGRADE_FUZZ_SECONDS:-30}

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

echo "== Native build and tests"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j2
run_suite build -j2

echo "== armhf build and tests (qemu-arm)"
cmake -S . -B build-arm -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
cmake --build build-arm -j2
run_suite build-arm -j2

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
