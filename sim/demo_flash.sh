#!/bin/bash
# The recovery tool and the full upgrade on simulated cameras: a package built with fwpack,
# flashrescue writing its kernel, an error picture, and fwupgrade upgrading a whole eMMC and a
# whole NAND camera. Usage: demo_flash.sh BUILD_DIR WORK_DIR
set -euo pipefail
build=$1
work=$2
camsim=$build/bin/camsim
fwpack=$build/bin/fwpack
source "$(dirname "$0")/firmware_images.sh"

section() { printf '\n==== %s ====\n' "$*"; }
bytes_at() { dd if="$1" bs=1 skip="$2" count="$3" status=none | od -A d -c | head -2; }

rm -rf "$work" && mkdir -p "$work"
emmc_firmware "$work/emmc-images"
nand_firmware "$work/nand-images"

section "A firmware package with a new kernel, built with fwpack"
package "$fwpack" "$work/kernel.bin" "$work/emmc-images" uImage rootfs.img
"$fwpack" info "$work/kernel.bin"
"$fwpack" verify "$work/kernel.bin" --project K5PROJECT 2>/dev/null

section "flashrescue kernel.bin: the recovery of an eMMC camera"
camera=$work/recovery-camera
"$camsim" init "$camera"
echo "kernel partition before:"
bytes_at "$camera/dev/mmcblk0p7" 0 32
"$camsim" card "$camera" insert "$work/kernel.bin"
set +e
"$camsim" run "$camera" --timeout 120 -- "$build/bin/flashrescue" kernel.bin 2>"$work/recovery.err"
status=$?
set -e
echo "camsim run ended with status $status (125: the camera rebooted itself with reboot -f)"
echo "kernel partition after:"
bytes_at "$camera/dev/mmcblk0p7" 0 32
"$camsim" status "$camera" | sed -n '/^Boot image information/,/^$/p'
echo "The upgrade log (/upgrade.txt):"
sed 's/^/  /' "$camera/upgrade.txt"

section "flashrescue with a package name that is not on the card: the error picture"
set +e
"$camsim" run "$camera" --timeout 120 -- "$build/bin/flashrescue" kernel-v3.bin 2>/dev/null
set -e
"$camsim" screen "$camera" "$work/no-firmware.png"
echo "The display shows $work/no-firmware.png"

section "fwupgrade: a full upgrade of an eMMC camera"
package "$fwpack" "$work/emmc.bin" "$work/emmc-images" "${EMMC_IMAGES[@]}"
camera=$work/emmc-camera
"$camsim" init "$camera"
cp "$work/emmc.bin" "$camera/tmp/emmc.bin"
"$camsim" run "$camera" --timeout 300 -- "$build/bin/fwupgrade" /tmp/emmc.bin 2>"$work/emmc-upgrade.err" |
    grep '^fwupgrade:'
"$camsim" status "$camera" | sed -n '/^Boot image information/,/^$/p'
echo "bootloader partition from block 1:"
bytes_at "$camera/dev/mmcblk0boot0" 512 32

section "fwupgrade: a full upgrade of a NAND camera"
package "$fwpack" "$work/nand.bin" "$work/nand-images" "${NAND_IMAGES[@]}"
camera=$work/nand-camera
"$camsim" init "$camera" --nand
cp "$work/nand.bin" "$camera/tmp/nand.bin"
"$camsim" run "$camera" --timeout 300 -- "$build/bin/fwupgrade" /tmp/nand.bin 2>"$work/nand-upgrade.err" |
    grep -E '^fwupgrade:|^> '
echo "The read-write partition now holds:"
ls -R "$camera/.camsim/volumes/mtd7" | sed 's/^/  /'
echo "goldname.txt, carried across its format: $(cat "$camera/.camsim/volumes/mtd7/goldname.txt")"
