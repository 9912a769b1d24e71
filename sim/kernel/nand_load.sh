#!/bin/sh
# Loads the root's NAND into nandsim: a raw partition page by page (erased pages stay
# erased), a partition that holds a simulated UBI device as a real UBI device with one volume
# holding the same files.
. /usr/lib/camsim-kernel/common.sh
status=0
mtd_partitions > /run/mtd-partitions
while read -r device type options name size; do
    disk=/run/disks/${device#/dev/}
    [ -e "$disk" ] || continue
    if [ "$(head -c 13 "$disk")" = "CAMSIM-UBI 1" ]; then
        volume=$(head -c 2048 "$disk" | sed -n 's/^volume //p' | head -1)
        ubi=${options#/dev/ubi}
        # nandsim starts erased: UBI formats an empty device as it attaches it.
        ubiattach -p "$device" -d "$ubi" > /dev/null &&
            ubimkvol "/dev/ubi$ubi" -m -N "$volume" > /dev/null &&
            mkdir -p /run/volume && mount -t ubifs "/dev/ubi${ubi}_0" /run/volume &&
            tail -c +2049 "$disk" | tar -x -C /run/volume 2> /dev/null
        [ $? = 0 ] || { echo "nand_load: cannot lay $volume onto $device" >&2; status=1; }
        umount /run/volume 2> /dev/null
        ubidetach -p "$device" > /dev/null 2>&1
    else
        # Through a pipe: given a block device as its input file, nandwrite takes its size from
        # fstat (0) and stops after the first page.
        # Only the erase blocks that hold data (NAND_USED, from the host): nandsim starts erased.
        used=$(echo " $NAND_USED " | sed -n "s/.* ${device#/dev/}=\([0-9]*\) .*/\1/p")
        [ "${used:-1}" = 0 ] && continue
        dd if="$disk" bs=128k ${used:+count=$used} 2> /dev/null |
            /usr/lib/camsim-kernel/debian/nandwrite -q -p -k "$device" - ||
            { echo "nand_load: cannot load $device" >&2; status=1; }
    fi
done < /run/mtd-partitions
exit $status
