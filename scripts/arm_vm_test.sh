#!/usr/bin/env bash
# The device tool on a real 32-bit ARM Linux with a camera's memory: boots Debian's armmp kernel
# under qemu-system-arm (Cortex-A15, one CPU, 128 MiB of RAM) with an initramfs of busybox, the
# fully static device tool and its test helper, and runs there, as the camera's upgrade chain
# does, the scenarios of tests/arm_vm/guest_init.sh: each package comes on a virtio disk and is
# unpacked into a fresh tmpfs at /mnt/ramdisk. One boot per build, the boots side by side.
#
# Usage: scripts/arm_vm_test.sh [--only SCENARIO,...] [--signals all|kinds] [BUILD_DIR...]
#   BUILD_DIR    a configured, fully static ARM build (default: build-arm-static and
#                build-armel-static); its upgrade_tool and arm_vm_helper are built first
#   --only       run only these scenarios (names as in the result lines; signal:N for one signal)
#   --signals    the signal sweep: every terminating signal (the armhf build's default) or one
#                of each kind (the others' default)
# Everything of a run stays in build-arm-vm/ (UPGRADE_ARM_VM_DIR): the packages, each boot's
# initramfs and its console log, BUILD_NAME.console.log. Ends with "arm_vm: N passed, N failed";
# exit status 0 only when every scenario ran and passed. Parts: scripts/install_deps.sh armvm.
set -euo pipefail
cd "$(dirname "$0")/.."

only="" signals=""
while [[ $# -gt 0 ]]; do
    case $1 in
    --only) only=${2//,/ }; shift 2 ;;
    --signals) signals=$2; shift 2 ;;
    -*) echo "arm_vm_test.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
    esac
