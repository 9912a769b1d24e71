#!/bin/bash
# A full NAND and a full eMMC upgrade by the ARM fwupgrade on the real kernel (camsim run
# --kernel), against a floor measured in the same VM run: the same images written into the
# same partitions by the real tools alone (flash_erase, nandwrite, ubiformat; dd, gzip), plus the
# pauses the upgrade procedures fix (the eMMC procedure's two one-second pauses and its four
# 10 ms boot partition switch pauses). Between the two, a second floor: every command fwupgrade's
# console shows for the same package (its procedure: table page, carry folder, backups, mounts),
# replayed by one shell with the same fixed pauses, which leaves fwupgrade's own work (the
# package's verification, the plan, a shell for each command) as the difference. Two rounds
# each, alternating; the ratios of the sums.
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

# procedure.awk: turns fwupgrade's console into its commands for one shell: "$ set -o
# pipefail;COMMAND" lines as they are, its mount(2) and umount(2) calls as mount and umount, and
# the fixed pauses (0.1 s before each ubiattach; the eMMC procedure's, given as PAUSES). It runs
# in the VM on the console of the first round (the sandbox's stand-ins take no real UBI image).
procedure_awk() {
    cat << 'EOF'
#!/usr/bin/awk -f
BEGIN { print "#!/bin/sh" }
/^\$ set -o pipefail;/ {
    command = substr($0, length("$ set -o pipefail;") + 1)
    if (command ~ /^ubiattach /) {
        print "usleep 100000"
        if (match(command, /-d [0-9]+/)) ubi = substr(command, RSTART + 3, RLENGTH - 3)
    }
    print command " > /dev/null 2>&1"
}
/^\$ mount\(/ {
    split(substr($0, 10), field, ", ")
    sub(/\) *$/, "", field[5])
    source = field[3] == "ubifs" ? "ubi" ubi "_0" : field[1]
    print "mount -t " field[3] (field[5] != "" ? " -o " field[5] : "") " " source " " field[2]
}
/^\$ umount\(/ {
    point = substr($0, 10)
    sub(/\).*$/, "", point)
    print "umount " point
}
END { if (pauses != "") print pauses; print "sync" }
EOF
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
    procedure_awk > "$work/procedure.awk"
    local pauses=
    [ "$kind" = emmc ] && pauses="sleep 2; usleep 40000"
    {
        echo "#!/bin/sh"
        echo "pauses='$pauses'"
        cat << 'EOF'
echo 2 > /sys/devices/platform/dw_mmc_sdcard.0/sdcard_support
mdev -s
mkdir -p /mnt/mmc && mount -t exfat /dev/mmcblk1p1 /mnt/mmc || exit 1
now() { cut -d' ' -f1 /proc/uptime; }
# Each run starts from the same state: no UBI volume mounted or attached (fwupgrade leaves the
# read-write one mounted, and a flash_erase of an attached partition fails).
settle() {
    awk '$1 ~ /^(\/dev\/)?ubi/ { print $2 }' /proc/mounts | while read -r point; do umount "$point"; done
    for ubi in /sys/class/ubi/ubi[0-9]*; do
        [ -e "$ubi/mtd_num" ] && ubidetach -m "$(cat "$ubi/mtd_num")" > /dev/null
    done
    sync
}
for round in 1 2; do
    settle
    a=$(now)
    fwupgrade fw.bin > /tmp/console 2>&1 || { echo "fwupgrade failed"; exit 1; }
    sync
    b=$(now)
    [ -f /tmp/procedure.sh ] || awk -v pauses="$pauses" -f /.camsim/bin/procedure.awk /tmp/console > /tmp/procedure.sh
    settle
    c=$(now)
    sh /tmp/procedure.sh > /dev/null 2>&1
    d=$(now)
    settle
    e=$(now)
    sh /.camsim/bin/floor.sh > /dev/null 2>&1 || { echo "the floor failed"; exit 1; }
    f=$(now)
    echo "round $round $a $b $c $d $e $f"
done
EOF
    } > "$work/bench.sh"
    "$camsim" run "$camera" --kernel --timeout 1200 --with "$arm/bin/fwupgrade" --with "$work/floor.sh" \
        --with "$work/procedure.awk" --with "$work/bench.sh" -- sh /.camsim/bin/bench.sh > "$work/$kind.out"
    awk -v kind="$kind" '$1 == "round" { up += $4 - $3; procedure += $6 - $5; floor += $8 - $7; n++ }
        END { printf "%s: fwupgrade %.2f s, its commands alone %.2f s (%.2fx), the images by the tools alone %.2f s (%.2fx); %d rounds\n",
                     kind, up / n, procedure / n, up / procedure, floor / n, up / floor, n }' \
        "$work/$kind.out"
}

mkdir -p "$work"
run_case nand
run_case emmc
