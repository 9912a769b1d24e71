#!/bin/bash
# One scenario on both engines: the same camera root and package, run once in the sandbox and
# once on the real kernel (camsim run --kernel), then the two roots compared: raw partitions
# byte for byte, filesystems by their file trees, RAM windows and display memory, the RAM
# root's files, the mount table, exit status, console and upgrade log line for line (time
# stamps and the flash tools' own progress output masked).
#
#   kernel_parity_test.sh HOST_BIN ARM_BIN SOURCE_DIR SCENARIO [KEEP_DIR]
#
# KEEP_DIR keeps the kernel's side for the power-cut sweep (its --from): the camera as it was
# before the run (prepared/) and as the run left it (reference/).
set -uo pipefail

host_bin=$1
arm_bin=$2
source_dir=$3
scenario=$4
keep_dir=${5:-}
camsim=$host_bin/camsim
fwpack=$host_bin/fwpack
source "$source_dir/sim/firmware_images.sh"
source "$source_dir/tests/root_compare.sh"
compared=sandbox against=kernel

work=$(mktemp -d "${TMPDIR:-/tmp}/kernel-parity.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
problem() {
    echo "DIFFERENCE: $*"
    failures=$((failures + 1))
}

# --- Scenarios: a prepared root (sandbox/) and the program's command line. ------------------

emmc_package() { # DIR OUT: the eMMC firmware, with the rtos image gzip'd and pcache lzop'd
    emmc_firmware "$1"
    gzip -9 -n -c "$1/rom.bin" > "$1/rom.bin.z" && mv "$1/rom.bin.z" "$1/rom.bin"
    lzop -c "$1/pcache.img" > "$1/pcache.img.z" && mv "$1/pcache.img.z" "$1/pcache.img"
    package "$fwpack" "$2" "$1" "${EMMC_IMAGES[@]}" > /dev/null
}

compressed_parttab() { # ROOT: rtos as GZIP, pcache as LZO
    sed -i -E 's/^(rtos +[^ ]+ +[0-9]+ +[^ ]+ +[0-9]+ +)None /\1GZIP /; s/^(pcache +[^ ]+ +[0-9]+ +[^ ]+ +[0-9]+ +)None /\1LZO  /' \
        "$1/etc/parttab"
}

prepare() {
    local root=$work/sandbox
    case $scenario in
    pixremap)
        "$camsim" init "$root" > /dev/null && "$camsim" seed-defects "$root" 7 2000 > /dev/null
        command=("$arm_bin/pixremap")
        ;;
    adjtool-store)
        "$camsim" init "$root" > /dev/null
        command=(sh -c "adjtool store TILT_INFO1 4 0x1234 && adjtool save-all")
        with=("$arm_bin/adjtool")
        ;;
    recovery)
        "$camsim" init "$root" > /dev/null
        emmc_firmware "$work/images" && package "$fwpack" "$work/fw.bin" "$work/images" "${EMMC_IMAGES[@]}" > /dev/null
        "$camsim" card "$root" insert "$work/fw.bin"
        command=("$arm_bin/flashrescue" fw.bin)
        ;;
    recovery-missing)
        "$camsim" init "$root" > /dev/null
        "$camsim" card "$root" insert
        command=("$arm_bin/flashrescue" missing.bin)
        ;;
    upgrade-emmc)
        "$camsim" init "$root" > /dev/null
        compressed_parttab "$root"
        emmc_package "$work/images" "$work/fw.bin"
        "$camsim" card "$root" insert "$work/fw.bin"
        command=("$arm_bin/fwupgrade" fw.bin)
        ;;
    upgrade-nand)
        "$camsim" init "$root" --nand > /dev/null
        nand_firmware "$work/images" && nand_firmware "$work/kernel-images" kernel || return 1
        # The simulated UBI images padded with erased bytes to the real ones' sizes, so that both
        # packages place every image at the same offset.
        for image in rootfs.ubi rw.ubi; do
            head -c $(($(stat -c %s "$work/kernel-images/$image") - $(stat -c %s "$work/images/$image"))) /dev/zero |
                tr '\0' '\377' >> "$work/images/$image"
        done
        package "$fwpack" "$work/fw.bin" "$work/images" "${NAND_IMAGES[@]}" > /dev/null &&
            package "$fwpack" "$work/fw-kernel.bin" "$work/kernel-images" "${NAND_IMAGES[@]}" > /dev/null
        "$camsim" card "$root" insert "$work/fw.bin"
        kernel_card=$work/fw-kernel.bin
        command=("$arm_bin/fwupgrade" fw.bin)
        ;;
    refused-emmc | refused-nand)
        local kind=
        [ "$scenario" = refused-nand ] && kind=--nand
        "$camsim" init "$root" $kind > /dev/null
        if [ -n "$kind" ]; then nand_firmware "$work/images"; images=("${NAND_IMAGES[@]}"); else emmc_firmware "$work/images"; images=("${EMMC_IMAGES[@]}"); fi
        # Without its kernel the camera could not boot: the plan is refused.
        package "$fwpack" "$work/fw.bin" "$work/images" "${images[@]:1}" > /dev/null
        "$camsim" card "$root" insert "$work/fw.bin"
        command=("$arm_bin/fwupgrade" fw.bin)
        ;;
    *)
        echo "no scenario $scenario" >&2
        exit 2
        ;;
    esac
}

