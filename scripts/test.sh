#!/usr/bin/env bash
# Every test: installs what is missing, then builds and runs the whole suite natively and for
# 32-bit ARM (under qemu-arm).
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ $(id -u) != 0 ]]; then
    echo "test.sh: run as root; the sandboxed tests need private mount and PID namespaces" >&2
    exit 1
fi
scripts/install_deps.sh native arm

echo "== Native build and tests"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j2
ctest --test-dir build --output-on-failure -j2

echo "== armhf build and tests (qemu-arm)"
cmake -S . -B build-arm -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
cmake --build build-arm -j2
ctest --test-dir build-arm --output-on-failure -j2
