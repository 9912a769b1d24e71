#!/bin/sh
# Loads the root's NAND into nandsim, which starts erased, with only the erase blocks that hold
# data (NAND_USED, from the host). A partition's disk is the flash as the root's file holds it,
# copied by erase blocks at their own offsets: a bad block (nandsim's badblocks=) is written like
# any other (the MTD layer does not refuse it, and the hand-back reads it as 0xFF). A partition
# in NAND_IMAGES is a UBI image the host made of a simulated UBI device: written as the tools
# write one, its blocks in the partition's good blocks, bad ones skipped.
. /usr/lib/camsim-kernel/common.sh
status=0
mtd_partitions > /run/mtd-partitions
while read -r device type options name size; do
    disk=/run/disks/${device#/dev/}
    [ -e "$disk" ] || continue
    used=$(echo " $NAND_USED " | sed -n "s/.* ${device#/dev/}=\([0-9]*\) .*/\1/p")
    [ "${used:-1}" = 0 ] && continue
    case " $NAND_IMAGES " in
    *" ${device#/dev/} "*)
        # Through a pipe: given a block device as its input file, nandwrite takes its size from
        # fstat (0) and stops after the first page.
        dd if="$disk" bs=128k ${used:+count=$used} 2> /dev/null |
            /usr/lib/camsim-kernel/debian/nandwrite -q -p "$device" - ;;
    *) dd if="$disk" of="$device" bs=128k ${used:+count=$used} 2> /dev/null ;;
    esac || { echo "nand_load: cannot load $device" >&2; status=1; }
done < /run/mtd-partitions
exit $status
