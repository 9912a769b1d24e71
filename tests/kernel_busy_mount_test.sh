#!/bin/bash
# A filesystem that fwupgrade must unmount before it writes its partition, kept busy on the real
# kernel: the platform's filesystem mounted on /opt/rootfs and the working directory of the
# shell that starts the upgrade. The upgrade is refused with exit 1 and one line naming the
# partition, the mount point and the reason, and every eMMC device stays byte for byte as it was.
#   kernel_busy_mount_test.sh HOST_BIN ARM_BIN SOURCE
set -uo pipefail
host=$1 arm=$2 source=$3
camsim=$host/camsim
source "$source/sim/firmware_images.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/kernel-busy-mount.XXXXXX")
trap '[ "${KEEP:-}" = 1 ] || rm -rf "$work"' EXIT
failures=0
check() { # WHAT EXPECTED ACTUAL
    if [ "$2" != "$3" ]; then
        echo "FAIL: $1: expected [$2], got [$3]"
        failures=$((failures + 1))
    fi
}

emmc_firmware "$work/images"
package "$host/fwpack" "$work/fw.bin" "$work/images" "${EMMC_IMAGES[@]}" > /dev/null
"$camsim" init "$work/camera" > /dev/null
"$camsim" card "$work/camera" insert "$work/fw.bin"
mkdir -p "$work/before" && cp --sparse=always "$work/camera"/dev/mmcblk0* "$work/before/"
cat > "$work/busy-upgrade.sh" << 'EOF'
#!/bin/sh
mkdir -p /opt/rootfs
mount -t ext4 -o ro /dev/mmcblk0p6 /opt/rootfs || exit 90
cd /opt/rootfs && exec fwupgrade fw.bin
EOF
"$camsim" run "$work/camera" --kernel --timeout 600 --with "$arm/fwupgrade" --with "$work/busy-upgrade.sh" \
    -- sh /.camsim/bin/busy-upgrade.sh > "$work/out" 2> "$work/err"
check "exit status" 1 $?
check "the reason" \
    "fwupgrade: platform (/dev/mmcblk0p6) is mounted on /opt/rootfs and cannot be unmounted (Device or resource busy): nothing was written" \
    "$(grep -F 'cannot be unmounted' "$work/err")"
for device in "$work/before"/mmcblk0*; do
    cmp -s "$device" "$work/camera/dev/${device##*/}" || check "/dev/${device##*/}" unchanged changed
done

if [ $failures = 0 ]; then
    echo "busy mount: refused, nothing written"
else
    echo "--- the run's output:" && tail -20 "$work/out" "$work/err"
fi
exit $((failures != 0))
