#!/bin/sh
# Loads the root's NAND into nandsim, which starts erased: each partition's disk copied onto its
# MTD device by erase blocks, and only the erase blocks that hold data (NAND_USED, from the host,
# which hands a simulated UBI device over as a real UBI image of the same files). The copy keeps
# every byte at its offset, as the root's file holds the flash: a bad block (nandsim's
# badblocks=) is written like any other (the MTD layer does not refuse it, and the hand-back
# reads it as 0xFF), where nandwrite would skip it and shift what follows.
. /usr/lib/camsim-kernel/common.sh
status=0
mtd_partitions > /run/mtd-partitions
while read -r device type options name size; do
    disk=/run/disks/${device#/dev/}
    [ -e "$disk" ] || continue
    used=$(echo " $NAND_USED " | sed -n "s/.* ${device#/dev/}=\([0-9]*\) .*/\1/p")
    [ "${used:-1}" = 0 ] && continue
    dd if="$disk" of="$device" bs=128k ${used:+count=$used} 2> /dev/null ||
        { echo "nand_load: cannot load $device" >&2; status=1; }
done < /run/mtd-partitions
exit $status
