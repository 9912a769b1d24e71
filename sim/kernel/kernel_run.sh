#!/bin/bash
# The kernel engine: runs one program of the camera in a camera root booted on Debian's armmp
# kernel under qemu-system-arm, and writes the camera's state back into the root.
#
#   kernel_run.sh BOOT ROOT [--timeout S] [--uid N] [--with PATH]... [--bad-block PARTITION:N]...
#                 [--bit-flips N] [--cut-at C[.M] | --kill-at C] -- PROGRAM [ARGS...]
#
# --bad-block marks erase block N of a NAND partition (its name or its device, as /etc/parttab
# has them) bad, --bit-flips N lets every page read flip up to N bits now and then: nandsim's
# badblocks= and bitflips=.
#
# --cut-at C.M cuts the power at the program's C-th command (each sh -c it starts), at moment M:
# 0 before it starts (the default), 1 to 3 after that many quarters of the image data it writes,
# 4 right after it ends (cut_sh in the VM says how). The VM stops at once: the NAND keeps what
# it held, the eMMC partitions and the card what had reached them, the RAM root is lost; the
# run's status is 137 and the next run starts the camera afresh. --kill-at C kills the program
# with its children (SIGKILL) as its C-th command starts; the camera runs on and hands back as
# usual. A run with either prints the number of commands the program started, when it got past
# them all, and lists them in the root's .camsim/commands.
#
# BOOT holds vmlinuz and initramfs.cpio.gz (assemble_initramfs.sh). PROGRAM with a slash is an
# ARM program on the host, copied into the camera; a bare name is a command of the camera.
# The exit status is the program's; 124 when it idled for ever or the time-out stopped the
# camera, 125 when the camera's reboot command ended the run.
set -uo pipefail

fail() {
    echo "camsim: $*" >&2
    exit 1
}

[ $# -ge 2 ] || fail "usage: kernel_run.sh BOOT ROOT [OPTIONS] -- PROGRAM [ARGS...]"
boot=$1
root=$2
shift 2
timeout= uid=0 bit_flips= cut_at= kill_at=
with=() bad_blocks=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
    case $1 in
    --timeout) timeout=$2; shift 2 ;;
    --uid) uid=$2; shift 2 ;;
    --with) with+=("$2"); shift 2 ;;
    --bad-block) bad_blocks+=("$2"); shift 2 ;;
    --bit-flips) bit_flips=$2; shift 2 ;;
    --cut-at) cut_at=$2; shift 2 ;;
    --kill-at) kill_at=$2; shift 2 ;;
    *) fail "the kernel engine has no option $1" ;;
    esac
