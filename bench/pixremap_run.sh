#!/bin/bash
# A whole pixremap run on the demo camera (3000 seeded defects): wall time and peak resident
# memory, with the time spent writing the two 1 MiB copies of "adj_dpc2" shown beside it.
# Usage: pixremap_run.sh BUILD_DIR
set -euo pipefail
build=$1
camsim=$build/bin/camsim
work=$(mktemp -d /tmp/pixremap-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
root=$work/camera
runs=${RUNS:-5}

"$camsim" init "$root"
"$camsim" seed-defects "$root" 20261208 3000 >/dev/null

measure() { # label, command...
    local label=$1; shift
    local best=999999999 rss=0
    for _ in $(seq "$runs"); do
        local start end kib
        start=$(date +%s%N)
        /usr/bin/time -f '%M' -o "$work/time" "$@" >/dev/null 2>&1
        end=$(date +%s%N)
        kib=$(tail -n 1 "$work/time")
        [ $((end - start)) -lt "$best" ] && best=$((end - start))
        [ "$kib" -gt "$rss" ] && rss=$kib
    done
    printf '%-40s best of %d: %6.1f ms wall, peak RSS %6d KiB\n' "$label" "$runs" "$(awk -v n="$best" 'BEGIN { print n / 1e6 }')" "$rss"
}

# A fresh table each time: the first run of pixremap on the camera converts.
measure "pixremap, converting (3000 defects)" bash -c \
    "dd if=/dev/zero of='$root/dev/mem' bs=512 seek=$((0x85B1A000 / 512)) count=2051 conv=notrunc status=none &&
     '$camsim' run '$root' -- '$build/bin/pixremap'"
measure "pixremap, table already converted" "$camsim" run "$root" -- "$build/bin/pixremap"
measure "sandbox start alone (busybox true)" "$camsim" run "$root" -- true
measure "dd: two 1 MiB record writes, synced" "$camsim" run "$root" -- sh -c \
    'dd if=/dev/mmcblk0p1 of=/tmp/r bs=512 skip=10448 count=2050 2>/dev/null;
     dd if=/tmp/r of=/dev/mmcblk0p1 bs=512 seek=10448 conv=fsync 2>/dev/null;
     dd if=/tmp/r of=/dev/mmcblk0p5 bs=512 seek=10448 conv=fsync 2>/dev/null'