command=()
with=()
kernel_card=
prepare || { echo "cannot prepare $scenario" >&2; exit 1; }
cp -a --sparse=always "$work/sandbox" "$work/kernel"
cp -a --sparse=always "$work/sandbox" "$work/before"
# The kernel's card carries the package with real UBI images, under the same name.
if [ -n "$kernel_card" ]; then
    cp "$kernel_card" "$work/kernel/.camsim/volumes/mmcblk1p1/fw.bin"
fi

if [ -n "$keep_dir" ]; then
    rm -rf "$keep_dir" && mkdir -p "$keep_dir" && cp -a --sparse=always "$work/kernel" "$keep_dir/prepared" ||
        { echo "cannot keep the prepared camera in $keep_dir" >&2; exit 1; }
fi

with_options=()
for program in "${with[@]}"; do with_options+=(--with "$program"); done
"$camsim" run "$work/sandbox" --arch armhf --timeout 300 "${with_options[@]}" -- "${command[@]}" \
    > "$work/sandbox.out" 2> "$work/sandbox.err"
sandbox_status=$?
"$camsim" run "$work/kernel" --kernel --timeout 300 "${with_options[@]}" -- "${command[@]}" \
    > "$work/kernel.out" 2> "$work/kernel.err"
kernel_status=$?

# --- Comparison. -------------------------------------------------------------------------------

[ "$sandbox_status" = "$kernel_status" ] || problem "exit status: sandbox $sandbox_status, kernel $kernel_status"

compare_text() { # NAME SANDBOX KERNEL
    if ! diff <(mask "$2") <(mask "$3") > "$work/diff" 2>&1; then
        problem "$1 differs (< sandbox, > kernel):"
        head -n 40 "$work/diff"
    fi
}
compare_text "standard output" "$work/sandbox.out" "$work/kernel.out"
compare_text "standard error" "$work/sandbox.err" "$work/kernel.err"
for log in upgrade.txt mnt/root/fw/log/upgrade.txt; do
    if [ -f "$work/sandbox/$log" ] || [ -f "$work/kernel/$log" ]; then
        compare_text "/$log" "$work/sandbox/$log" "$work/kernel/$log"
    fi
done

grep -v '^#' "$work/sandbox/etc/parttab" | while read -r name device size image number comp type rest; do
    [ -n "$name" ] || continue
    echo "$name $device $type"
