#!/bin/bash
# Assembles the kernel engine's boot files from the Debian packages in the cache:
#   OUT/vmlinuz            Debian's armmp kernel
#   OUT/initramfs.cpio.gz  its modules for the camera's devices, Debian's busybox, flash and
#                          filesystem tools with their libraries, the cross compiler's C library
#                          (the camera programs are built against it), the engine's init and the
#                          camera's own commands of this engine (camera/)
#   assemble_initramfs.sh CACHE OUT
set -euo pipefail

cache=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)
kernel_package=$(cat "$cache/kernel-package")
sysroot=/usr/arm-linux-gnueabihf

work=$(mktemp -d "${TMPDIR:-/tmp}/camsim-kernel.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The engine's helpers, compiled while the packages are unpacked.
helpers=$work/helpers
mkdir -p "$helpers"
for helper in physcopy runas tool_options sysfs_switches; do
    arm-linux-gnueabihf-g++ -std=c++20 -O2 -Wall -Wextra -Werror -static -o "$helpers/$helper" "$here/$helper.cpp" &
done
unpacked=$work/unpacked
for deb in "$cache"/debs/*_armhf.deb; do
    dpkg-deb -x "$deb" "$unpacked"
done
version=${kernel_package#linux-image-}

tree=$work/tree
mkdir -p "$tree"/{bin,sbin,lib/arm-linux-gnueabihf,etc,proc,sys,dev,tmp,mnt,root,run,usr/sbin}
mkdir -p "$tree/usr/lib/camsim-kernel/debian"

# The C library the camera programs were linked against, with its loader.
cp -a "$sysroot"/lib/ld-linux-armhf.so.3 "$tree/lib/"
for lib in libc.so.6 libm.so.6 libpthread.so.0 libdl.so.2 librt.so.1 libresolv.so.2 libgcc_s.so.1; do
    cp -aL "$sysroot/lib/$lib" "$tree/lib/arm-linux-gnueabihf/"
done
# The Debian tools' own libraries.
for dir in lib/arm-linux-gnueabihf usr/lib/arm-linux-gnueabihf; do
    [ -d "$unpacked/$dir" ] || continue
    find "$unpacked/$dir" -maxdepth 1 -name '*.so.*' -exec cp -a {} "$tree/lib/arm-linux-gnueabihf/" \;
done

# Debian's busybox and its applets. reboot is the camera's own command of this engine.
cp -a "$unpacked/bin/busybox" "$tree/bin/busybox"
for applet in $(qemu-arm -L "$sysroot" "$tree/bin/busybox" --list); do
    case $applet in
    busybox | reboot | halt | poweroff | init | linuxrc) ;;
    modprobe) ln -s ../bin/busybox "$tree/sbin/modprobe" && ln -s busybox "$tree/bin/modprobe" ;;
    *) [ -e "$tree/bin/$applet" ] || ln -s busybox "$tree/bin/$applet" ;;
    esac
done

# Debian's flash and filesystem tools, kept apart; the camera's /bin names each directly or
# through a wrapper that gives it the camera build's options.
debian=$tree/usr/lib/camsim-kernel/debian
for tool in usr/sbin/flash_erase usr/sbin/nandwrite usr/sbin/nanddump usr/sbin/ubiattach usr/sbin/ubidetach \
    usr/sbin/ubiformat usr/sbin/ubimkvol usr/sbin/ubinfo usr/sbin/mtdinfo usr/sbin/nandflipbits \
    usr/sbin/mkfs.exfat usr/sbin/fsck.exfat sbin/mke2fs sbin/e2fsck sbin/debugfs usr/bin/pv bin/gzip usr/bin/lzop; do
    cp -a "$unpacked/$tool" "$debian/"
done
for tool in flash_erase ubiattach ubidetach ubimkvol ubinfo mtdinfo gzip lzop; do
    ln -sf "/usr/lib/camsim-kernel/debian/$tool" "$tree/bin/$tool"
done
ln -sf /usr/lib/camsim-kernel/debian/mke2fs "$tree/sbin/mkfs.ext4"
cp -a "$here"/camera/* "$tree/bin/"
cp -a "$here/init" "$tree/init"
cp -a "$here/mdev.conf" "$tree/etc/mdev.conf"
for script in common.sh nand_load.sh card_load.sh card_node.sh hand_back.sh cut_sh cut_now.sh; do
    install -m 0755 "$here/$script" "$tree/usr/lib/camsim-kernel/$script"
done
for job in $(jobs -p); do
    wait "$job" || { echo "assemble_initramfs: a helper did not compile" >&2; exit 1; }
done
cp -a "$helpers"/* "$tree/usr/lib/camsim-kernel/"
# The camera builds' option meanings for four of Debian's tools.
for tool in nandwrite nanddump ubiformat pv; do
    ln -sf /usr/lib/camsim-kernel/tool_options "$tree/bin/$tool"
done

# The modules of the camera's devices and filesystems, with what they need.
modules=(virtio_mmio virtio_blk virtio_console nandsim ubi ubifs zstd deflate ext4 exfat)
moddir=$unpacked/lib/modules/$version
depmod -b "$unpacked" "$version"
needed=
for module in "${modules[@]}"; do
    found=$(modprobe -d "$unpacked" -S "$version" --show-depends "$module" | awk '$1 == "insmod" { print $2 }')
    [ -n "$found" ] || { echo "assemble_initramfs: no module $module in $kernel_package" >&2; exit 1; }
    needed="$needed $found"
done
for path in $needed; do
    relative=${path#"$unpacked"/}
    mkdir -p "$tree/$(dirname "$relative")"
    cp -a "$path" "$tree/$relative"
done
cp -a "$moddir"/modules.order "$moddir"/modules.builtin* "$tree/lib/modules/$version/"
depmod -b "$tree" "$version"
echo "$version" > "$tree/usr/lib/camsim-kernel/kernel-version"

mkdir -p "$out"
cp -a "$unpacked/boot/vmlinuz-$version" "$out/vmlinuz.new"
(cd "$tree" && find . -mindepth 1 | LC_ALL=C sort | cpio -o -H newc -R 0:0 --quiet) | gzip -6 > "$out/initramfs.cpio.gz.new"
mv "$out/vmlinuz.new" "$out/vmlinuz"
mv "$out/initramfs.cpio.gz.new" "$out/initramfs.cpio.gz"