done
[ "${1:-}" = -- ] && [ $# -ge 2 ] || fail "usage: kernel_run.sh BOOT ROOT [OPTIONS] -- PROGRAM [ARGS...]"
if [ -n "$cut_at" ]; then
    [[ $cut_at =~ ^[1-9][0-9]*$ ]] && cut_at=$cut_at.0
    [[ $cut_at =~ ^[1-9][0-9]*\.[0-4]$ ]] || fail "--cut-at $cut_at: give COMMAND[.MOMENT], a command from 1, a moment 0 to 4"
fi
[ -z "$kill_at" ] || [[ $kill_at =~ ^[1-9][0-9]*$ ]] || fail "--kill-at $kill_at: give the number of a command, from 1"
[ -z "$cut_at" ] || [ -z "$kill_at" ] || fail "--cut-at and --kill-at: one or the other"
shift
[ -f "$boot/vmlinuz" ] && [ -f "$boot/initramfs.cpio.gz" ] ||
    fail "$boot: no kernel engine here (make kernel-image assembles it; make deps fetches its packages)"
[ -f "$root/proc/mounts" ] || fail "$root: not a camera root (lay one out with camsim init)"
command -v qemu-system-arm > /dev/null || fail "qemu-system-arm is missing (make deps installs it)"

work=$(mktemp -d "${TMPDIR:-/tmp}/camsim-kernel-run.XXXXXX") || exit 1
# CAMSIM_KERNEL_KEEP=1 keeps the run's folder (the VM's console log, qemu's messages) and says where.
trap 'if [ "${CAMSIM_KERNEL_KEEP:-}" = 1 ]; then echo "camsim: kept $work" >&2; else rm -rf "$work"; fi' EXIT

is_arm_program() {
    [ "$(od -An -tx1 -j18 -N2 "$1" 2> /dev/null | tr -d ' ')" = 2800 ]
}

quote() { printf "'%s'" "${1//\'/\'\\\'\'}"; }

# What goes in: the RAM root, the command and the programs.
stage=$work/stage
mkdir -p "$stage/.kernel/bin" "$stage/.camsim/bin"
program=$1
shift
if [[ $program == */* ]]; then
    [ -f "$program" ] || fail "$program: no such program"
    is_arm_program "$program" || fail "$program: not an ARM program (the kernel engine runs the camera build)"
    cp "$program" "$stage/.kernel/bin/${program##*/}"
    program=/.kernel/bin/${program##*/}
fi
for extra in "${with[@]}"; do
    [ -f "$extra" ] || fail "$extra: no such program"
    if [ "$(head -c 2 "$extra")" != '#!' ] && ! is_arm_program "$extra"; then
        fail "$extra: neither a script nor an ARM program"
    fi
    cp "$extra" "$stage/.camsim/bin/${extra##*/}"
done
{
    printf 'exec %s' "$(quote "$program")"
    for argument do printf ' %s' "$(quote "$argument")"; done
    printf '\n'
} > "$stage/.kernel/command"

nand_parts=
declare -A first_block=() blocks_of=()
next_block=0
while read -r name device mebibytes rest; do
    case $name in '#'* | '') continue ;; esac
    case $device in /dev/mtd*) ;; *) continue ;; esac
    nand_parts="$nand_parts${nand_parts:+,}$((mebibytes * 8))"
    first_block[$name]=$next_block first_block[${device##*/}]=$next_block
    blocks_of[$name]=$((mebibytes * 8)) blocks_of[${device##*/}]=$((mebibytes * 8))
    next_block=$((next_block + mebibytes * 8))
done < "$root/etc/parttab"
# The NAND's faults, as nandsim's parameters: bad blocks by their number on the whole chip.
nand_faults=
for fault in "${bad_blocks[@]}"; do
    partition=${fault%:*} block=${fault##*:}
    [[ $fault == *:* && $block =~ ^[0-9]+$ ]] || fail "--bad-block $fault: give PARTITION:BLOCK"
    [ -n "${first_block[$partition]:-}" ] || fail "--bad-block $fault: /etc/parttab has no NAND partition $partition"
    [ "$block" -lt "${blocks_of[$partition]}" ] ||
        fail "--bad-block $fault: $partition has ${blocks_of[$partition]} erase blocks"
    nand_faults="$nand_faults${nand_faults:+,}$((first_block[$partition] + block))"
done
[ -n "$nand_faults" ] && nand_faults="badblocks=$nand_faults"
if [ -n "$bit_flips" ]; then
    [[ $bit_flips =~ ^[1-9][0-9]*$ ]] || fail "--bit-flips $bit_flips: give a number of bits"
    nand_faults="$nand_faults${nand_faults:+ }bitflips=$bit_flips"
fi
# How much of each MTD file holds data, in erase blocks from its start: the VM writes only that
# much into nandsim, which starts erased.
erase_block=131072
used_blocks() { # FILE: the number of the last erase block that is not all 0xFF, plus one
    perl -e 'open(my $f, "<:raw", $ARGV[0]) or die "$ARGV[0]: $!\n";
        my ($size, $erased) = ($ARGV[1], "\xff" x $ARGV[1]);
        for (my $block = int((-s $f) / $size) - 1; $block >= 0; $block--) {
            seek($f, $block * $size, 0); read($f, my $data, $size);
            if ($data ne $erased) { print $block + 1, "\n"; exit 0 }
        }
        print "0\n";' "$1" $erase_block
}
nand_used= nand_images=
cat > "$stage/.kernel/run.conf" << EOF
RUN_UID=$uid
TIMEOUT=$timeout
NAND_PARTS=$nand_parts
NAND_FAULTS="$nand_faults"
CUT_AT=$cut_at
KILL_AT=$kill_at
EOF
# Mounts the camera kept from its last run, beyond those of a camera that has just started.
grep -E '^(/dev/mmcblk|/dev/ubi|ubi)' "$root/proc/mounts" > "$stage/.kernel/mounts" || true
for switch in sys/block/mmcblk0boot0/force_ro sys/block/mmcblk0boot1/force_ro \
    sys/devices/platform/dw_mmc_sdcard.0/sdcard_support; do
    mkdir -p "$stage/.kernel/${switch%/*}"
    cp "$root/$switch" "$stage/.kernel/$switch" 2> /dev/null || true
done

ram_entries=()
while IFS= read -r -d '' entry; do
    case ${entry##*/} in
    bin | sbin | lib | lib64 | dev | proc | sys | .camsim) ;;
    *) ram_entries+=("${entry##*/}") ;;
    esac
done < <(find "$root" -mindepth 1 -maxdepth 1 -print0)

drives=()
drive() { # drive SERIAL FILE [read-only]
    local id=d${#drives[@]}
    drives+=(-drive "if=none,id=$id,file=$2,format=raw${3:+,readonly=on}"
        -device "virtio-blk-device,drive=$id,serial=$1")
}
truncate -s 2G "$work/out.img"
drive out "$work/out.img"

# Physical memory: the camera's regions of the root's dev/mem, one after the other.
source "$(dirname "$0")/common.sh"
read -r -a regions <<< "$MEMORY_REGIONS"
: > "$work/mem.img"
for region in "${regions[@]}"; do
    dd if="$root/dev/mem" bs=1M iflag=skip_bytes,count_bytes skip=$((${region%%:*})) count=$((${region#*:})) \
        status=none >> "$work/mem.img" || fail "cannot read the root's dev/mem"
done
drive mem "$work/mem.img"
# The hold register's page, as shared memory the VM sees at the register's address.
hold_page=0x1000E000
dd if="$root/dev/mem" of="$work/hold.page" bs=4096 iflag=skip_bytes skip=$((hold_page)) count=1 status=none ||
    fail "cannot read the root's dev/mem"

# A simulated UBI device goes to the VM as a real UBI image of the same files, made here with
# Debian's mkfs.ubifs and ubinize (as the firmware images are), behind which the partition is
# erased: nandsim takes it page by page, which is much faster under emulation than laying the
# volume out in the VM. What the VM hands back comes into the root's own file.
source "$(dirname "$0")/../firmware_images.sh"
# erased_behind FILE SIZE: FILE's bytes, then erased flash (0xFF) up to SIZE bytes.
erased_behind() {
    cat "$1"
    head -c $(($2 - $(stat -c %s "$1"))) /dev/zero | tr '\0' '\377'
}
real_ubi_disk() { # DEVICE OUT
    local volume files=$work/files-${1##*/}
    volume=$(head -c 2048 "$1" | sed -n 's/^volume //p' | head -1)
    mkdir -p "$files"
    { tail -c +2049 "$1" 2> /dev/null || true; } | tar -x -C "$files" || return 1
    real_ubi_image "$files" "$volume" $(($(stat -c %s "$1") >> 20)) "$2.image" || return 1
    erased_behind "$2.image" "$(stat -c %s "$1")" > "$2"
}
for device in "$root"/dev/mmcblk0* "$root"/dev/mtd*; do
    [ -f "$device" ] || continue
    if [[ ${device##*/} == mtd* ]] && [ "$(head -c 13 "$device" | tr -d '\0')" = "CAMSIM-UBI 1" ]; then
        real_ubi_disk "$device" "$work/${device##*/}.ubi" || fail "${device##*/}: cannot make a UBI image of its volume"
        drive "${device##*/}" "$work/${device##*/}.ubi"
        nand_used="$nand_used ${device##*/}=$(used_blocks "$work/${device##*/}.ubi")"
        nand_images="$nand_images ${device##*/}"
    else
        drive "${device##*/}" "$device"
        [[ ${device##*/} == mtd* ]] && nand_used="$nand_used ${device##*/}=$(used_blocks "$device")"
    fi
done
echo "NAND_USED=\"$nand_used\"" >> "$stage/.kernel/run.conf"
echo "NAND_IMAGES=\"$nand_images\"" >> "$stage/.kernel/run.conf"
tar -c -f "$work/in.tar" -C "$root" "${ram_entries[@]}" -C "$stage" .kernel .camsim || fail "cannot pack the RAM root"
drive in "$work/in.tar" ro

# The card, when one is in: its files, and the disk they are laid onto as exFAT.
card_volume=$root/.camsim/volumes/mmcblk1p1
card_device=$root/.camsim/card-device
if [ -f "$root/.camsim/card-inserted-at" ] && [ -d "$card_volume" ]; then
    tar -c -f "$work/card.tar" -C "$card_volume" . || fail "cannot pack the card's files"
    needed=$(($(stat -c %s "$work/card.tar") + 64 * 1024 * 1024))
    # After a power cut the card's device holds what reached it, which its folder does not
    # show yet: it goes in as it is.
    if [ ! -f "$card_device.current" ]; then
        [ "$(stat -c %s "$card_device")" -ge "$needed" ] || truncate -s "$needed" "$card_device"
        drive card-files "$work/card.tar" ro
    fi
    drive card "$card_device"
fi

# The program's standard output and error go to the caller's, each through a port of its own.
limit=$((${timeout:-0} + 1800))
# qemu writes them through descriptors it is handed (fd sets), so that they share the caller's
# file offsets.
timeout --kill-after=10 $limit qemu-system-arm -M virt,highmem=off -cpu cortex-a15 -m 1408 -smp 1 \
    -display none -monitor none -nic none -serial "file:$work/console.log" -no-reboot \
    -kernel "$boot/vmlinuz" -initrd "$boot/initramfs.cpio.gz" \
    -append "console=ttyAMA0 mem=384M quiet rdinit=/init panic=-1" \
    -device virtio-serial-device \
    -add-fd fd=7,set=1 -chardev file,id=stdout,path=/dev/fdset/1,append=on -device virtserialport,chardev=stdout,name=stdout \
    -add-fd fd=8,set=2 -chardev file,id=stderr,path=/dev/fdset/2,append=on -device virtserialport,chardev=stderr,name=stderr \
    -object "memory-backend-file,id=hold,size=4K,mem-path=$work/hold.page,share=on" -device ivshmem-plain,memdev=hold \
    "${drives[@]}" 7>&1 8>&2 2> "$work/qemu.log"
qemu_status=$?

# A power cut: the NAND's dumps are on its disks (a UBI partition's is the root's file now), the
# card's device holds what reached it, the RAM root and the RAM are lost.
if [ "$(head -c 11 "$work/out.img" | tr -d '\0')" = "CAMSIM-CUT " ]; then
    for image in "$work"/mtd*.ubi; do
        [ -f "$image" ] && cp --sparse=always "$image" "$root/dev/$(basename "$image" .ubi)"
    done
    [ -f "$root/.camsim/card-inserted-at" ] && : > "$card_device.current"
    : > "$root/.camsim/needs-boot"
    echo "camsim: power cut at command $(head -c 64 "$work/out.img" | tr -d '\0' | sed -n '1s/^CAMSIM-CUT //p')" >&2
    exit 137
fi

# What comes back.
mkdir -p "$work/back"
if ! tar -x -f "$work/out.img" -C "$work/back" 2> "$work/untar.log" || [ ! -f "$work/back/.kernel/out/status" ]; then
    cat "$work/qemu.log" >&2
    tail -n 30 "$work/console.log" >&2
    fail "the camera on the kernel did not hand its state back (qemu exit $qemu_status)"
fi
back=$work/back
out=$back/.kernel/out

# The root's usr holds the folders the sandbox shows the host's /usr through: those stay.
for entry in "${ram_entries[@]}"; do
    [ "$entry" = usr ] || rm -rf "${root:?}/$entry"
done
(cd "$back" && find . -mindepth 1 -maxdepth 1 ! -name .kernel -exec cp -a {} "$root/" \;) ||
    fail "cannot write the RAM root back"

{
    grep -v -E '^(/dev/mmcblk|/dev/ubi|ubi)' "$root/proc/mounts"
    cat "$out/mounts"
} > "$work/mounts" && cat "$work/mounts" > "$root/proc/mounts"

for switch in sys/block/mmcblk0boot0/force_ro sys/block/mmcblk0boot1/force_ro \
    sys/devices/platform/dw_mmc_sdcard.0/sdcard_support; do
    [ -f "$out/$switch" ] && cat "$out/$switch" > "$root/$switch"
done

offset=0
for region in "${regions[@]}"; do
    dd if="$work/mem.img" of="$root/dev/mem" bs=1M iflag=skip_bytes,count_bytes oflag=seek_bytes conv=notrunc \
        skip=$offset seek=$((${region%%:*})) count=$((${region#*:})) status=none || fail "cannot write dev/mem back"
    offset=$((offset + ${region#*:}))
done

dd if="$work/hold.page" of="$root/dev/mem" bs=4096 oflag=seek_bytes seek=$((hold_page)) conv=notrunc status=none ||
    fail "cannot write dev/mem back"

# UBI volumes as the root holds them: the header page, then the files as a tar archive.
for archive in "$out"/ubi/*.tar; do
    [ -f "$archive" ] || continue
    mtd=$(basename "$archive" .tar)
    device=$root/dev/$mtd
    size=$(stat -c %s "$device")
    {
        printf 'CAMSIM-UBI 1\nvolume %s\n' "$(cat "$out/ubi/$mtd.volume")"
    } > "$work/header"
    mkdir -p "$work/volume-$mtd" "$work/held-$mtd"
    tar -x -f "$archive" -C "$work/volume-$mtd" || fail "cannot read back the UBI volume of $mtd"
    # A volume whose files did not change keeps the root's bytes as they are.
    if [ "$(head -c 13 "$device" | tr -d '\0')" = "CAMSIM-UBI 1" ] &&
        { tail -c +2049 "$device" 2> /dev/null || true; } | tar -x -C "$work/held-$mtd" 2> /dev/null &&
        diff -r --no-dereference "$work/held-$mtd" "$work/volume-$mtd" > /dev/null 2>&1 &&
        [ "$(cd "$work/held-$mtd" && find . -printf '%P %M\n' | sort)" = "$(cd "$work/volume-$mtd" && find . -printf '%P %M\n' | sort)" ]; then
        continue
    fi
    (
        cat "$work/header"
        head -c $((2048 - $(stat -c %s "$work/header"))) /dev/zero | tr '\0' '\377'
        tar -c --format=ustar -C "$work/volume-$mtd" .
    ) > "$work/ubi-$mtd"
    erased_behind "$work/ubi-$mtd" "$size" > "$device"
done

if [ -f "$out/card" ]; then
    rm -f "$card_device.current"
    rm -rf "$card_volume"
    mkdir -p "$card_volume"
    # tar stops at the archive's end and the reader behind it gets SIGPIPE: only tar's status counts.
    { dd if="$work/out.img" bs=1M skip=1024 status=none 2> /dev/null || true; } | tar -x -C "$card_volume" ||
        fail "cannot read the card's files back"
fi

[ -f "$out/killed" ] && echo "camsim: the program killed at command $(cat "$out/killed")" >&2
# The commands the program started, numbered as --cut-at and --kill-at count them.
[ -f "$out/commands.log" ] && cp "$out/commands.log" "$root/.camsim/commands"
if [ -n "$cut_at$kill_at" ] && [ ! -f "$out/killed" ]; then
    echo "camsim: the program started $(cat "$out/commands" 2> /dev/null || echo 0) commands" >&2
fi
case $(cat "$out/end" 2> /dev/null) in
idled) echo "camsim: the camera's program idles for ever: the camera was stopped" >&2 ;;
timed-out) echo "camsim: time-out after $timeout seconds: the camera was stopped" >&2 ;;
esac
exit "$(cat "$out/status")"
