#!/bin/bash
# The NAND's own faults on the real kernel (nandsim's bad blocks and bit flips), under a full
# NAND upgrade by the ARM fwupgrade:
#   bad-blocks          bad blocks inside the kernel, platform and read-write partitions: the
#                       upgrade ends well, and each partition reads, bad blocks skipped as the
#                       boot loader skips them, as the package's image; the table page's sizes
#                       are the images' own
#   bad-blocks-each     a bad block inside each partition in turn, each on a camera of its own:
#                       the upgrade ends well, as above; block 0 of /dev/mtd0 bad: refused
#   bad-blocks-refused  a kernel that fits its partition but not its good blocks: refused with
#                       exit 1 and one line naming both sizes, nothing written
#   bit-flips           every page read may flip a bit: ECC corrects them, the upgrade ends well
#                       and every partition reads as the package's image
#   worn                a worn NAND, both at once: the bad blocks of bad-blocks and bit flips
#                       on every read (make test's sample of the NAND's faults)
#   table-uncorrectable two bits flipped in one ECC step of the table page: the flash
#                       pre-process fails, nothing written
# Usage: kernel_faults_test.sh HOST_BIN ARM_BIN SOURCE CASE
set -uo pipefail
host=$1 arm=$2 source=$3 case=$4
camsim=$host/camsim
source "$source/sim/firmware_images.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/kernel-faults.XXXXXX")
trap '[ "${KEEP:-}" = 1 ] || rm -rf "$work"' EXIT
failures=0
check() { # WHAT EXPECTED ACTUAL
    if [ "$2" != "$3" ]; then
        echo "FAIL: $case: $1: expected [$2], got [$3]"
        failures=$((failures + 1))
    fi
}
erase_block=131072

# FILE BAD_BLOCK...: the file's erase blocks less the bad ones, as the boot loader reads them.
good_blocks() {
    local file=$1 block blocks
    shift
    blocks=$(($(stat -c %s "$file") / erase_block))
    for ((block = 0; block < blocks; block++)); do
        [[ " $* " == *" $block "* ]] && continue
        dd if="$file" bs=$erase_block skip=$block count=1 status=none
    done
}

# FILE OFFSET: the little-endian 32-bit word there.
word_at() {
    od -An -tu4 --endian=little -j "$2" -N4 "$1" | tr -d ' '
}

same_bytes() { # WHAT IMAGE FILE BAD_BLOCK...: the image at the start of the file's good blocks
    local what=$1 image=$2 file=$3
    shift 3
    good_blocks "$file" "$@" > "$work/good-blocks"
    if ! cmp -s -n "$(stat -c %s "$image")" "$image" "$work/good-blocks"; then
        check "$what" "the image $(basename "$image")" "other bytes"
    fi
}

nand_firmware "$work/images" kernel
package "$host/fwpack" "$work/fw.bin" "$work/images" "${NAND_IMAGES[@]}" > /dev/null
"$camsim" init "$work/camera" --nand > /dev/null
devices_before=$work/before
mkdir -p "$devices_before" && cp --sparse=always "$work/camera"/dev/mtd* "$devices_before/"

bad_of() { # PARTITION FAULT...: the bad blocks the faults (PARTITION:N) give that partition
    local partition=$1 fault
    shift
    for fault in "$@"; do [ "${fault%%:*}" = "$partition" ] && echo "${fault#*:}"; done
}

