#!/bin/bash
# A full NAND and a full eMMC upgrade by the ARM fwupgrade on the real kernel (camsim run
# --kernel), against a floor measured in the same VM run: the same images written into the
# same partitions by the real tools alone (flash_erase, nandwrite, ubiformat; dd, gzip), plus the
# pauses the upgrade procedures fix (the eMMC procedure's two one-second pauses and its four
# 10 ms boot partition switch pauses). Two rounds each, alternating; the ratio of the sums.
# Usage: kernel_upgrade_run.sh HOST_BUILD_DIR ARM_BUILD_DIR [WORK_DIR]
set -euo pipefail
host=$(realpath "$1")
arm=$(realpath "$2")
work=${3:-${TMPDIR:-/tmp}/kernel-upgrade-bench}
camsim=$host/bin/camsim
fwpack=$host/bin/fwpack
source "$(dirname "$0")/../sim/firmware_images.sh"

# floor_script KIND PACKAGE ROOT PLAN: the shell commands that write the package's images into
# the partitions fwupgrade's plan (its console, PLAN) writes them to, with the real tools alone.
floor_script() {
    local kind=$1 package=$2 root=$3 plan=$4
    echo '#!/bin/sh'
    local -A written
    local partition
    for partition in $(awk '$1 ~ /^[a-z_]+$/ && $2 ~ /^\/dev\// && $3 == "write" { print $1 }' "$plan"); do
        written[$partition]=1
    done
    local -A offset size number
    local n=0 image
    while read -r image; do
        case $image in '#'* | '') continue ;; esac
        number[$image]=$n
        n=$((n + 1))
    done < "$root/etc/imagetab"
    local i o s
    while read -r i o s rest; do
        offset[$i]=$o
        size[$i]=$s
    done < <("$fwpack" info "$package" | awk '$1 ~ /^[0-9]+$/ { print $1, $2, $3 }')
    local name device mib comp type
    while read -r name device mib image _ comp type rest; do
        case $name in '#'* | '') continue ;; esac
        [ -n "${written[$name]:-}" ] && [ -n "${number[$image]:-}" ] || continue
        local k=${number[$image]}
        [ -n "${offset[$k]:-}" ] || continue
        local slice="dd if=/mnt/mmc/fw.bin bs=64k iflag=skip_bytes,count_bytes skip=${offset[$k]} count=${size[$k]} 2>/dev/null"
        case $kind:$type in
        nand:mtd) echo "flash_erase $device 0 0 && $slice | /usr/lib/camsim-kernel/debian/nandwrite -p $device -" ;;
        nand:ubifs) echo "flash_erase $device 0 0 && $slice | /usr/lib/camsim-kernel/debian/ubiformat $device -y -f - -S ${size[$k]}" ;;
        emmc:*)
            local seek=
            [ "$name" = bootloader ] && seek="obs=512 seek=1"
            case $comp in
            GZIP) echo "$slice | gzip -d -c | dd of=$device bs=1M $seek" ;;
            LZO) echo "$slice | lzop -d -c | dd of=$device bs=1M $seek" ;;
            *) echo "$slice | dd of=$device bs=1M $seek" ;;
            esac
            ;;
        esac
    done < "$root/etc/parttab"
    [ "$kind" = emmc ] && echo "sleep 2; usleep 40000"
    echo sync
}

run_case() { # KIND
    local kind=$1
    local camera=$work/$kind-camera images=$work/$kind-images
    rm -rf "$camera" "$images"
    if [ "$kind" = nand ]; then
        "$camsim" init "$camera" --nand > /dev/null
        nand_firmware "$images" kernel
        package "$fwpack" "$work/fw.bin" "$images" "${NAND_IMAGES[@]}" > /dev/null
    else
        "$camsim" init "$camera" > /dev/null
        emmc_firmware "$images"
        package "$fwpack" "$work/fw.bin" "$images" "${EMMC_IMAGES[@]}" > /dev/null
    fi
    "$camsim" card "$camera" insert "$work/fw.bin"
    # The plan, from the sandbox on a copy of the camera.
    rm -rf "$work/plan-camera" && cp -a --sparse=always "$camera" "$work/plan-camera"
    "$camsim" run "$work/plan-camera" -- "$host/bin/fwupgrade" fw.bin > "$work/plan.txt" 2>&1 || true
    floor_script "$kind" "$work/fw.bin" "$camera" "$work/plan.txt" > "$work/floor.sh"
    cat > "$work/bench.sh" << 'EOF'
#!/bin/sh
echo 2 > /sys/devices/platform/dw_mmc_sdcard.0/sdcard_support
mdev -s
mkdir -p /mnt/mmc && mount -t exfat /dev/mmcblk1p1 /mnt/mmc || exit 1
now() { cut -d' ' -f1 /proc/uptime; }
for round in 1 2; do
    a=$(now)
    fwupgrade fw.bin > /dev/null 2>&1 || { echo "fwupgrade failed"; exit 1; }
    sync
    b=$(now)
    sh /.camsim/bin/floor.sh > /dev/null 2>&1 || { echo "the floor failed"; exit 1; }
    c=$(now)
    echo "round $round $a $b $c"
done
EOF
    "$camsim" run "$camera" --kernel --timeout 1200 --with "$arm/bin/fwupgrade" --with "$work/floor.sh" \
        --with "$work/bench.sh" -- sh /.camsim/bin/bench.sh > "$work/$kind.out"
    awk -v kind="$kind" '$1 == "round" { up += $4 - $3; floor += $5 - $4; n++ }
        END { printf "%s: fwupgrade %.2f s, floor %.2f s (%d rounds): %.2fx\n", kind, up / n, floor / n, n, up / floor }' \
        "$work/$kind.out"
}

mkdir -p "$work"
run_case nand
run_case emmc
