#!/bin/bash
# The demo's last camera: a whole NAND camera upgraded by the ARM fwupgrade on Debian's kernel
# under qemu-system-arm (the kernel engine). "start" lays the camera out and upgrades it in the
# background, leaving the console and the exit status in WORK_DIR; "show" waits for them and
# shows them. make demo starts it as soon as the programs it needs are built: the VM keeps one
# core busy while the rest is built and the sandbox demos run.
# Usage: demo_kernel.sh start BUILD_DIR ARM_BUILD_DIR WORK_DIR | show WORK_DIR
set -euo pipefail
source "$(dirname "$0")/firmware_images.sh"
source "$(dirname "$0")/demo_blocks.sh"

if [ "$1" = start ]; then
    rm -rf "$4" && mkdir -p "$4"
    "$0" run "$2" "$3" "$4" >"$4/run.log" 2>&1 &
    exit 0
fi
if [ "$1" = run ]; then
    build=$2 arm=$3 work=$4
    nand_firmware "$work/images" kernel
    package "$build/bin/fwpack" "$work/nand-kernel.bin" "$work/images" "${NAND_IMAGES[@]}" >/dev/null
    "$build/bin/camsim" init "$work/camera" --nand
    "$build/bin/camsim" card "$work/camera" insert "$work/nand-kernel.bin"
    set +e
    "$build/bin/camsim" run "$work/camera" --kernel --timeout 300 -- "$arm/bin/fwupgrade" nand-kernel.bin \
        >"$work/kernel-upgrade.log" 2>&1
    echo $? >"$work/status"
    exit 0
fi

work=$2
for ((waited = 0; waited < 600; waited++)); do
    [ -f "$work/status" ] && break
    sleep 1
done
[ -f "$work/status" ] || { cat "$work/run.log" >&2; exit 1; }
section "12. fwupgrade on the real kernel: a full NAND upgrade (Debian's armmp kernel, nandsim, UBI)"
note "the same kind of camera root, booted on the kernel engine; the package's UBI images are real ones"
grep -E '^fwupgrade:|^  [a-z]|^> ' "$work/kernel-upgrade.log" |
    camera_block "fwupgrade nand-kernel.bin on the kernel (its own lines and the table's; all: $work/kernel-upgrade.log)"
note "exit status $(cat "$work/status"); goldname.txt read back from the real UBIFS volume: $(tail -c +2049 "$work/camera/dev/mtd7" | tar -xO ./goldname.txt 2>/dev/null)"