upgraded_as_packaged() { # FAULT...: the bad blocks of the run, as PARTITION:N
    check "exit status" 0 "$status"
    # shellcheck disable=SC2046
    {
        same_bytes "ipl" "$work/images/ipl.bin" "$work/camera/dev/mtd0" $(bad_of ipl "$@")
        same_bytes "pnlbl" "$work/images/pnlbl.bin" "$work/camera/dev/mtd1" $(bad_of pnlbl "$@")
        same_bytes "uImage" "$work/images/uImage" "$work/camera/dev/mtd2" $(bad_of uImage "$@")
        same_bytes "snapshot" "$work/images/snapshot.img" "$work/camera/dev/mtd4" $(bad_of snapshot "$@")
        same_bytes "pcache" "$work/images/pcache.img" "$work/camera/dev/mtd6" $(bad_of pcache "$@")
    }
    # The table page: the images' sizes, the IPL's and the panel loader's in whole pages, the
    # kernel's in whole erase blocks and one more; a bad block inside the partition does not
    # change them (the boot loader counts the bytes it reads, skipping bad blocks).
    local page=$((63 * 2048))
    check "table page: ipl_image_size" 100352 "$(word_at "$work/camera/dev/mtd0" $((page + 12)))"
    check "table page: pnlbl_image_size" 90112 "$(word_at "$work/camera/dev/mtd0" $((page + 24)))"
    check "table page: kernel_image_size" 2228224 "$(word_at "$work/camera/dev/mtd0" $((page + 36)))"
    # The UBI partitions, read back through UBI: the package's files, and the serial the
    # upgrade carried.
    check "rw: goldname.txt" K5-000123 \
        "$(tail -c +2049 "$work/camera/dev/mtd7" | tar -xO ./goldname.txt 2> /dev/null)"
    check "rw: README" "the read-write partition of 2.00" \
        "$(tail -c +2049 "$work/camera/dev/mtd7" | tar -xO ./README 2> /dev/null)"
    check "platform: os-release" "K5 2.00" "$(tail -c +2049 "$work/camera/dev/mtd3" | tar -xO ./etc/os-release 2> /dev/null)"
}

nothing_written() { # the NAND files the same as before the run, but EXCEPT
    local except=${1:-} device
    for device in "$devices_before"/mtd*; do
        [ "${device##*/}" = "$except" ] && continue
        cmp -s "$device" "$work/camera/dev/${device##*/}" || check "/dev/${device##*/}" unchanged changed
    done
}

upgrade_and_read_with_bit_flips() { # FAULT_OPTION...
    "$camsim" card "$work/camera" insert "$work/fw.bin"
    # The upgrade, then a read of every partition; the MTD layer's counts of what ECC corrected
    # and could not correct, after both.
    cat > "$work/upgrade-and-read.sh" << 'EOF'
#!/bin/sh
fwupgrade fw.bin
status=$?
for mtd in /sys/class/mtd/mtd[0-9]; do
    dd if=/dev/${mtd##*/} of=/dev/null bs=128k 2> /dev/null
    echo "ECC ${mtd##*/}: corrected $(cat $mtd/corrected_bits) bits, failed $(cat $mtd/ecc_failures)"
done
exit $status
EOF
    "$camsim" run "$work/camera" --kernel --timeout 600 --bit-flips 1 "$@" --with "$arm/fwupgrade" \
        --with "$work/upgrade-and-read.sh" -- sh /.camsim/bin/upgrade-and-read.sh > "$work/out" 2>&1
    status=$?
}

no_uncorrectable_reads() {
    check "reads ECC could not correct" "" "$(grep '^ECC mtd' "$work/out" | grep -v 'failed 0$')"
    grep '^ECC mtd' "$work/out" | sed "s/^/$case: /"
}

case $case in
bad-blocks)
    "$camsim" card "$work/camera" insert "$work/fw.bin"
    "$camsim" run "$work/camera" --kernel --timeout 600 --bad-block uImage:3 --bad-block platform:0 \
        --bad-block rw:5 -- "$arm/fwupgrade" fw.bin > "$work/out" 2>&1
    status=$?
    upgraded_as_packaged uImage:3 platform:0 rw:5
    ;;
bad-blocks-each)
    # The adjustment partition is kept: its bad block lies behind its data.
    for fault in ipl:1 pnlbl:0 uImage:0 platform:7 snapshot:0 adjust:1 pcache:0 rw:0 ipl:0; do
        case="bad-blocks-each ($fault)"
        rm -rf "$work/camera" && "$camsim" init "$work/camera" --nand > /dev/null
        cp --sparse=always "$work/camera"/dev/mtd* "$devices_before/"
        "$camsim" card "$work/camera" insert "$work/fw.bin"
        "$camsim" run "$work/camera" --kernel --timeout 600 --bad-block $fault -- "$arm/fwupgrade" fw.bin \
            > "$work/out" 2> "$work/err"
        status=$?
        case $fault in
        ipl:0)
            check "exit status" 1 $status
            check "the reason" "fwupgrade: ipl: block 0 of /dev/mtd0 is bad: the IPL and the table page cannot be written where the camera reads them" \
                "$(grep -F 'block 0' "$work/err")"
            nothing_written mtd0
            ;;
        *) upgraded_as_packaged $fault ;;
        esac
    done
    case=bad-blocks-each
    ;;
