#!/bin/bash
# A full upgrade of an eMMC camera with fwupgrade from a package of about 300 MiB, next to dd
# of the same images onto the same device files, in the same run: wall times and their ratio.
# Usage: full_upgrade_run.sh BUILD_DIR [WORK_DIR]
set -euo pipefail
build=$(realpath "$1")
work=${2:-${TMPDIR:-/tmp}/full-upgrade-bench}
camsim=$build/bin/camsim
source "$(dirname "$0")/../sim/firmware_images.sh"

rm -rf "$work" && mkdir -p "$work/images"
d=$work/images
emmc_firmware "$d"
# Larger images where a camera has large partitions: the kernel, the root filesystem, the page
# cache.
head -c $((48 << 20)) /dev/urandom >"$d/uImage"
make_tree "$d/rootfs" etc/sysassert_enable= etc/watchdog_enable=
head -c $((100 << 20)) /dev/urandom >"$d/rootfs/payload"
ext4_image "$d/rootfs" platform 160 "$d/rootfs.img"
head -c $((60 << 20)) /dev/urandom >"$d/pcache.img"
package "$build/bin/fwpack" "$work/fw.bin" "$d" "${EMMC_IMAGES[@]}" >/dev/null
echo "package: $(($(stat -c %s "$work/fw.bin") >> 20)) MiB"

camera=$work/camera
"$camsim" init "$camera"
truncate -s 176M "$camera/dev/mmcblk0p6"
truncate -s 64M "$camera/dev/mmcblk0p7" "$camera/dev/mmcblk0p12"
# The partition table says so too: fwupgrade refuses an image larger than its partition.
awk '$1 == "platform" { $3 = 176 } $1 == "uImage" || $1 == "pcache" { $3 = 64 } { print }' \
    "$camera/etc/parttab" >"$camera/etc/parttab.new" && mv "$camera/etc/parttab.new" "$camera/etc/parttab"
cp "$work/fw.bin" "$camera/tmp/fw.bin"
mkdir -p "$camera/tmp/images"
for image in "${EMMC_IMAGES[@]}"; do cp "$d/$image" "$camera/tmp/images/"; done

# The same images the same way onto the same devices: dd only.
cat >"$camera/tmp/dd-all.sh" <<'SCRIPT'
set -e
i=/tmp/images
dd if=$i/rootfs.img of=/dev/mmcblk0p6 bs=1M 2>/dev/null
dd if=$i/bootloader.bin of=/dev/mmcblk0boot0 obs=512 seek=1 2>/dev/null || true
dd if=$i/uImage of=/dev/mmcblk0p7 bs=1M 2>/dev/null
dd if=$i/devicem4.bin of=/dev/mmcblk0boot1 bs=1M 2>/dev/null || true
dd if=$i/rom.bin of=/dev/mmcblk0p8 bs=1M 2>/dev/null
dd if=$i/opt.img of=/dev/mmcblk0p10 bs=1M 2>/dev/null
dd if=$i/pcache.img of=/dev/mmcblk0p12 bs=1M 2>/dev/null
dd if=$i/rw.img of=/dev/mmcblk0p13 bs=1M 2>/dev/null
SCRIPT

elapsed() {
    local start
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
    awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.3f", b - a }'
}
sync
fwupgrade=$(elapsed "$camsim" run "$camera" --timeout 600 -- "$build/bin/fwupgrade" /tmp/fw.bin)
sync
dd_all=$(elapsed "$camsim" run "$camera" -- sh /tmp/dd-all.sh)
awk -v u="$fwupgrade" -v d="$dd_all" \
    'BEGIN { printf "fwupgrade %.2f s, dd of the same images %.2f s, ratio %.2f\n", u, d, u / d }'
