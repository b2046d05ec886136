#!/usr/bin/env bash
# The main job: builds the device tool, makes a sample package with the package tool and the build's key,
# runs the tool on it in the sandbox as the upgrade chain would, and shows what happened.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ $(id -u) != 0 ]]; then
    echo "demo.sh: run as root; the sandbox needs private mount and PID namespaces" >&2
    exit 1
fi
scripts/install_deps.sh native
echo "== Building"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >build-demo-configure.log 2>&1 || { cat build-demo-configure.log; exit 1; }
rm -f build-demo-configure.log
cmake --build build -j2 --target upgrade_tool package_tool | tail -n 1
key_file=$(sed -n 's/^PACKAGE_KEY_FILE:FILEPATH=//p' build/CMakeCache.txt)

work=$(mktemp -d /tmp/upgrade-demo-XXXXXX)
trap 'rm -rf "$work"' EXIT
scripts/make_sample_package.sh "$work/ramdisk" "$key_file" build/bin/package_tool
echo
echo "== Package as the upgrade chain leaves it in /mnt/ramdisk"
(cd "$work/ramdisk" && find setup flash.bin -type f -printf '%-32p %9s bytes  %m\n' | sort)

echo
echo "== Running upgrade_tool in the sandbox"
set +e
scripts/sandbox_run.sh --ramdisk "$work/ramdisk" --out "$work/after" \
    --after 'echo "(RAM disk now mounted with: $(findmnt -n -o OPTIONS /mnt/ramdisk))"' \
    -- build/bin/upgrade_tool
status=$?
set -e
echo "upgrade_tool exit status: $status"

echo
echo "== Files afterwards"
cd "$work"
while read -r digest member; do
    if [[ $(sha256sum <"after/$member" | cut -d' ' -f1) == "$digest" ]]; then
        printf '%-32s decrypted, %s bytes, mode %s\n' "$member" "$(stat -c %s "after/$member")" "$(stat -c %a "after/$member")"
    else
        printf '%-32s NOT DECRYPTED\n' "$member"
    fi
done <ramdisk/.plain-digests
for member in setup/release-list setup/manifest.mf setup/sign.sf setup/install/README; do
    if cmp -s "ramdisk/$member" "after/$member"; then
        printf '%-32s plain member, unchanged\n' "$member"
    else
        printf '%-32s CHANGED\n' "$member"
    fi
done
exit "$status"
