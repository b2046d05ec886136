#!/usr/bin/env bash
# Benchmark: `package_tool encrypt` and `decrypt` of a package with a large flash image, into
# --output and --in-place (the new package built beside the old one and swapped in; each run on a
# fresh copy, made outside the timing, as for every method), against `openssl enc -aes-256-cbc` (-d) on the same image,
# on the same file system (a private tmpfs, or BENCH_DIR). A warm-up round, then RUNS runs of
# each, the order rotating; medians and min-max of the wall time, the ratio to openssl and to
# --output, and the peak resident set (VmHWM) of each command. Checks once that the tool's flash
# image is byte for byte openssl's followed by the trailer, and that its decryption gives the
# image back. Last, one in-place run under strace: how long the tree is new and the image old,
# between the two swaps (strace's own cost included).
# Usage: bench/package_tool_benchmark.sh [RUNS] [SIZE_MIB] [PACKAGE_TOOL]
#        (default: 5 1024 build/bin/package_tool; BENCH_DIR=DIR runs on DIR's file system instead)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5} size=${2:-1024} tool=${3:-build/bin/package_tool}
tool=$(realpath "$tool")

if [[ -z ${BENCH_DIR:-} && -z ${BENCH_IN_NAMESPACE:-} ]]; then
    if [[ $(id -u) != 0 ]]; then
        echo "package_tool_benchmark.sh: run as root for a private tmpfs, or give BENCH_DIR" >&2
        exit 1
    fi
    exec env BENCH_IN_NAMESPACE=1 unshare -m "$0" "$runs" "$size" "$tool"
fi
work=${BENCH_DIR:-}
if [[ -n ${BENCH_IN_NAMESPACE:-} ]]; then
    work=$(mktemp -d /tmp/package-tool-bench-XXXXXX)
    mount --make-rprivate /
    mount -t tmpfs -o size=$((5 * size + 512))M bench "$work"
fi
work=$(mktemp -d "$work/run-XXXXXX")
trap 'rm -rf "$work"' EXIT

mkdir -p build/bench
[[ build/bench/measure -nt bench/measure.cpp ]] || g++ -O2 -std=c++17 -o build/bench/measure bench/measure.cpp
measure=$PWD/build/bench/measure
key_file=$(sed -n 's/^PACKAGE_KEY_FILE:FILEPATH=//p' build/CMakeCache.txt)
read -r key iv < <(grep -v '^#' "$key_file" | head -n 1)
trailer=5452414c4c455238

# The plain package, and the same package encrypted by openssl (no trailer), for decrypt.
mkdir -p "$work/plain/setup" "$work/encrypted/setup"
printf '#!/bin/sh\nexit 0\n' >"$work/plain/setup/check"
printf '#!/bin/sh\nexit 0\n' >"$work/plain/setup/patch"
chmod 755 "$work/plain/setup/check" "$work/plain/setup/patch"
head -c "${size}M" /dev/urandom >"$work/plain/flash.bin"
for script in check patch; do
    openssl enc -aes-256-cbc -K "$key" -iv "$iv" -in "$work/plain/setup/$script" -out "$work/encrypted/setup/$script"
    chmod 755 "$work/encrypted/setup/$script"
done
openssl enc -aes-256-cbc -K "$key" -iv "$iv" -in "$work/plain/flash.bin" -out "$work/encrypted/flash.bin"

# run_method METHOD: prints "seconds max_rss_kib"; leaves its output in $work/out (or, in place,
# in $work/in). Every method reads a fresh copy of its input, $work/in, made just before it, so
# that each meets the same page cache and the same memory to reclaim.
run_method() {
    rm -rf "$work/out" "$work/out.bin" "$work/in"
    case $1 in
    *_d | *decrypt*) cp -a "$work/encrypted" "$work/in" ;;
    *) cp -a "$work/plain" "$work/in" ;;
    esac
    sync -f "$work" 2>/dev/null || true
    local line
    case $1 in
    openssl_enc)
        line=$("$measure" -- openssl enc -aes-256-cbc -K "$key" -iv "$iv" -in "$work/in/flash.bin" -out "$work/out.bin") ;;
    package_tool_encrypt)
        line=$("$measure" -- "$tool" encrypt -q --key "$key_file" --trailer "$trailer" --output "$work/out" \
            "$work/in/setup" "$work/in/flash.bin") ;;
    openssl_enc_d)
        line=$("$measure" -- openssl enc -d -aes-256-cbc -K "$key" -iv "$iv" -in "$work/in/flash.bin" -out "$work/out.bin") ;;
    package_tool_decrypt)
        line=$("$measure" -- "$tool" decrypt -q --key "$key_file" --output "$work/out" \
            "$work/in/setup" "$work/in/flash.bin") ;;
    package_tool_encrypt_in_place)
        line=$("$measure" -- "$tool" encrypt -q --key "$key_file" --trailer "$trailer" --in-place \
            "$work/in/setup" "$work/in/flash.bin") ;;
    package_tool_decrypt_in_place)
        line=$("$measure" -- "$tool" decrypt -q --key "$key_file" --in-place \
            "$work/in/setup" "$work/in/flash.bin") ;;
    esac
    cut -d' ' -f1,2 <<<"$line"
}

