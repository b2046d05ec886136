#!/usr/bin/env bash
# Every test: installs what is missing, builds, and runs the whole suite with CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ $(id -u) != 0 ]]; then
    echo "test.sh: run as root; the sandboxed tests need private mount and PID namespaces" >&2
    exit 1
fi
scripts/install_deps.sh native

echo "== Native build and tests"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j2
ctest --test-dir build --output-on-failure -j2
