#!/usr/bin/env bash
# The device tool under valgrind's memcheck, in the sandbox, on the sample package: no memory
# error and no leak, and everything decrypted.
# Usage: valgrind_device_run.sh UPGRADE_TOOL PACKAGE_TOOL KEY_FILE
set -euo pipefail
tool=$1 package_tool=$2 key_file=$3
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/upgrade-valgrind-XXXXXX)
trap 'rm -rf "$work"' EXIT

"$here/scripts/make_sample_package.sh" "$work/ramdisk" "$key_file" "$package_tool"
"$here/scripts/sandbox_run.sh" --ramdisk "$work/ramdisk" --out "$work/after" -- \
    valgrind --quiet --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect \
    --child-silent-after-fork=yes "$tool" -d
(cd "$work" && sed 's|  *| after/|' ramdisk/.plain-digests | sha256sum --quiet -c -)
echo "valgrind: no errors, all members decrypted"
