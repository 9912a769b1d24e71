#!/bin/sh
# mdev's command for a virtio disk: the disk whose serial number is "card" becomes the card's
# first partition once the card slot is enabled (its switch reads 2), as the camera's
# controller brings the card up only then.
[ "$(cat /sys/block/$MDEV/serial 2>/dev/null)" = card ] || exit 0
[ "$(head -c 1 /sys/devices/platform/dw_mmc_sdcard.0/sdcard_support 2>/dev/null)" = 2 ] || exit 0
[ -e /dev/mmcblk1p1 ] && exit 0
set -- $(tr : ' ' < /sys/block/$MDEV/dev)
mknod /dev/mmcblk1p1 b "$1" "$2"
