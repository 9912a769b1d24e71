#!/bin/busybox sh
# The power cut at POINT: what nandsim holds goes onto the NAND's disks (the flash keeps it),
# the cut is marked at the start of the "out" disk, and the VM is switched off at once (sysrq
# o): nothing else is synced, the page cache and the RAM root are lost, and what had reached the
# virtio disks stays.
#   cut_now.sh POINT
. /usr/lib/camsim-kernel/common.sh
while read -r device type options name size; do
    [ -e "/run/disks/${device#/dev/}" ] && dump_nand "$device" "/run/disks/${device#/dev/}"
done < /run/mtd-partitions
printf 'CAMSIM-CUT %s\n' "$1" | dd of=/run/disks/out conv=notrunc,fsync 2> /dev/null
echo o > /proc/sysrq-trigger
sleep 10
