#!/bin/bash
# The main job on a simulated camera: a camera whose "adj_dpc" partition holds a seeded defect
# list; pixremap converts it into the MV4 table and saves "adj_dpc2"; a second run must leave
# the table as it is. Usage: demo.sh BUILD_DIR ROOT
set -euo pipefail
build=$1
root=$2
camsim=$build/bin/camsim

section() { printf '\n==== %s ====\n' "$*"; }
table_bytes() { dd if="$root/dev/mmcblk0p1" bs=512 skip=10448 count=2051 status=none | sha256sum | cut -c1-16; }

rm -rf "$root"
section "A camera with a factory defect list"
"$camsim" init "$root"
"$camsim" seed-defects "$root" 20261208 3000

section "pixremap, first run (console, rows elided)"
"$camsim" run "$root" -- "$build/bin/pixremap" >"$root/tmp/pixremap-1.txt"
grep -v '\] y=[0-9]*$' "$root/tmp/pixremap-1.txt"
printf '(%d "y=" row lines left out)\n' "$(grep -c '\] y=[0-9]*$' "$root/tmp/pixremap-1.txt")"
first=$(table_bytes)

section "pixremap, second run: the table is converted already"
"$camsim" run "$root" -- "$build/bin/pixremap"
second=$(table_bytes)
if [ "$first" = "$second" ]; then
    echo "adj_dpc2 main copy unchanged by the second run (sha256 $first...)"
else
    echo "adj_dpc2 main copy CHANGED by the second run" >&2
    exit 1
fi

section "adjtool: back up adj_dpc to the card, show a few items"
"$camsim" run "$root" -- "$build/bin/adjtool" backup adj_dpc
ls -l "$root/sdcard"
"$camsim" run "$root" -- "$build/bin/adjtool" show DPC_DMF_NUM
"$camsim" run "$root" -- "$build/bin/adjtool" show DPC2_HEADER_NUM
"$camsim" run "$root" -- "$build/bin/adjtool" store TILT_INFO1 4 0x1234
echo "43 41 4d 2d 30 30 30 31" | "$camsim" run "$root" -- "$build/bin/adjtool" store PRODUCT_NUMBER 16 >/dev/null
"$camsim" run "$root" -- "$build/bin/adjtool" show-string PRODUCT_NUMBER

section "The adjustment log"
cat "$root/opt/share/dfms/dfms.log"

section "The camera afterwards"
"$camsim" status "$root"

"$(dirname "$0")/demo_flash.sh" "$build" "$root-flash"

section "What was shown"
cat <<EOF
- pixremap converted a factory defect list of 3000 pixels into the MV4 table and saved it; a
  second run found the table converted and left it as it was.
- adjtool backed adj_dpc up to the card and showed and stored adjustment items; then the
  adjustment log and the camera's state.
- flashrescue recovered an eMMC camera from a package built with fwpack (new kernel, img_info,
  cleared snapshot, reboot), then showed the no-firmware picture for a missing package
  ($root-flash/no-firmware.png).
- fwupgrade upgraded a whole eMMC camera and a whole NAND camera from one package each.
The cameras stay in $root and $root-flash for a closer look (build/default/bin/camsim status ROOT).
EOF