done > "$work/partitions"
while read -r name device type; do
    case $type in
    ext4 | ubifs)
        tree_of "$work/sandbox" "$device" "$type" "$work/trees/sandbox/$name"
        tree_of "$work/kernel" "$device" "$type" "$work/trees/kernel/$name"
        compare_trees "$name ($device)" "$work/trees/sandbox/$name" "$work/trees/kernel/$name"
        ;;
    *)
        cmp -s "$work/sandbox$device" "$work/kernel$device" ||
            problem "$name ($device): $(cmp "$work/sandbox$device" "$work/kernel$device" 2>&1 | head -1)"
        ;;
    esac
done < "$work/partitions"
for device in mmcblk0p1 mmcblk0p2 mmcblk0p3 mmcblk0p5; do
    grep -q " /dev/$device " "$work/partitions" && continue
    cmp -s "$work/sandbox/dev/$device" "$work/kernel/dev/$device" || problem "/dev/$device: the preference copies differ"
done

for region in 0x85000000:0x1000000 0x96000000:0x500000 0x1000E000:0x1000; do
    for side in sandbox kernel; do
        dd if="$work/$side/dev/mem" bs=4096 iflag=skip_bytes,count_bytes skip=$((${region%%:*})) \
            count=$((${region#*:})) status=none > "$work/mem-$side"
    done
    cmp -s "$work/mem-sandbox" "$work/mem-kernel" || problem "physical memory at ${region%%:*}: $(cmp "$work/mem-sandbox" "$work/mem-kernel" | head -1)"
done

# The RAM root, less the simulation's own bookkeeping.
ram_tree() { # ROOT OUT
    mkdir -p "$2"
    (cd "$1" && find . -mindepth 1 -maxdepth 1 ! -name bin ! -name sbin ! -name lib ! -name lib64 ! -name dev \
        ! -name proc ! -name sys ! -name .camsim ! -name mnt ! -name var ! -name usr -exec cp -a {} "$2/" \;)
    [ -d "$1/usr/sbin" ] && mkdir -p "$2/usr" && cp -a "$1/usr/sbin" "$2/usr/"
    rm -f "$2/tmp/fwupgrade.lock"  # the last holder's process id, which differs from engine to engine
}
ram_tree "$work/sandbox" "$work/ram/sandbox"
ram_tree "$work/kernel" "$work/ram/kernel"
compare_trees "the RAM root" "$work/ram/sandbox" "$work/ram/kernel"

# The card's files (the carried folder of an upgrade among them), less the package itself,
# which differs between the engines by its UBI images.
if [ -d "$work/sandbox/.camsim/volumes/mmcblk1p1" ]; then
    for side in sandbox kernel; do
        mkdir -p "$work/card/$side"
        cp -a "$work/$side/.camsim/volumes/mmcblk1p1/." "$work/card/$side/"
        rm -f "$work/card/$side/fw.bin"
    done
    compare_trees "the card" "$work/card/sandbox" "$work/card/kernel"
fi

mounts() { awk '$1 !~ /^(proc|sysfs|tmpfs)$/ && $2 != "/" { print $1, $2, $3 }' "$1/proc/mounts" | sort; }
diff <(mounts "$work/sandbox") <(mounts "$work/kernel") > "$work/diff" || {
    problem "the mount tables differ (< sandbox, > kernel):"
    cat "$work/diff"
}

# A refused plan writes nothing, on either engine.
if [[ $scenario == refused-* ]]; then
    for device in "$work/before"/dev/mmcblk* "$work/before"/dev/mtd*; do
        [ -e "$device" ] || continue  # an eMMC camera has no MTD device
        for side in sandbox kernel; do
            cmp -s "$device" "$work/$side/dev/${device##*/}" || problem "$side: ${device##*/} was written by a refused upgrade"
        done
    done
fi

if [ -n "$keep_dir" ]; then
    cp -a --sparse=always "$work/kernel" "$keep_dir/reference" || problem "cannot keep the kernel's run in $keep_dir"
fi

if [ $failures -ne 0 ]; then
    echo "--- sandbox standard error:"; tail -n 20 "$work/sandbox.err"
    echo "--- kernel standard error:"; tail -n 20 "$work/kernel.err"
    echo "$scenario: $failures differences"
    exit 1
fi
echo "$scenario: both engines agree (status $sandbox_status)"
