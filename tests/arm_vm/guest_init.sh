#!/bin/busybox sh
# The first process of the ARM virtual machine that scripts/arm_vm_test.sh boots. It runs the
# device tool as a camera's upgrade chain does, one scenario after another, each on a fresh RAM
# disk unpacked from a package disk, and reports on the console:
#   @@ BEGIN NAME                            a scenario starts
#   @@ RESULT NAME PASS|FAIL [what failed]   and how it ended
#   @@ NOTE TEXT                             a measured figure
#   @@ SIGNAL N ...                          when signal N came (landed in the window of the
#                                            image's write, or missed it) and what came of it
#   @@ END                                   all scenarios ran
# /etc/arm_vm.conf (written by the host) names the scenarios and the device's process names.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /tmp /mnt/ramdisk /etc/init.d
mount -t tmpfs -o size=24m tmpfs /tmp
. /etc/arm_vm.conf

tool=/bin/upgrade_tool
image=/mnt/ramdisk/flash.bin
setup=/mnt/ramdisk/setup
expected_sums=$setup/install/expected.sha256

echo "@@ KERNEL $(uname -r) $(uname -m): $(cat /proc/version)"

# The camera's services: each init script notes that it was stopped.
for service in $services; do
    printf '#!/bin/sh\necho "%s $1" >>/tmp/services.log\n' "$service" >/etc/init.d/$service
    chmod 755 /etc/init.d/$service
done
expected_services=$(for service in $services; do echo "$service stop"; done)

