# What the engine's scripts in the VM share.

# The camera's regions of physical memory: the board version word and the preference windows,
# and the display memory. The kernel's own RAM lies below them (mem= on its command line).
MEMORY_REGIONS="0x85000000:0x1000000 0x96000000:0x500000"

# The camera's MTD partitions from /etc/parttab, one line each: device, type, options, name.
mtd_partitions() {
    grep -v '^#' /etc/parttab | while read -r name device size image number comp type options rest; do
        case $device in
        /dev/mtd*) echo "$device $type $options $name $size" ;;
        esac
    done
}