bad-blocks-refused)
    # 60 erase blocks of kernel in a partition of 64 with 5 bad.
    pattern_image "LARGE KERNEL 2.00 " $((60 * erase_block)) "$work/images/uImage"
    package "$host/fwpack" "$work/large.bin" "$work/images" "${NAND_IMAGES[@]}" > /dev/null
    "$camsim" card "$work/camera" insert "$work/large.bin"
    "$camsim" run "$work/camera" --kernel --timeout 600 --bad-block uImage:0 --bad-block uImage:10 \
        --bad-block uImage:20 --bad-block uImage:30 --bad-block uImage:63 -- "$arm/fwupgrade" large.bin \
        > "$work/out" 2> "$work/err"
    check "exit status" 1 $?
    check "the reason" "fwupgrade: uImage: image uImage (7864320 bytes) does not fit the partition's good blocks (7733248 bytes: 59 of 64 blocks good)" \
        "$(grep -F 'uImage: image' "$work/err")"
    # The bad blocks come back as 0xFF; everything else as it was.
    nothing_written mtd2
    good_blocks "$devices_before/mtd2" 0 10 20 30 63 > "$work/before-good"
    good_blocks "$work/camera/dev/mtd2" 0 10 20 30 63 > "$work/after-good"
    cmp -s "$work/before-good" "$work/after-good" || check "/dev/mtd2, its good blocks" unchanged changed
    ;;
bit-flips)
    upgrade_and_read_with_bit_flips
    upgraded_as_packaged
    no_uncorrectable_reads
    ;;
worn)
    upgrade_and_read_with_bit_flips --bad-block uImage:3 --bad-block platform:0 --bad-block rw:5
    upgraded_as_packaged uImage:3 platform:0 rw:5
    no_uncorrectable_reads
    ;;
table-uncorrectable)
    "$camsim" card "$work/camera" insert "$work/fw.bin"
    cat > "$work/flip.sh" << 'EOF'
#!/bin/sh
# Bits 0 and 1 of the table page's first byte: two flips in one ECC step, past correcting.
/usr/lib/camsim-kernel/debian/nandflipbits -q /dev/mtd0 0@129024 1@129024 && exec fwupgrade fw.bin
EOF
    "$camsim" run "$work/camera" --kernel --timeout 600 --with "$arm/fwupgrade" --with "$work/flip.sh" \
        -- sh /.camsim/bin/flip.sh > "$work/out" 2> "$work/err"
    check "exit status" 1 $?
    check "the reason" "fwupgrade: the flash pre-process failed: no partition was touched" \
        "$(grep -F 'pre-process' "$work/err")"
    check "the console" "> the table page cannot be read: ECC could not correct 1 read(s) of /dev/mtd0 " \
        "$(grep -F 'cannot be read' "$work/err")"
    nothing_written mtd0
    # /dev/mtd0 as before but for the two flipped bits, which read back as stored.
    cp "$devices_before/mtd0" "$work/mtd0.flipped"
    printf "\\$(printf %03o $(($(od -An -tu1 -j 129024 -N1 "$work/mtd0.flipped") ^ 3)))" |
        dd of="$work/mtd0.flipped" bs=1 seek=129024 conv=notrunc status=none
    cmp -s "$work/mtd0.flipped" "$work/camera/dev/mtd0" || check "/dev/mtd0" "two bits flipped" "$(cmp "$work/mtd0.flipped" "$work/camera/dev/mtd0" | head -1)"
    ;;
*)
    echo "kernel_faults_test.sh: no case $case" >&2
    exit 2
    ;;
esac
if [ $failures = 0 ]; then
    echo "$case: all checks passed"
else
    echo "--- the run's output:" && grep -v -e PROGRESS -e eraseblock "$work/out" | tail -40
fi
exit $((failures != 0))