# The package disks, found by the serial number the host gave each.
insmod /lib/modules/virtio_mmio.ko && insmod /lib/modules/virtio_blk.ko
disks_seen() { set -- /sys/block/vd*; [ -e "$1" ] && echo $# || echo 0; }
waited=0
while [ "$(disks_seen)" -lt "$disk_count" ] && [ $waited -lt 100 ]; do
    sleep 0.1
    waited=$((waited + 1))
done
for block in /sys/block/vd*; do
    eval "disk_$(cat $block/serial)=/dev/${block##*/}"
done

mount -t cgroup2 cgroup2 /sys/fs/cgroup

now() { cut -d' ' -f1 /proc/uptime; }

# fresh_ramdisk PACKAGE SIZE: the RAM disk as the upgrade chain leaves it, before the remount:
# the package unpacked, an event database and the package file beside it.
fresh_ramdisk() {
    umount /mnt/ramdisk 2>/dev/null
    rm -f /tmp/services.log /tmp/patch_ran /tmp/hand_over_meminfo
    if ! mount -t tmpfs -o size=$2 tmpfs /mnt/ramdisk || ! eval "tar -xf \$disk_$1 -C /mnt/ramdisk"; then
        failed="the package $1 could not be unpacked into a fresh RAM disk"
        return 1
    fi
    mkdir /mnt/ramdisk/$event_database
    echo event >/mnt/ramdisk/$event_database/1
    echo package >/mnt/ramdisk/flash.pkg
}

# start_tool [LAUNCHER...] PROGRAM [ARG...]: in the background, as the upgrade chain starts it:
# with every signal at its default (the shell would have SIGINT and SIGQUIT ignored).
# A run that hangs is killed after run_limit seconds, so that the scenarios after it still run.
run_limit=90
start_tool() {
    vm_helper launch "$@" >/tmp/out 2>/tmp/err &
    tool_pid=$!
    (
        sleep $run_limit &
        trap 'kill $!; exit' TERM
        wait $!
        echo "@@ NOTE $scenario: the run was still going after $run_limit s and was killed"
        kill -9 $tool_pid
    ) &
    watchdog_pid=$!
}
finish_tool() {
    wait $tool_pid
    status=$?
    kill $watchdog_pid 2>/dev/null
    wait $watchdog_pid 2>/dev/null
}

sum_of() { sha256sum "$1" | cut -d' ' -f1; }
# Whether FILE (a path under /mnt/ramdisk) holds what was packed as its plain content.
holds_packed() {
    [ "$(sum_of "$1")" = "$(grep " ${1#/mnt/ramdisk/}\$" $expected_sums | cut -d' ' -f1)" ]
}
meminfo() { grep "^$1:" /proc/meminfo | tr -s ' ' | cut -d' ' -f2; }

# check_that WHAT COMMAND...: a fact the scenario needs; its failure is noted under WHAT.
check_that() {
    what=$1
    shift
    "$@" || failed="${failed:+$failed; }$what"
}
begin() {
    scenario=$1
    echo "@@ BEGIN $scenario"
    failed=""
    status=""
    rm -f /tmp/out /tmp/err /tmp/helper.log
    started=$(now)
}
report() {
    elapsed=$(awk "BEGIN { printf \"%.1f\", $(now) - $started }")
    if [ -z "$failed" ]; then
        echo "@@ RESULT $scenario PASS ($elapsed s)"
        return
    fi
    echo "@@ RESULT $scenario FAIL ($elapsed s): $failed"
    echo "-- status $status; the tool's standard output:"
    head -c 4000 /tmp/out
    echo "-- its standard error:"
    head -c 4000 /tmp/err
    [ -s /tmp/helper.log ] && { echo "-- the helper's lines:"; cat /tmp/helper.log; }
    echo "-- end of $scenario"
}

# The stand-ins of the processes that the device preparation kills.
start_stand_ins() {
    stand_in_pids=""
    for name in $front_end $package_updater $event_daemon; do
        vm_helper as-name $name &
        stand_in_pids="$stand_in_pids $!"
    done
}
stand_ins_alive() {
    set -- $stand_in_pids
    for name in $front_end $package_updater $event_daemon; do
        tries=0
        until [ "$(cat /proc/$1/comm 2>/dev/null)" = "$name" ]; do
            [ $tries -lt 50 ] || return 1
            sleep 0.1
            tries=$((tries + 1))
        done
        shift
    done
}
stand_ins_killed() {
    for pid in $stand_in_pids; do
        wait $pid
        [ $? = 137 ] || return 1
    done
}
# Ends the stand-ins of a scenario that does not look at them.
end_stand_ins() {
    for pid in $stand_in_pids; do
        kill -9 $pid 2>/dev/null
        wait $pid 2>/dev/null
    done
    stand_in_pids=""
}

# The pids of a process's children, one line, no trailing blank.
children_of() {
    # shellcheck disable=SC2046 # the words, joined by single blanks
    echo $(cat /proc/$1/task/$1/children 2>/dev/null)
}
no_tool_left() { ! pidof upgrade_tool >/dev/null; }
handed_over() { grep -q '^check: every file as packed' /tmp/out && [ -f /tmp/patch_ran ]; }
not_handed_over() { [ ! -f /tmp/patch_ran ] && ! grep -q '^check:' /tmp/out; }
printed() { grep -qF -- "$1" /tmp/out; }
printed_error() { grep -qF -- "$1" /tmp/err; }
nothing_printed() { [ ! -s /tmp/out ] && [ ! -s /tmp/err ]; }
no_refusal_printed() { ! grep -q '^No hand-over' /tmp/out; }
last_line_is() { [ "$(tail -n 1 /tmp/out)" = "$1" ]; }
is_size() { [ "$(stat -c %s "$1")" = "$2" ]; }
ramdisk_remounted() { grep -q '^tmpfs /mnt/ramdisk tmpfs .*size=2097152k' /proc/mounts; }
services_stopped() { [ "$(cat /tmp/services.log 2>/dev/null)" = "$expected_services" ]; }

scenario_whole_run() {
    fresh_ramdisk full 48m || return
    start_stand_ins
    check_that "the stand-ins run under the device's names before the run" stand_ins_alive
    start_tool $tool
    vm_helper wait-open $tool_pid $image
    companion=$(children_of $tool_pid)
    companion_name=$(cat /proc/${companion:-none}/comm 2>/dev/null)
    finish_tool
    check_that "status 0 (the scripts' status)" [ "$status" = 0 ]
    check_that "check saw every member and the flash image decrypted, the plain members unchanged; patch ran" \
        handed_over
    check_that "the stand-ins of $front_end, $package_updater and $event_daemon killed (SIGKILL)" stand_ins_killed
    check_that "the six services stopped in order" services_stopped
    check_that "the event database wiped" [ ! -e /mnt/ramdisk/$event_database ]
    check_that "the package file removed" [ ! -e /mnt/ramdisk/flash.pkg ]
    check_that "the RAM disk remounted with size=2G" ramdisk_remounted
    check_that "a companion beside the tool while it decrypted the flash image (its children: ${companion:-none})" \
        [ "$companion_name" = upgrade_tool ]
    check_that "no upgrade_tool process left after the run" no_tool_left
}

scenario_failing_member_stop_after_decryption() {
    fresh_ramdisk failing 16m || return
    broken=$setup/app/broken.bin
    broken_sum=$(sum_of $broken)
    start_tool $tool -d
    finish_tool
    check_that "status 1" [ "$status" = 1 ]
    check_that "Decrypt fail $broken" printed "Decrypt fail $broken"
    check_that "the cipher library's bad decrypt line" printed_error "bad decrypt"
    check_that "no No hand-over line with -d" no_refusal_printed
    check_that "the failing member unchanged" [ "$(sum_of $broken)" = "$broken_sum" ]
    check_that "the good member decrypted" holds_packed $setup/app/good.bin
    check_that "the flash image decrypted" holds_packed $image
    check_that "no script run" not_handed_over
}

scenario_failing_member_hand_over_refused() {
    fresh_ramdisk failing 16m || return
    start_tool $tool
    finish_tool
    check_that "status 1" [ "$status" = 1 ]
    check_that "the hand-over refused, last" last_line_is "No hand-over: $setup/app/broken.bin did not decrypt"
    check_that "no script run" not_handed_over
}

scenario_tracer_before_the_run() {
    fresh_ramdisk full 48m || return
    image_sum=$(sum_of $image)
    start_tool /bin/vm_helper traced $tool
    finish_tool
    check_that "status 255" [ "$status" = 255 ]
    check_that "silently" nothing_printed
    check_that "nothing decrypted" [ "$(sum_of $image)" = "$image_sum" ]
    check_that "no script run" not_handed_over
}

scenario_tracer_during_the_walk() {
    fresh_ramdisk full 48m || return
    image_sum=$(sum_of $image)
    start_tool $tool
    vm_helper attach $tool_pid $setup/lib/app.bin >/tmp/helper.log 2>&1
    finish_tool
    check_that "the tracer attached during the walk" grep -q attached /tmp/helper.log
    check_that "status 137 (killed)" [ "$status" = 137 ]
    check_that "the run ended before the flash image" [ "$(sum_of $image)" = "$image_sum" ]
    check_that "no script run" not_handed_over
    check_that "no upgrade_tool process left" no_tool_left
}

scenario_member_cut_while_mapped() {
    fresh_ramdisk full 48m || return
    member=$setup/lib/app.bin
    cp $member /tmp/app.cipher
    start_tool $tool
    vm_helper cut $tool_pid $member $cut_length >/tmp/helper.log 2>&1
    finish_tool
    vm_helper compare $member $setup/install/app.bin.plain /tmp/app.cipher >/tmp/compare.log
    check_that "the member cut while being written" grep -q 'while being written' /tmp/helper.log
    check_that "File changed while being decrypted: $member" printed "File changed while being decrypted: $member"
    check_that "the member left as cut ($cut_length bytes)" is_size $member $cut_length
    check_that "the member partly written: plain, then its ciphertext ($(cat /tmp/compare.log))" \
        grep -q '^plain for [0-9]* bytes, then cipher' /tmp/compare.log
    check_that "the flash image still decrypted" holds_packed $image
    check_that "status 1, the hand-over refused" [ "$status" = 1 ]
    check_that "No hand-over: $member did not decrypt" printed "No hand-over: $member did not decrypt"
    check_that "no script run" not_handed_over
    rm -f /tmp/app.cipher
}

# With the 64 MiB image, the run lasts seconds past the moment that matters: a rule that the
# companion must be scheduled, or must move, within a time would fail it.
scenario_companion_under_sched_fifo() {
    fresh_ramdisk big 72m || return
    start_tool /bin/vm_helper fifo $tool
    finish_tool
    check_that "status 0 (the scripts' status)" [ "$status" = 0 ]
    check_that "check and patch ran on the decrypted package" handed_over
}

# Freezes the running tool's companion (its one child) with the cgroup freezer; frozen=yes once
# the kernel says the cgroup is frozen.
companion_cgroup=/sys/fs/cgroup/frozen_companion
freeze_companion() {
    companion=$(children_of $tool_pid)
    mkdir -p $companion_cgroup
    frozen=no
    if [ -n "$companion" ] && echo $companion >$companion_cgroup/cgroup.procs &&
        echo 1 >$companion_cgroup/cgroup.freeze; then
        tries=0
        while [ $tries -lt 50 ] && ! grep -q '^frozen 1' $companion_cgroup/cgroup.events; do
            sleep 0.1
            tries=$((tries + 1))
        done
        grep -q '^frozen 1' $companion_cgroup/cgroup.events && frozen=yes
    fi
}
thaw_companion() {
    echo 0 >$companion_cgroup/cgroup.freeze
    for pid in $(cat $companion_cgroup/cgroup.procs); do
        echo $pid >/sys/fs/cgroup/cgroup.procs
    done
    rmdir $companion_cgroup
}

scenario_frozen_companion() {
    fresh_ramdisk big 72m || return
    start_tool $tool
    vm_helper wait-open $tool_pid $image
    freeze_companion
    finish_tool
    thaw_companion
    check_that "the companion frozen while the tool decrypted the flash image" [ $frozen = yes ]
    check_that "status 0 (the scripts' status): root can freeze the companion, the run ends as usual" \
        [ "$status" = 0 ]
    check_that "check and patch ran on the decrypted package" handed_over
}

# The tool's own looks: with the companion frozen, a tracer that attaches while the flash image
# is written is seen by the tool, which finishes the image and ends itself.
scenario_tracer_with_the_companion_frozen() {
    fresh_ramdisk full 48m || return
    start_tool $tool
    vm_helper wait-open $tool_pid $image
    freeze_companion
    vm_helper attach $tool_pid $image >/tmp/helper.log 2>&1
    finish_tool
    thaw_companion
    check_that "the companion frozen while the tool decrypted the flash image" [ $frozen = yes ]
    check_that "the tracer attached while the tool had the flash image open" grep -q attached /tmp/helper.log
    check_that "status 137 (the tool ended itself)" [ "$status" = 137 ]
    check_that "the flash image finished first, whole" holds_packed $image
    check_that "no script run" not_handed_over
}

# A terminating signal sent while the flash image is being written: the file must come out
# whole, and the signal take its effect after it. SIGPIPE, which the run ignores, changes nothing.
scenario_signal() {
    signal=$1
    fresh_ramdisk sweep 16m || return
    image_sum=$(sum_of $image)
    start_tool $tool
    vm_helper signal $tool_pid $image $signal >/tmp/helper.log 2>&1
    finish_tool
    case $(sum_of $image) in
    "$(grep ' flash.bin$' $expected_sums | cut -d' ' -f1)") image_state=plain ;;
    "$image_sum") image_state=unchanged ;;
    *) image_state=mixed ;;
    esac
    echo "@@ SIGNAL $signal $(sed -n 's/^vm_helper: //p' /tmp/helper.log | tr '\n' ' '); status $status; image $image_state"
    if grep -q 'landed in the window' /tmp/helper.log; then
        check_that "the flash image whole (plain), the signal held until then" [ $image_state = plain ]
    else
        check_that "the flash image whole or unchanged" [ $image_state != mixed ]
    fi
    if [ "$signal" = 13 ]; then
        check_that "status 0 (SIGPIPE is ignored during the run)" [ "$status" = 0 ]
        check_that "check and patch ran" handed_over
    else
        check_that "status $((128 + signal)) (ended by the signal after the file)" [ "$status" = $((128 + signal)) ]
        check_that "no script run" not_handed_over
    fi
}

