# What the engine's scripts in the VM share.

# The camera's regions of physical memory: the board version word and the preference windows,
# and the display memory. The kernel's own RAM lies below them (mem= on its command line).
MEMORY_REGIONS="0x85000000:0x1000000 0x96000000:0x500000"

# dump_nand DEVICE DISK: what the MTD device holds onto its disk, bad blocks as 0xFF. nanddump
# pads a bad block; a partition without one is copied by erase blocks (nanddump's reads page by
# page take seconds under emulation; like nanddump, the MTD device hands back data that ECC
# could not correct).
dump_nand() {
    local bad=0
    read -r bad < "/sys/class/mtd/${1#/dev/}/bad_blocks"
    if [ "$bad" = 0 ]; then
        dd if="$1" of="$2" bs=128k conv=notrunc,fsync 2> /dev/null
    else
        /usr/lib/camsim-kernel/debian/nanddump -q --bb=padbad "$1" | dd of="$2" bs=64k conv=notrunc,fsync 2> /dev/null
    fi
}

# The camera's MTD partitions from /etc/parttab, one line each: device, type, options, name.
mtd_partitions() {
    grep -v '^#' /etc/parttab | while read -r name device size image number comp type options rest; do
        case $device in
        /dev/mtd*) echo "$device $type $options $name $size" ;;
        esac
    done
}