done
builds=("$@")
[[ ${#builds[@]} -gt 0 ]] || builds=(build-arm-static build-armel-static)
[[ -z $signals || $signals == all || $signals == kinds ]] || { echo "arm_vm_test.sh: --signals all or kinds" >&2; exit 2; }

cache_dir=${UPGRADE_CACHE_DIR:-/var/cache/upgrade_tool}
parts=$cache_dir/arm-vm
work=${UPGRADE_ARM_VM_DIR:-$PWD/build-arm-vm}
# Per boot, far above its usual time: a hung scenario must not hold the stage.
boot_limit_seconds=${UPGRADE_ARM_VM_BOOT_LIMIT:-480}

# What keeps the stage from booting fails it loudly: it never passes without having booted.
stop() {
    echo "arm_vm_test.sh: $1" >&2
    echo "arm_vm: 0 passed, 1 failed"
    exit 1
}
missing() { stop "$1 is missing: run scripts/install_deps.sh armvm"; }
command -v qemu-system-arm >/dev/null || missing "qemu-system-arm"
command -v cpio >/dev/null || missing "cpio"
kernel=$(ls "$parts"/boot/vmlinuz-*-armmp 2>/dev/null | sort -V | tail -n 1 || true)
[[ -n $kernel ]] || missing "the armmp kernel ($parts/boot/vmlinuz-*-armmp)"
modules_dir=$parts/lib/modules/${kernel##*/vmlinuz-}/kernel
for module in drivers/virtio/virtio_mmio.ko drivers/block/virtio_blk.ko; do
    [[ -f $modules_dir/$module ]] || missing "the kernel module $modules_dir/$module"
done
[[ -x $parts/bin/busybox ]] || missing "busybox for armhf ($parts/bin/busybox)"

# cache_value BUILD NAME: a setting of a configured build.
cache_value() {
    sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"
}

# Each build: its binaries built, its ARM flavour from its tool's ELF header, the same key for all.
names=()
for build in "${builds[@]}"; do
    [[ -f $build/CMakeCache.txt ]] || stop "$build is not a configured build"
    [[ $(cache_value "$build" UPGRADE_FULLY_STATIC) == ON ]] || stop "$build is not fully static (-DUPGRADE_FULLY_STATIC=ON)"
    [[ $(cache_value "$build" PACKAGE_KEY_FILE) == "$(cache_value "${builds[0]}" PACKAGE_KEY_FILE)" ]] ||
        stop "$build has another package key than ${builds[0]}"
    cmake --build "$build" -j2 --target upgrade_tool arm_vm_helper >/dev/null || stop "$build does not build"
    case $(readelf -h "$build/bin/upgrade_tool" | grep -E 'Machine|Flags' | tr -s ' \n' ' ') in
    *"Machine: ARM "*hard-float*) name=armhf ;;
    *"Machine: ARM "*soft-float*) name=armel ;;
    *) stop "$build does not build a 32-bit ARM device tool" ;;
    esac
    [[ " ${names[*]} " != *" $name "* ]] || stop "two $name builds: one boot per ARM flavour"
    names+=("$name")
done

rm -rf "$work"
mkdir -p "$work/packages"

# The packages, encrypted with `openssl enc` under the builds' key. The flash image carries the
# 8-byte trailer: the machine has no /usr/bin/verify_pkg.
key_file=$(cache_value "${builds[0]}" PACKAGE_KEY_FILE)
read -r key iv < <(cmake -DKEY_FILE="$key_file" -P tests/arm_vm/package_key.cmake 2>&1)
encrypt() { openssl enc -aes-256-cbc -K "$key" -iv "$iv" "${@:3}" -in "$1" -out "$2"; }

# start_package NAME FLASH_MIB: a plain setup tree with check and patch and the plain members,
# and a flash image of FLASH_MIB MiB of random bytes; the caller adds members to $(plain_tree
# NAME)/setup, then finish_package encrypts it.
plain_tree() { echo "$work/packages/$1.plain"; }
start_package() {
    local plain
    plain=$(plain_tree "$1")
    mkdir -p "$plain/setup/install"
    cat >"$plain/setup/check" <<'EOF'
#!/bin/sh
# The package's check, run by the hand-over: every file must hold what was packed.
cd /mnt/ramdisk || exit 2
grep MemAvailable /proc/meminfo >/tmp/hand_over_meminfo
if ! sha256sum -c -s setup/install/expected.sha256; then
    echo "check: files differ from what was packed"
    sha256sum -c setup/install/expected.sha256
    exit 3
fi
if pidof upgrade_tool >/dev/null; then
    echo "check: an upgrade_tool process outlived the decryption"
    exit 4
fi
echo "check: every file as packed"
EOF
    printf '#!/bin/sh\necho "patch: ran"\ntouch /tmp/patch_ran\n' >"$plain/setup/patch"
    chmod 755 "$plain/setup/check" "$plain/setup/patch"
    echo "camera-fw 9.9.9 (test package $1)" >"$plain/setup/release-list"
    echo "signature of $1" >"$plain/setup/sign.sf"
    echo "manifest of $1" >"$plain/setup/manifest.mf"
    head -c "$(($2 * 1024 * 1024))" /dev/urandom >"$plain/flash.bin"
}
# finish_package NAME [UNPADDED...]: encrypts every member but the plain ones, and the image
# (with its trailer); the UNPADDED members without padding, so that they fail the cipher. Sums
# of what each file must hold go into setup/install/expected.sha256, a plain member.
finish_package() {
    local plain out member
    plain=$(plain_tree "$1") out=$work/packages/$1
    (cd "$plain" && find setup flash.bin -type f ! -path 'setup/install/*' | sort | xargs sha256sum) \
        >"$plain/setup/install/expected.sha256"
    rm -rf "$out" && cp -a "$plain" "$out"
    for member in $(cd "$plain" && find setup -type f ! -path 'setup/install/*' ! -name release-list \
        ! -name sign.sf ! -name manifest.mf); do
        if [[ " ${*:2} " == *" $member "* ]]; then
            encrypt "$plain/$member" "$out/$member" -nopad
        else
            encrypt "$plain/$member" "$out/$member"
        fi
    done
    encrypt "$plain/flash.bin" "$out/flash.bin"
    printf 'TRAILER8' >>"$out/flash.bin"
    tar -cf "$work/packages/$1.tar" -C "$out" setup flash.bin
    rm -rf "$plain" "$out"
}

echo "== Packages"
start_package full 24
plain=$(plain_tree full)
mkdir -p "$plain/setup/lib" "$plain/setup/bin"
head -c $((4 * 1024 * 1024)) /dev/urandom >"$plain/setup/lib/app.bin"
cp "$plain/setup/lib/app.bin" "$plain/setup/install/app.bin.plain"
printf '#!/bin/sh\necho tool\n' >"$plain/setup/bin/tool.sh"
finish_package full

start_package failing 1
plain=$(plain_tree failing)
mkdir -p "$plain/setup/app"
head -c 65536 /dev/urandom >"$plain/setup/app/good.bin"
# Whole blocks whose padding cannot be right: the last byte decrypts to 0x41.
head -c 4096 /dev/zero | tr '\0' 'A' >"$plain/setup/app/broken.bin"
finish_package failing setup/app/broken.bin

start_package sweep 4
finish_package sweep

start_package big 64
finish_package big
# Each on its own disk, named by its serial number.
packages=(full failing sweep big)
ls -l "$work"/packages/*.tar

# The scenarios of a boot, in order; the memory copy comes last, for it may exhaust the memory.
all_signals="$(seq 1 8) $(seq 10 16) $(seq 24 27) $(seq 29 64)"
# One of each kind: a plain termination, one that dumps core, a sent SIGBUS (the mapping fault
# guard's own signal), SIGPIPE (ignored during the run), glibc's reserved real-time signal, an
# ordinary real-time signal and the last one.
kinds_of_signals="15 3 7 13 32 40 64"
scenarios_for() {
    local signal_list=$1 list="" signal
    list="whole_run failing_member_stop_after_decryption failing_member_hand_over_refused"
    list+=" tracer_before_the_run tracer_during_the_walk member_cut_while_mapped"
    list+=" companion_under_sched_fifo frozen_companion tracer_with_the_companion_frozen"
    for signal in $signal_list; do
        list+=" signal:$signal"
    done
    list+=" memory memory_copy"
    if [[ -n $only ]]; then
        local wanted="" name
        for name in $list; do
            [[ " $only " == *" $name "* ]] && wanted+=" $name"
        done
        list=$wanted
    fi
    echo $list
}

# boot BUILD_DIR NAME: builds the boot's initramfs and runs it; the console log is NAME.console.log.
boot() {
    local build=$1 name=$2 root=$work/$2.initramfs signal_list
    case ${signals:-$([[ $name == armhf ]] && echo all || echo kinds)} in
    all) signal_list=$all_signals ;;
    kinds) signal_list=$kinds_of_signals ;;
    esac
    mkdir -p "$root"/{bin,lib/modules,dev,proc,sys,tmp,mnt/ramdisk,etc}
    cp "$parts/bin/busybox" "$build/bin/upgrade_tool" "$root/bin/"
    cp "$build/bin/arm_vm_helper" "$root/bin/vm_helper"
    cp "$modules_dir/drivers/virtio/virtio_mmio.ko" "$modules_dir/drivers/block/virtio_blk.ko" "$root/lib/modules/"
    cp tests/arm_vm/guest_init.sh "$root/init"
    chmod 755 "$root/init"
    cat >"$root/etc/arm_vm.conf" <<EOF
scenarios="$(scenarios_for "$signal_list")"
front_end=$(cache_value "$build" UPGRADE_FRONTEND_CGI)
package_updater=$(cache_value "$build" UPGRADE_PACKAGE_UPDATER)
event_daemon=$(cache_value "$build" UPGRADE_EVENT_DAEMON)
event_database=$(cache_value "$build" UPGRADE_EVENT_DATABASE_DIR)
services="$(cache_value "$build" UPGRADE_SERVICES | tr ';' ' ')"
disk_count=${#packages[@]}
cut_length=$((3 * 512 * 1024))
EOF
    (cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/$name.initramfs.gz"
    local disks=() package
    for package in "${packages[@]}"; do
        disks+=(-drive "file=$work/packages/$package.tar,format=raw,if=none,readonly=on,id=$package"
            -device "virtio-blk-device,drive=$package,serial=$package")
    done
    # The boot's time, and the processor time qemu took: on a quiet machine, about its time.
    local TIMEFORMAT="%0R s (qemu's processor time %0U s + %0S s)"
    {
        time timeout "$boot_limit_seconds" qemu-system-arm -M virt -cpu cortex-a15 -smp 1 -m 128 -nic none \
            -display none -monitor none -serial "file:$work/$name.console.log" -no-reboot \
            -kernel "$kernel" -initrd "$work/$name.initramfs.gz" \
            -append "console=ttyAMA0 panic=-1 quiet" "${disks[@]}" >"$work/$name.qemu.log" 2>&1 || true
    } 2>"$work/$name.time"
}

echo "== Booting $(basename "$kernel") for ${names[*]}"
for index in "${!builds[@]}"; do
    boot "${builds[$index]}" "${names[$index]}" &
done
wait

# Whether the OOM killer ended the copier of memory_copy (the kernel's own line, after the
# scenario began) in the console log LINES.
oom_killed_the_copy() {
    sed -n '/^@@ BEGIN memory_copy$/,$p' "$1" | grep 'Out of memory: Killed process [0-9]* (dd)' >/dev/null
}

# Results: every planned scenario must have reported. (The console's lines end in CR LF.)
passed=0 failed=0
for index in "${!builds[@]}"; do
    name=${names[$index]}
    log=$work/$name.console.log
    lines=$work/$name.lines
    tr -d '\r' <"$log" >"$lines"
    plan=$(sed -n 's/^scenarios="\(.*\)"$/\1/p' "$work/$name.initramfs/etc/arm_vm.conf")
    echo "== $name: $(sed -n 's/^@@ KERNEL //p' "$lines" | head -n 1)"
    echo "   boot and scenarios: $(cat "$work/$name.time"); console log: $log"
    sed -n 's/^@@ RESULT /   /p' "$lines"
    for scenario in $plan; do
        if grep -q "^@@ RESULT $scenario PASS" "$lines"; then
            passed=$((passed + 1))
        elif [[ $scenario == memory_copy ]] && oom_killed_the_copy "$lines"; then
            # The kernel could not report it: the RAM disk full, it panicked after the OOM kill.
            passed=$((passed + 1))
            echo "   memory_copy PASS: the OOM killer ended the copy;" \
                "$(grep -o 'Kernel panic - not syncing: .*' "$lines" | head -n 1 || echo "the kernel survived")"
        else
            failed=$((failed + 1))
            grep -q "^@@ RESULT $scenario " "$lines" || echo "   $scenario: no result (the boot ended early)"
        fi
    done
    sed -n 's/^@@ NOTE /   /p' "$lines"
    sed -n 's/^@@ \(SIGNAL .* missed.*\)/   \1/p' "$lines"
    sent=$(grep -c '^@@ SIGNAL ' "$lines" || true)
    [[ $sent == 0 ]] || echo "   signal sweep: $(grep -c '^@@ SIGNAL .* landed in the window' "$lines" || true) of" \
        "$sent signals landed in the window of the flash image's write"
    if ! grep -q '^@@ END' "$lines" && ! oom_killed_the_copy "$lines"; then
        echo "   the boot did not end its scenarios; its last lines:"
        tail -n 5 "$lines" | sed 's/^/   | /'
    fi
done
echo "arm_vm: $passed passed, $failed failed"
[[ $failed == 0 ]]
