#!/usr/bin/env bash
# Runs a command, normally the device tool, in a throw-away copy of the camera's world: private
# mount and PID namespaces, tmpfs at /mnt and /mnt/ramdisk, fake init scripts over /etc/init.d
# and, on demand, /usr/bin/verify_pkg. Nothing the command kills, removes, stops or remounts
# reaches this machine. Exit status: the command's.
#
# Usage: sandbox_run.sh [options] [--] COMMAND [ARG...]
#   --help             print this text
#   --ramdisk DIR      copy the contents of DIR into /mnt/ramdisk first
#   --out DIR          copy /mnt/ramdisk out into DIR afterwards; DIR must not exist or be empty,
#                      so that no file of an earlier run is taken for this one's
#   --verify-pkg       /usr/bin/verify_pkg exists during the run
#   --verify-pkg-mode MODE  the same, with these permission bits (default 755)
#   --init-dir DIR     bind DIR over /etc/init.d (default: an empty directory)
#   --before LINE      shell line run inside the sandbox before the command
#   --after LINE       shell line run inside the sandbox after it ($status holds its status)
#   --stdin FILE       the command's standard input (default: inherited)
#   --drop-dac         run the command without the capabilities that bypass file permissions
#   --busybox          the device's userland is busybox: it is /bin/sh, and its killall, mount
#                      and rm come first on PATH (UPGRADE_SANDBOX_BUSYBOX=1 says the same)
#   --kernel VERSION   the command (not the --before and --after lines) runs as on Linux VERSION
#                      (3.0, 3.4, ...): under old_kernel_launcher, whose seccomp filter fails the
#                      system calls of newer kernels as VERSION did (UPGRADE_SANDBOX_KERNEL=VERSION
#                      says the same). The launcher is $UPGRADE_SANDBOX_KERNEL_LAUNCHER, by default
#                      the native build's, build/bin/old_kernel_launcher beside scripts/.
# The sandbox's own failures (a usage error, no root, an --out DIR not empty) end with 125.
set -euo pipefail

usage() { sed -n '2,/^set -euo/{/^#/s/^# \{0,1\}//p}' "$0"; }
if [[ ${1:-} == --help ]]; then
    usage
    exit 0
fi

if [[ ${1:-} != --inside ]]; then
    if [[ $(id -u) != 0 ]]; then
        echo "sandbox_run.sh: needs root (private mount and PID namespaces)" >&2
        exit 125
    fi
    exec unshare --mount --pid --fork --mount-proc --propagation private bash "$0" --inside "$@"
fi
shift

ramdisk_source="" out_dir="" verify_pkg=0 verify_pkg_mode=755 init_dir="" before="" after="" stdin_file="" drop_dac=0
busybox=${UPGRADE_SANDBOX_BUSYBOX:-0}
kernel=${UPGRADE_SANDBOX_KERNEL:-}
while [[ $# -gt 0 ]]; do
    case $1 in
    --ramdisk) ramdisk_source=$2; shift 2 ;;
    --out) out_dir=$2; shift 2 ;;
    --verify-pkg) verify_pkg=1; shift ;;
    --verify-pkg-mode) verify_pkg=1; verify_pkg_mode=$2; shift 2 ;;
    --init-dir) init_dir=$2; shift 2 ;;
    --before) before=$2; shift 2 ;;
    --after) after=$2; shift 2 ;;
    --stdin) stdin_file=$2; shift 2 ;;
    --drop-dac) drop_dac=1; shift ;;
    --busybox) busybox=1; shift ;;
    --kernel) kernel=$2; shift 2 ;;
    --help) usage; exit 0 ;;
    --) shift; break ;;
    -*) echo "sandbox_run.sh: unknown option $1" >&2; exit 125 ;;
    *) break ;;
    esac
done
[[ $# -gt 0 ]] || { echo "sandbox_run.sh: no command" >&2; exit 125; }
if [[ -n $out_dir && -e $out_dir && -n $(ls -A -- "$out_dir" 2>/dev/null || echo unreadable) ]]; then
    echo "sandbox_run.sh: --out $out_dir is not an empty directory; give a new one" >&2
    exit 125
fi
kernel_launcher=${UPGRADE_SANDBOX_KERNEL_LAUNCHER:-$(dirname "$0")/../build/bin/old_kernel_launcher}
if [[ -n $kernel && ! -x $kernel_launcher ]]; then
    echo "sandbox_run.sh: no old-kernel launcher at $kernel_launcher (build the native tests)" >&2
    exit 125
fi

mount -t tmpfs sandbox /mnt
mkdir -p /mnt/ramdisk /mnt/.sandbox/init.d /mnt/.sandbox/bin
mount -t tmpfs ramdisk /mnt/ramdisk
# The real init scripts must never run here.
mount --bind "${init_dir:-/mnt/.sandbox/init.d}" /etc/init.d
if [[ $verify_pkg == 1 ]]; then
    printf '#!/bin/sh\nexit 0\n' >/mnt/.sandbox/bin/verify_pkg
    chmod "$verify_pkg_mode" /mnt/.sandbox/bin/verify_pkg
    mount -t overlay sandbox-bin -o lowerdir=/mnt/.sandbox/bin:/usr/bin /usr/bin
fi
if [[ -n $ramdisk_source ]]; then
    cp -a "$ramdisk_source"/. /mnt/ramdisk/
fi

host_path=$PATH
if [[ $busybox == 1 ]]; then
    busybox_binary=$(command -v busybox) || { echo "sandbox_run.sh: busybox is not installed" >&2; exit 125; }
    mkdir -p /mnt/.sandbox/busybox
    for applet in killall mount rm sh; do
        ln -s "$busybox_binary" /mnt/.sandbox/busybox/$applet
    done
    mount --bind "$busybox_binary" /bin/sh
    export PATH=/mnt/.sandbox/busybox:$PATH
fi
# The test's own set-up, with the host's tools; it may replace /bin/sh in turn.
[[ -z $before ]] || PATH=$host_path bash -c "$before"

prefix=()
[[ -z $kernel ]] || prefix=("$kernel_launcher" "$kernel")
[[ $drop_dac == 0 ]] || prefix+=(setpriv --bounding-set=-dac_override,-dac_read_search --)
set +e
if [[ -n $stdin_file ]]; then
    "${prefix[@]}" "$@" <"$stdin_file"
else
    "${prefix[@]}" "$@"
fi
status=$?
set -e

[[ -z $after ]] || status=$status PATH=$host_path bash -c "$after"
if [[ -n $out_dir ]]; then
    mkdir -p "$out_dir"
    cp -a /mnt/ramdisk/. "$out_dir"/
fi
exit "$status"
