#!/bin/bash
# Images of a new firmware for the demos and benchmarks, and packages built from them with
# fwpack. Sourced; every function writes into the directory it is given.

# make_tree DIR FILE=TEXT...: a staging directory with the files named.
make_tree() {
    local dir=$1
    shift
    rm -rf "$dir" && mkdir -p "$dir"
    local entry
    for entry in "$@"; do
        mkdir -p "$dir/$(dirname "${entry%%=*}")"
        printf '%s' "${entry#*=}" >"$dir/${entry%%=*}"
    done
}

# ext4_image DIR LABEL MEBIBYTES OUT: an ext4 filesystem holding the files of DIR.
ext4_image() {
    rm -f "$4" && truncate -s "$3M" "$4" && /usr/sbin/mkfs.ext4 -q -F -L "$2" -d "$1" "$4" >/dev/null 2>&1
}

# ubi_image DIR VOLUME OUT: the simulated camera's UBI image: a 2048-byte header page naming
# the volume (the rest of the page 0xFF), then the volume's files as a tar archive.
ubi_image() {
    { printf 'CAMSIM-UBI 1\nvolume %s\n' "$2"
      head -c $((2048 - 21 - ${#2})) /dev/zero | tr '\0' '\377'
      tar --format=ustar -C "$1" -cf - .
    } >"$3"
}

# real_ubi_image DIR VOLUME MEBIBYTES OUT: a real UBI image for the kernel engine's NAND
# (2048-byte pages, 512-byte sub-pages, 128 KiB erase blocks: a LEB of 129024 bytes), made with
# Debian's mkfs.ubifs and ubinize, for a partition of that size: one volume, resized at the
# first attach to fill the device.
real_ubi_image() {
    local work
    work=$(mktemp -d) || return 1
    printf '[volume]\nmode=ubi\nimage=%s\nvol_id=0\nvol_type=dynamic\nvol_name=%s\nvol_flags=autoresize\n' \
        "$work/volume.ubifs" "$2" >"$work/ubinize.ini"
    /usr/sbin/mkfs.ubifs -q -m 2048 -e 129024 -c $(($3 * 8)) -r "$1" -o "$work/volume.ubifs" &&
        /usr/sbin/ubinize -o "$4" -m 2048 -p 128KiB -s 512 "$work/ubinize.ini" >/dev/null 2>&1
    local status=$?
    rm -rf "$work"
    return $status
}

# pattern_image TEXT BYTES OUT: recognisable bytes: the text, repeated.
pattern_image() {
    # yes stops on the closed pipe: that is not a failure here.
    (set +o pipefail; yes "$1" | tr -d '\n' | head -c "$2" >"$3")
}

# emmc_firmware DIR: the ten images of an eMMC camera's firmware, in /etc/imagetab order.
emmc_firmware() {
    local d=$1
    mkdir -p "$d"
    pattern_image "NEW KERNEL 2.00 " 3000000 "$d/uImage"
    make_tree "$d/rootfs" etc/sysassert_enable= etc/watchdog_enable= "etc/os-release=K5 2.00
"
    ext4_image "$d/rootfs" platform 24 "$d/rootfs.img"
    pattern_image "BOOTLOADER 2.00 " 60000 "$d/bootloader.bin"
    pattern_image "DEVICE M4 2.00 " 140000 "$d/devicem4.bin"
    pattern_image "RTOS 2.00 " 200000 "$d/rom.bin"
    pattern_image "EMPTY SNAPSHOT " 4096 "$d/snapshot.img"
    make_tree "$d/opt" "pref/default/pref.bin=default preferences of 2.00" "etc/bd.conf=4
"
    ext4_image "$d/opt" opt 8 "$d/opt.img"
    pattern_image "DEFAULT PREFERENCES " 4096 "$d/pref_default.bin"
    pattern_image "PAGE CACHE 2.00 " 65536 "$d/pcache.img"
    make_tree "$d/rw" "README=the read-write partition of 2.00
"
    ext4_image "$d/rw" rw 8 "$d/rw.img"
    EMMC_IMAGES=(uImage rootfs.img bootloader.bin devicem4.bin rom.bin snapshot.img opt.img pref_default.bin
        pcache.img rw.img)
}

# nand_firmware DIR [kernel]: the eight images of a NAND camera's firmware, in /etc/imagetab
# order; with "kernel", real UBI images for the kernel engine, holding the same files.
nand_firmware() {
    local d=$1
    mkdir -p "$d"
    pattern_image "NEW KERNEL 2.00 " 2000000 "$d/uImage"
    pattern_image "IPL 2.00 " 100000 "$d/ipl.bin"
    pattern_image "PANEL BOOTLOADER 2.00 " 90000 "$d/pnlbl.bin"
    make_tree "$d/rootfs" etc/sysassert_enable= "etc/os-release=K5 2.00
"
    if [ "${2:-}" = kernel ]; then real_ubi_image "$d/rootfs" platform 32 "$d/rootfs.ubi"
    else ubi_image "$d/rootfs" platform "$d/rootfs.ubi"; fi
    pattern_image "EMPTY SNAPSHOT " 4096 "$d/snapshot.img"
    pattern_image "ADJUSTMENT 2.00 " 4096 "$d/adjust.bin"
    pattern_image "PAGE CACHE 2.00 " 65536 "$d/pcache.img"
    make_tree "$d/rw" "README=the read-write partition of 2.00
"
    if [ "${2:-}" = kernel ]; then real_ubi_image "$d/rw" rw 16 "$d/rw.ubi"
    else ubi_image "$d/rw" rw "$d/rw.ubi"; fi
    NAND_IMAGES=(uImage ipl.bin pnlbl.bin rootfs.ubi snapshot.img adjust.bin pcache.img rw.ubi)
}

# package FWPACK OUT DIR IMAGE...: a package of the images of DIR, with bootloader version 2.00.
package() {
    local fwpack=$1 out=$2 dir=$3
    shift 3
    local files=()
    local image
    for image in "$@"; do files+=("$dir/$image"); done
    "$fwpack" create "$out" --project K5PROJECT --user 2.00 --date 2026-12-09 --bootloader 2.00 "${files[@]}"
}
