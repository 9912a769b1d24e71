#!/bin/sh
# Loads the root's NAND into nandsim, which starts erased: each partition's disk page by page,
# erased pages left erased, and only the erase blocks that hold data (NAND_USED, from the host,
# which hands a simulated UBI device over as a real UBI image of the same files).
. /usr/lib/camsim-kernel/common.sh
status=0
mtd_partitions > /run/mtd-partitions
while read -r device type options name size; do
    disk=/run/disks/${device#/dev/}
    [ -e "$disk" ] || continue
    used=$(echo " $NAND_USED " | sed -n "s/.* ${device#/dev/}=\([0-9]*\) .*/\1/p")
    [ "${used:-1}" = 0 ] && continue
    # Through a pipe: given a block device as its input file, nandwrite takes its size from
    # fstat (0) and stops after the first page.
    dd if="$disk" bs=128k ${used:+count=$used} 2> /dev/null |
        /usr/lib/camsim-kernel/debian/nandwrite -q -p -k "$device" - ||
        { echo "nand_load: cannot load $device" >&2; status=1; }
done < /run/mtd-partitions
exit $status
