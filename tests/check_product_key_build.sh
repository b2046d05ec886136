#!/usr/bin/env bash
# A build configured with a product key is its owner's alone: the build directory 0700 and the
# generated key tables 0600, since both the tables and the binaries beside them give the key
# away. A development-key build keeps the modes the umask gives.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
umask 022

# configure NAME KEY_FILE EXPECTED_DIRECTORY_MODE EXPECTED_TABLES_MODE
configure() {
    local build=$work/$1
    cmake -S "$source_dir" -B "$build" -DPACKAGE_KEY_FILE="$2" -DUPGRADE_BUILD_TESTS=OFF \
        -DUPGRADE_BUILD_HOST_TOOLS=OFF >"$work/$1.log" 2>&1 || { cat "$work/$1.log" >&2; failures=$((failures + 1)); return; }
    local directory_mode tables_mode
    directory_mode=$(stat -c %a "$build")
    tables_mode=$(stat -c %a "$build/generated/package_key_tables.inc")
    if [[ $directory_mode != "$3" || $tables_mode != "$4" ]]; then
        echo "FAIL: $1: build directory $directory_mode, tables $tables_mode; expected $3 and $4" >&2
        failures=$((failures + 1))
    fi
}

configure product_key "$source_dir/tests/key_files/openssl_p_output.key" 700 600
configure development_key "$source_dir/keys/development.key" 755 644
((failures == 0)) || exit 1
echo "product key build: closed to others"
