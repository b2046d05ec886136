#!/usr/bin/env bash
# The benchmark loop; runs inside the sandbox, where /mnt and /mnt/ramdisk are private tmpfs.
set -euo pipefail
tool=$1 measure=$2 raw_cipher=$3 key=$4 iv=$5 runs=$6
shift 6
sizes=("$@")
source_dir=/mnt/.bench
mkdir -p "$source_dir"

for size in "${sizes[@]}"; do
    head -c "${size}M" /dev/zero | openssl enc -aes-256-cbc -K "$key" -iv "$iv" >"$source_dir/cipher-$size"
done

source "$(dirname "$0")/run_statistics.sh"

prepare_ramdisk() { # prepare_ramdisk OPTIONS: a fresh, empty RAM disk
    umount /mnt/ramdisk
    mount -t tmpfs -o "size=4G$1" ramdisk /mnt/ramdisk
}

run_method() { # run_method METHOD SIZE: prints "seconds rss_kib fs_peak_bytes"
    local method=$1 size=$2
    # The device tool shrinks the RAM disk to 2G; the copy that openssl writes needs more.
    mount -o remount,size=4G /mnt/ramdisk
    case $method in
    upgrade_tool)
        mkdir -p /mnt/ramdisk/setup
        cat "$source_dir/cipher-$size" >/mnt/ramdisk/flash.bin
        printf 'TRAILER8' >>/mnt/ramdisk/flash.bin
        "$measure" --fs /mnt/ramdisk -- "$tool" -d
        [[ $(stat -c %s /mnt/ramdisk/flash.bin) == $((size << 20)) ]] || { echo "wrong size" >&2; exit 1; }
        rm -rf /mnt/ramdisk/flash.bin /mnt/ramdisk/setup
        ;;
    openssl_enc)
        cat "$source_dir/cipher-$size" >/mnt/ramdisk/flash.enc
        "$measure" --fs /mnt/ramdisk -- openssl enc -d -aes-256-cbc -K "$key" -iv "$iv" \
            -in /mnt/ramdisk/flash.enc -out /mnt/ramdisk/flash.dec
        rm -f /mnt/ramdisk/flash.enc /mnt/ramdisk/flash.dec
        ;;
    raw_cipher)
        # Its own timing of the decryption, with the peak RSS that measure saw.
        local lines
        lines=$("$measure" -- "$raw_cipher" "$size")
        echo "$(sed -n 1p <<<"$lines") $(sed -n 2p <<<"$lines" | cut -d' ' -f2) 0"
        ;;
    esac
}

methods=(upgrade_tool openssl_enc raw_cipher)
printf '| tmpfs | image | method | median s | min-max s | vs openssl | peak RSS MiB | RAM disk peak +MiB |\n'
printf '|---|---|---|---|---|---|---|---|\n'
for kind in default huge; do
    options=""
    [[ $kind == default ]] || options=",huge=always"
    prepare_ramdisk "$options"
    for size in "${sizes[@]}"; do
        declare -A times=() rss=() fs=()
        for method in "${methods[@]}"; do # warm-up, not counted
            run_method "$method" "$size" >/dev/null
        done
        for ((run = 0; run < runs; run++)); do
            # Alternate the order, so that no method always runs first.
            for ((m = 0; m < ${#methods[@]}; m++)); do
                method=${methods[$(((m + run) % ${#methods[@]}))]}
                # Not in a process substitution: its clean-up must be over before the next run.
                run_method "$method" "$size" >"$source_dir/result"
                read -r seconds kib extra <"$source_dir/result"
                times[$method]+="$seconds "
                rss[$method]+="$kib "
                fs[$method]+="$extra "
            done
        done
        read -r openssl_median _ < <(summary "${times[openssl_enc]}")
        for method in "${methods[@]}"; do
            read -r median low high < <(summary "${times[$method]}")
            read -r rss_median _ < <(summary "${rss[$method]}")
            read -r fs_median _ < <(summary "${fs[$method]}")
            rss_text=$(awk -v k="$rss_median" 'BEGIN {printf "%.0f", k / 1024}')
            fs_text=$(awk -v b="$fs_median" 'BEGIN {printf "%.0f", b / 1048576}')
            [[ $method != raw_cipher ]] || fs_text="-"
            printf '| %s | %s MiB | %s | %.3f | %.3f-%.3f | %.2fx | %s | %s |\n' "$kind" "$size" "$method" \
                "$median" "$low" "$high" "$(awk -v a="$median" -v b="$openssl_median" 'BEGIN {print a / b}')" \
                "$rss_text" "$fs_text"
        done
        unset times rss fs
    done
done