# Byte for byte: openssl's ciphertext and the trailer; and back to the plain image.
run_method package_tool_encrypt >/dev/null
cmp <(cat "$work/encrypted/flash.bin"; printf '%s' "$trailer" | xxd -r -p) "$work/out/flash.bin" ||
    { echo "package_tool's flash image is not openssl's followed by the trailer" >&2; exit 1; }
run_method package_tool_decrypt >/dev/null
cmp "$work/plain/flash.bin" "$work/out/flash.bin" || { echo "decrypt did not give the image back" >&2; exit 1; }
run_method package_tool_encrypt_in_place >/dev/null
cmp <(cat "$work/encrypted/flash.bin"; printf '%s' "$trailer" | xxd -r -p) "$work/in/flash.bin" ||
    { echo "package_tool's in-place flash image is not openssl's followed by the trailer" >&2; exit 1; }

source bench/run_statistics.sh

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(openssl version)"
echo "file system: $(findmnt -n -o FSTYPE --target "$work"), image ${size} MiB, $runs runs; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '| direction | method | median s | min-max s | vs openssl | vs --output | peak RSS MiB |\n|---|---|---|---|---|---|---|\n'
for direction in encrypt decrypt; do
    if [[ $direction == encrypt ]]; then
        methods=(openssl_enc package_tool_encrypt package_tool_encrypt_in_place)
    else
        methods=(openssl_enc_d package_tool_decrypt package_tool_decrypt_in_place)
    fi
    declare -A times=() rss=()
    for method in "${methods[@]}"; do run_method "$method" >/dev/null; done # warm-up
    for ((run = 0; run < runs; run++)); do
        for ((m = 0; m < ${#methods[@]}; m++)); do
            method=${methods[$(((m + run) % ${#methods[@]}))]}
            read -r seconds kib < <(run_method "$method")
            times[$method]+="$seconds "
            rss[$method]+="$kib "
        done
    done
    read -r openssl_median _ < <(summary "${times[${methods[0]}]}")
    read -r output_median _ < <(summary "${times[${methods[1]}]}")
    for method in "${methods[@]}"; do
        read -r median low high < <(summary "${times[$method]}")
        read -r rss_median _ < <(summary "${rss[$method]}")
        printf '| %s | %s | %.3f | %.3f-%.3f | %.2fx | %.2fx | %.0f |\n' "$direction" "$method" "$median" "$low" \
            "$high" "$(awk -v a="$median" -v b="$openssl_median" 'BEGIN {print a / b}')" \
            "$(awk -v a="$median" -v b="$output_median" 'BEGIN {print a / b}')" \
            "$(awk -v k="$rss_median" 'BEGIN {print k / 1024}')"
    done
    unset times rss
done
# The window between the two swaps: from the tree's exchange returning to the image's returning.
if command -v strace >/dev/null; then
    rm -rf "$work/in" && cp -a "$work/plain" "$work/in" && sync -f "$work" 2>/dev/null || true
    strace -ttt -T -e trace=renameat2,fsync -o "$work/swap.trace" "$tool" encrypt -q --key "$key_file" \
        --trailer "$trailer" --in-place "$work/in/setup" "$work/in/flash.bin"
    awk '/renameat2\(/ && / = 0 / { gsub(/[<>]/, "", $NF); ends[n++] = $1 + $NF }
         END { if (n >= 2) printf "window between the two swaps (under strace): %.0f us\n", (ends[1] - ends[0]) * 1e6 }' \
        "$work/swap.trace"
fi
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
