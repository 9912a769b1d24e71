#!/bin/bash
# The recovery tool and the full upgrade on simulated cameras: a package built with fwpack,
# flashrescue writing its kernel, an error picture, fwupgrade's plan and a whole eMMC and a whole
# NAND camera upgraded, and a package refused. Usage: demo_flash.sh BUILD_DIR WORK_DIR
set -euo pipefail
build=$1
work=$2
camsim=$build/bin/camsim
fwpack=$build/bin/fwpack
source "$(dirname "$0")/firmware_images.sh"
source "$(dirname "$0")/demo_blocks.sh"

bytes_at() { dd if="$1" bs=1 skip="$2" count="$3" status=none | od -A d -c | head -2; }

rm -rf "$work" && mkdir -p "$work"
emmc_firmware "$work/emmc-images"
nand_firmware "$work/nand-images"

section "6. A firmware package with a new kernel, built with fwpack"
package "$fwpack" "$work/kernel.bin" "$work/emmc-images" uImage rootfs.img
"$fwpack" info "$work/kernel.bin" | camera_block "fwpack info kernel.bin"
"$fwpack" verify "$work/kernel.bin" --project K5PROJECT 2>/dev/null | camera_block "fwpack verify"

section "7. flashrescue kernel.bin: the recovery of an eMMC camera"
camera=$work/recovery-camera
"$camsim" init "$camera"
note "kernel partition before:"
bytes_at "$camera/dev/mmcblk0p7" 0 32
"$camsim" card "$camera" insert "$work/kernel.bin"
set +e
"$camsim" run "$camera" --timeout 120 -- "$build/bin/flashrescue" kernel.bin >"$work/recovery.log" 2>&1
status=$?
set -e
camera_block "flashrescue kernel.bin (console: $work/recovery.log)" "$work/recovery.log"
note "camsim run ended with status $status (125: the camera rebooted itself with reboot -f)"
note "kernel partition after:"
bytes_at "$camera/dev/mmcblk0p7" 0 32
"$camsim" status "$camera" | sed -n '/^Boot image information/,/^$/p' | camera_block "camsim status: img_info"
camera_block "the upgrade log, /upgrade.txt" "$camera/upgrade.txt"

section "8. flashrescue with a package that is not on the card: an error picture"
set +e
"$camsim" run "$camera" --timeout 120 -- "$build/bin/flashrescue" kernel-v3.bin >"$work/no-firmware.log" 2>&1
set -e
grep -v '^\[PROGRESS\]' "$work/no-firmware.log" | camera_block "flashrescue kernel-v3.bin"
"$camsim" screen "$camera" "$work/no-firmware.png"
note "The display shows $work/no-firmware.png"

section "9. fwupgrade: the plan, then a full upgrade of an eMMC camera"
package "$fwpack" "$work/emmc.bin" "$work/emmc-images" "${EMMC_IMAGES[@]}"
camera=$work/emmc-camera
"$camsim" init "$camera"
cp "$work/emmc.bin" "$camera/tmp/emmc.bin"
"$camsim" run "$camera" --timeout 300 -- "$build/bin/fwupgrade" /tmp/emmc.bin >"$work/emmc-upgrade.log" 2>&1
grep -E '^fwupgrade:|^  [a-z]' "$work/emmc-upgrade.log" |
    camera_block "fwupgrade /tmp/emmc.bin (its own lines; the whole console: $work/emmc-upgrade.log)"
"$camsim" status "$camera" | sed -n '/^Boot image information/,/^$/p' | camera_block "camsim status: img_info"
note "bootloader partition from block 1:"
bytes_at "$camera/dev/mmcblk0boot0" 512 32

section "10. fwupgrade: a full upgrade of a NAND camera"
package "$fwpack" "$work/nand.bin" "$work/nand-images" "${NAND_IMAGES[@]}"
camera=$work/nand-camera
"$camsim" init "$camera" --nand
cp "$work/nand.bin" "$camera/tmp/nand.bin"
"$camsim" run "$camera" --timeout 300 -- "$build/bin/fwupgrade" /tmp/nand.bin >"$work/nand-upgrade.log" 2>&1
grep -E '^fwupgrade:|^  [a-z]|^> ' "$work/nand-upgrade.log" |
    camera_block "fwupgrade /tmp/nand.bin (its own lines and the table's; all: $work/nand-upgrade.log)"
note "goldname.txt, carried across the format of the read-write partition: $(cat "$camera/.camsim/volumes/mtd7/goldname.txt")"

section "11. fwupgrade refuses a package with only a kernel and a root filesystem"
camera=$work/refused-camera
"$camsim" init "$camera"
cp "$work/kernel.bin" "$camera/tmp/kernel.bin"
set +e
"$camsim" run "$camera" --timeout 300 -- "$build/bin/fwupgrade" /tmp/kernel.bin >"$work/refused-upgrade.log" 2>&1
status=$?
set -e
grep -E '^fwupgrade:|^  [a-z]' "$work/refused-upgrade.log" | camera_block "fwupgrade /tmp/kernel.bin"
note "exit status $status; nothing was written"