scenario_memory() {
    umount /mnt/ramdisk 2>/dev/null
    sync
    echo 3 >/proc/sys/vm/drop_caches
    empty_available=$(meminfo MemAvailable)
    fresh_ramdisk big 72m || return
    sync
    echo 3 >/proc/sys/vm/drop_caches
    before_available=$(meminfo MemAvailable)
    before_free=$(meminfo MemFree)
    start_tool $tool
    finish_tool
    at_hand_over=$(awk '{ print $2, $3 }' /tmp/hand_over_meminfo 2>/dev/null)
    echo 3 >/proc/sys/vm/drop_caches
    after_available=$(meminfo MemAvailable)
    after_free=$(meminfo MemFree)
    image_kib=$(($(stat -c %s $image) / 1024))
    echo "@@ NOTE memory: MemTotal $(meminfo MemTotal) kB; MemAvailable with an empty RAM disk" \
        "$empty_available kB; with the encrypted 64 MiB image in the RAM disk MemAvailable" \
        "$before_available kB, MemFree $before_free kB; at the hand-over MemAvailable $at_hand_over;" \
        "after the run MemAvailable $after_available kB, MemFree $after_free kB (plain image $image_kib kB)"
    check_that "status 0 (the scripts' status)" [ "$status" = 0 ]
    check_that "check saw the 64 MiB flash image decrypted in place; patch ran" handed_over
}

