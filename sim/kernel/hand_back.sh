#!/bin/sh
# Hands the camera back to the host once its run has ended: the read-write and platform
# volumes as tar files, the raw NAND partitions dumped onto their disks, the card's files, the
# regions of physical memory, the mount table and the RAM root.
#
# The "out" disk: the RAM root as a tar at its start, the card's files as a tar at 1 GiB.
. /usr/lib/camsim-kernel/common.sh
RUN=/.kernel
OUT=$RUN/out
out_disk=/run/disks/out
mkdir -p $OUT/ubi $OUT/sys
status=0

# The camera's own mounts, as its mount table lists them, for the next run.
grep -E '^(/dev/mmcblk|/dev/ubi|ubi)' /proc/mounts > $OUT/mounts

# Every UBI partition's volume as a tar of its files: from where it is mounted, or attached
# and mounted here. One that does not attach or mount goes back raw, as nandsim holds it.
if [ -s /run/mtd-partitions ]; then
    while read -r device type options name size; do
        [ "$type" = ubifs ] || continue
        ubi=${options#/dev/ubi}
        volume_dir=
        mounted=$(awk -v d="/dev/ubi${ubi}_0" '$1 == d { print $2; exit }' /proc/mounts)
        if [ -n "$mounted" ]; then
            volume_dir=$mounted
        elif ubiattach -p "$device" -d "$ubi" > /dev/null 2>&1 && [ -e "/dev/ubi${ubi}_0" ]; then
            mkdir -p /run/volume
            mount -t ubifs -o ro "/dev/ubi${ubi}_0" /run/volume 2> /dev/null && volume_dir=/run/volume
        fi
        if [ -n "$volume_dir" ]; then
            cat "/sys/class/ubi/ubi${ubi}_0/name" > "$OUT/ubi/${device#/dev/}.volume"
            tar -c -f "$OUT/ubi/${device#/dev/}.tar" -C "$volume_dir" . || status=1
        fi
    done < /run/mtd-partitions
fi

# Every camera filesystem unmounted, so that its device holds all of it.
awk '$1 ~ /^(\/dev\/mmcblk|\/dev\/ubi|ubi)/ { print $2 }' /proc/mounts | sort -r | while read -r point; do
    umount "$point" || umount -l "$point"
done
umount /run/volume 2> /dev/null
for ubi in /sys/class/ubi/ubi[0-9]*; do
    [ -e "$ubi/mtd_num" ] && ubidetach -m "$(cat "$ubi/mtd_num")" > /dev/null 2>&1
done

# Raw NAND partitions, and UBI partitions whose volume could not be read, page by page.
if [ -s /run/mtd-partitions ]; then
    while read -r device type options name size; do
        disk=/run/disks/${device#/dev/}
        [ -e "$disk" ] || continue
        [ "$type" = ubifs ] && [ -e "$OUT/ubi/${device#/dev/}.tar" ] && continue
        dump_nand "$device" "$disk" || status=1
    done < /run/mtd-partitions
fi

# The card's files.
if [ -e /run/disks/card ]; then
    mkdir -p /run/card
    if mount -t exfat -o ro /run/disks/card /run/card 2> /dev/null; then
        tar -c -C /run/card . | dd of=$out_disk bs=1M seek=1024 conv=notrunc 2> /dev/null || status=1
        umount /run/card
        : > $OUT/card
    fi
fi

# Physical memory.
if [ -e /run/disks/mem ]; then
    /usr/lib/camsim-kernel/physcopy save /run/disks/mem $MEMORY_REGIONS || status=1
fi

# The switches.
for file in /sys/block/mmcblk0boot0/force_ro /sys/block/mmcblk0boot1/force_ro \
    /sys/devices/platform/dw_mmc_sdcard.0/sdcard_support; do
    mkdir -p "$OUT/sys${file%/*}"
    cat "$file" > "$OUT/sys$file"
done

# The RAM root, less the engine's own pieces.
cp $RUN/status $OUT/status 2> /dev/null
cp $RUN/end $OUT/end 2> /dev/null
cp $RUN/commands $OUT/commands 2> /dev/null
cp /run/cut/killed $OUT/killed 2> /dev/null
cp /run/cut/log $OUT/commands.log 2> /dev/null
# busybox's tar has no --exclude: the list is made here, and tar takes it without recursing.
cd /
find $(ls -A | grep -v -x -E 'bin|sbin|lib|dev|proc|sys|run|init|\.kernel') .kernel/out \
    -path usr/lib/camsim-kernel -prune -o ! -path etc/mdev.conf -print > /run/ram-files
tar -c -f $out_disk --no-recursion $(cat /run/ram-files) || status=1
sync
exit $status
