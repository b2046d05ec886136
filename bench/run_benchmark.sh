#!/usr/bin/env bash
# Benchmark: a flash image decrypted in place by `upgrade_tool -d`, against `openssl enc -d`
# into a second file (what an engineer does by hand), and against the raw cipher over the same
# bytes already in memory (the limit). Images of 256 MiB and 1 GiB on a default tmpfs and on
# one mounted with huge=always; a warm-up round, then RUNS runs of each, alternating; medians
# and spread (min-max);
# peak RSS and how far the RAM disk's use rose during the run.
# Usage: bench/run_benchmark.sh [RUNS] [SIZE_MIB...]     (default: 5 256 1024)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
shift || true
sizes=("${@:-256}")
[[ $# -gt 0 ]] || sizes=(256 1024)
if [[ $(id -u) != 0 ]]; then
    echo "run_benchmark.sh: run as root; the device tool runs in the sandbox" >&2
    exit 1
fi
scripts/install_deps.sh native bench

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j2 --target upgrade_tool >/dev/null
mkdir -p build/bench
g++ -O2 -std=c++17 -o build/bench/measure bench/measure.cpp
g++ -O2 -std=c++17 -o build/bench/raw_cipher bench/raw_cipher.cpp -lcrypto

key_file=$(sed -n 's/^PACKAGE_KEY_FILE:FILEPATH=//p' build/CMakeCache.txt)
read -r key iv < <(grep -v '^#' "$key_file" | head -n 1)
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(openssl version)"
scripts/sandbox_run.sh -- bash bench/benchmark_inside.sh "$PWD/build/bin/upgrade_tool" \
    "$PWD/build/bench/measure" "$PWD/build/bench/raw_cipher" "$key" "$iv" "$runs" "${sizes[@]}"
