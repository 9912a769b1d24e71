#!/bin/sh
# Lays the card's files onto the card disk as a fresh exFAT filesystem.
#   card_load.sh DISK TAR
disk=$1
files=$2
/usr/lib/camsim-kernel/debian/mkfs.exfat -L CARD "$disk" > /dev/null || exit 1
mkdir -p /run/card
mount -t exfat "$disk" /run/card || exit 1
tar -x -f "$files" -C /run/card
status=$?
umount /run/card
exit $status
