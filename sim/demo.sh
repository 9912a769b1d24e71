#!/bin/bash
# The camera tools on simulated cameras, in about a minute: pixremap converts a factory defect
# list and a second run leaves it alone; adjtool backs up and stores adjustment data; then
# flashrescue and fwupgrade (demo_flash.sh), the last upgrade on the real kernel.
# Usage: demo.sh BUILD_DIR ROOT [ARM_BUILD_DIR]
set -euo pipefail
build=$1
root=$2
arm=${3:-}
camsim=$build/bin/camsim
source "$(dirname "$0")/demo_blocks.sh"

table_bytes() { dd if="$root/dev/mmcblk0p1" bs=512 skip=10448 count=2051 status=none | sha256sum | cut -c1-16; }

# The kernel engine's upgrade runs in the background (make demo starts it while it builds the
# rest) and is shown last.
if [ -n "$arm" ] && [ -z "${DEMO_KERNEL_STARTED:-}" ]; then
    "$(dirname "$0")/demo_kernel.sh" start "$build" "$arm" "$root-kernel"
fi

rm -rf "$root"
section "1. A camera whose adjustment data holds a factory defect list (3000 pixels)"
"$camsim" init "$root"
"$camsim" seed-defects "$root" 20261208 3000 | camera_block "camsim seed-defects"

section "2. pixremap, first run: the defect list becomes the MV4 table in adj_dpc2"
"$camsim" run "$root" -- "$build/bin/pixremap" >"$root/tmp/pixremap-1.txt"
grep -v '\] y=[0-9]*$' "$root/tmp/pixremap-1.txt" | camera_block "pixremap (its console; the \"y=\" row lines left out)"
note "$(grep -c '\] y=[0-9]*$' "$root/tmp/pixremap-1.txt") \"y=\" row lines left out; all of them: $root/tmp/pixremap-1.txt"
first=$(table_bytes)

section "3. pixremap, second run: the table is converted already"
camera_run "pixremap" "$camsim" run "$root" -- "$build/bin/pixremap"
second=$(table_bytes)
if [ "$first" = "$second" ]; then
    note "adj_dpc2's main copy is unchanged by the second run (sha256 $first...)"
else
    note "adj_dpc2's main copy CHANGED by the second run" >&2
    exit 1
fi

section "4. adjtool: adj_dpc backed up to the card, items shown and stored"
camera_run "adjtool backup adj_dpc" "$camsim" run "$root" -- "$build/bin/adjtool" backup adj_dpc
note "on the card: $(cd "$root/sdcard" && ls)"
camera_run "adjtool show DPC_DMF_NUM" "$camsim" run "$root" -- "$build/bin/adjtool" show DPC_DMF_NUM
camera_run "adjtool store TILT_INFO1 4 0x1234" "$camsim" run "$root" -- "$build/bin/adjtool" store TILT_INFO1 4 0x1234
echo "43 41 4d 2d 30 30 30 31" | "$camsim" run "$root" -- "$build/bin/adjtool" store PRODUCT_NUMBER 16 >/dev/null
camera_run "adjtool show-string PRODUCT_NUMBER" "$camsim" run "$root" -- "$build/bin/adjtool" show-string PRODUCT_NUMBER
log_block "the adjustment log, /opt/share/dfms/dfms.log" "$root/opt/share/dfms/dfms.log"

section "5. The camera afterwards (camsim status)"
"$camsim" status "$root" | camera_block "camsim status $root"

"$(dirname "$0")/demo_flash.sh" "$build" "$root-flash"

if [ -n "$arm" ]; then
    "$(dirname "$0")/demo_kernel.sh" show "$root-kernel"
fi

section "What was shown, and what it left"
cat <<EOF
- pixremap converted a factory defect list of 3000 pixels into the MV4 table and saved it; a
  second run found the table converted and left it as it was.
- adjtool backed adj_dpc up to the card and showed and stored adjustment items.
- flashrescue recovered an eMMC camera from a package built with fwpack and showed the
  no-firmware picture for a package that is not on the card.
- fwupgrade printed its plan and upgraded a whole eMMC camera and a whole NAND camera, and
  refused a package that would have left a camera unable to boot.
- the ARM fwupgrade upgraded a whole NAND camera on Debian's kernel under qemu-system-arm, with
  nandsim, real UBI and Debian's flash tools.

Left for a closer look (camsim status ROOT, camsim screen ROOT FILE.png):
  $root                 the pixremap and adjtool camera
  $root/opt/share/dfms/dfms.log
  $root/sdcard/adj_adj_dpc.bin
  $root/tmp/pixremap-1.txt
  $root-flash/recovery-camera, emmc-camera, nand-camera, refused-camera
  $root-kernel/camera         the NAND camera upgraded on the kernel engine
  $root-flash/no-firmware.png   the picture on the display
  $root-flash/*.log             each camera run's whole console
  $root-flash/*.bin             the packages fwpack built
EOF