# Last in its boot: a second copy of the image beside the one in the RAM disk, as
# `openssl enc -d -in … -out …` would need. The copier offers itself to the OOM killer first.
# Its partial copy stays in the RAM disk, which no OOM kill frees: the kernel may then panic
# ("System is deadlocked on memory"), and the host judges the scenario by the OOM killer's line.
scenario_memory_copy() {
    # Alone, with the encrypted image: the same size.
    [ -f $image ] || fresh_ramdisk big 72m || return
    available=$(meminfo MemAvailable)
    image_kib=$(($(stat -c %s $image) / 1024))
    echo "@@ NOTE memory: a second copy of the $image_kib kB image in the RAM disk, with MemAvailable $available kB"
    sh -c 'echo 1000 >/proc/self/oom_score_adj; exec dd if=/mnt/ramdisk/flash.bin of=/mnt/ramdisk/flash.copy bs=64k' \
        2>/dev/null
    status=$?
    copied=$(($(stat -c %s /mnt/ramdisk/flash.copy) / 1024))
    rm -f /mnt/ramdisk/flash.copy
    echo "@@ NOTE memory: the copy ended with status $status after $copied kB; $(dmesg | grep -c 'Killed process .*(dd)')" \
        "OOM kills of dd; MemAvailable after removing it $(meminfo MemAvailable) kB"
    check_that "the copy did not fit (dd status $status)" [ "$status" != 0 ]
    check_that "the copy stopped short of the image ($copied kB)" [ "$copied" -lt "$image_kib" ]
}

for entry in $scenarios; do
    begin $entry
    case $entry in
    signal:*)
        scenario_signal ${entry#signal:}
        ;;
    *)
        scenario_$entry
        ;;
    esac
    end_stand_ins
    report
done
echo "@@ END"
umount /mnt/ramdisk 2>/dev/null
poweroff -f
