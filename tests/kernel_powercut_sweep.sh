#!/bin/bash
# Power cuts and kills on the real kernel. For each point a copy of a prepared camera runs the
# scenario with the power cut there (camsim run --kernel --cut-at C.M: the page cache and the
# RAM root are lost, the NAND and what reached the disks stay) or with the program killed there
# (--kill-at C); the camera then starts again with what its recovery environment holds and runs
# the program once more. Every device must then hold what a run that was never cut leaves:
# raw partitions byte for byte, filesystems by their file trees (the upgrade logs aside, which
# tell of the cut), goldname.txt and the preference partitions.
#
#   kernel_powercut_sweep.sh HOST_BIN ARM_BIN SOURCE SCENARIO [--from DIR] [POINT... | cuts | kills]
#   SCENARIO: upgrade-nand | upgrade-emmc | recovery
#   POINT:    C.M for a cut at the C-th command, moment M; kC for a kill there; "cuts": every
#             command at moments 0 and 4 (a reboot at 0 only), and at 1 to 3 where it writes
#             image data; "kills": a kill at every command
#   --from DIR: the prepared camera and its run never cut as kernel_parity_test.sh keeps them
#             (DIR/prepared, DIR/reference), instead of a camera and a run of the sweep's own;
#             the points are then given one by one
set -uo pipefail
host=$1 arm=$2 source=$3 scenario=$4
shift 4
from=
if [ "${1:-}" = --from ]; then
    from=$2
    shift 2
fi
points=("$@")
camsim=$host/camsim
source "$source/sim/firmware_images.sh"
source "$source/tests/root_compare.sh"
compared="never cut" against="cut"
work=$(mktemp -d "${TMPDIR:-/tmp}/kernel-sweep.XXXXXX")
trap '[ "${KEEP:-}" = 1 ] || rm -rf "$work"' EXIT
failures=0
problem() {
    echo "FAIL at $point: $*"
    failures=$((failures + 1))
}

camera=$work/prepared
reference=$work/reference
prepare_camera() {
    case $scenario in
    *-nand)
        nand_firmware "$work/images" kernel
        package "$host/fwpack" "$work/fw.bin" "$work/images" "${NAND_IMAGES[@]}" > /dev/null
        "$camsim" init "$camera" --nand > /dev/null
        ;;
    *)
        emmc_firmware "$work/images"
        package "$host/fwpack" "$work/fw.bin" "$work/images" "${EMMC_IMAGES[@]}" > /dev/null
        "$camsim" init "$camera" > /dev/null
        ;;
    esac
    "$camsim" card "$camera" insert "$work/fw.bin"
}

if [ "$scenario" = recovery ]; then
    program=("$arm/flashrescue" fw.bin)
    finished=125  # the recovery ends with a reboot
else
    program=("$arm/fwupgrade" fw.bin)
    finished=0
fi

run() { # ROOT [OPTIONS...]: the program on the kernel engine
    local root=$1
    shift
    "$camsim" run "$root" --kernel --timeout 900 "$@" -- "${program[@]}"
}

# The run that is never cut, which also counts the program's commands.
if [ -n "$from" ]; then
    camera=$from/prepared reference=$from/reference
    if [ ! -d "$camera" ] || [ ! -d "$reference" ]; then
        echo "kernel_powercut_sweep.sh: $from holds no prepared camera and run never cut" >&2
        exit 2
    fi
    case ${points[*]:-cuts} in
    cuts | kills) echo "kernel_powercut_sweep.sh: --from: give the points one by one" >&2 && exit 2 ;;
    esac
    commands=
else
    prepare_camera
    cp -a --sparse=always "$camera" "$reference"
    point=reference
    run "$reference" --cut-at 100000 > "$work/reference.out" 2> "$work/reference.err"
    status=$?
    [ "$status" = "$finished" ] || { problem "the run without a cut ended with $status"; tail -5 "$work/reference.err"; exit 1; }
    commands=$(sed -n 's/^camsim: the program started \([0-9]*\) commands$/\1/p' "$work/reference.err")
    [ -n "$commands" ] || { problem "no count of commands"; exit 1; }
fi
# The commands as the engine counted them, one line each ("N: COMMAND"), in .camsim/commands.
case ${points[*]:-cuts} in
cuts)
    points=()
    while IFS=: read -r command text; do
        points+=("$command.0")
        case $text in
        *nandwrite\ -p\ -O* | *ubiformat* | *pv\ *) points+=("$command.1" "$command.2" "$command.3") ;;
        esac
        # The camera's reboot never returns: there is no moment after it.
        [[ $text == *reboot\ -f* ]] || points+=("$command.4")
    done < "$reference/.camsim/commands"
    ;;
kills)
    points=()
    for ((command = 1; command <= commands; command++)); do points+=("k$command"); done
    ;;
esac

partitions() { # ROOT: name, device and type of every partition
    grep -v '^#' "$1/etc/parttab" | while read -r name device size image number comp type rest; do
        [ -n "$name" ] && echo "$name $device $type"
    done
}

# The devices of ROOT against the reference's.
compare_devices() { # ROOT
    local root=$1 name device type
    while read -r name device type; do
        case $type in
        ext4 | ubifs)
            rm -rf "$work/trees"
            tree_of "$reference" "$device" "$type" "$work/trees/reference"
            tree_of "$root" "$device" "$type" "$work/trees/cut"
            rm -rf "$work/trees/reference/fw/log" "$work/trees/cut/fw/log"
            compare_trees "$name ($device)" "$work/trees/reference" "$work/trees/cut"
            ;;
        *)
            cmp -s "$reference$device" "$root$device" ||
                problem "$name ($device): $(cmp "$reference$device" "$root$device" 2>&1 | head -1)"
            ;;
        esac
    done < <(partitions "$root")
    for device in mmcblk0p1 mmcblk0p2 mmcblk0p3 mmcblk0p5; do
        partitions "$root" | grep -q " /dev/$device " && continue
        cmp -s "$reference/dev/$device" "$root/dev/$device" || problem "/dev/$device: the preference copies differ"
    done
}

# Each point's outcome as it comes, so that a sweep stopped half-way still tells how far it got.
tried=0 failures_before=0
point_done() {
    echo "point $tried of ${#points[@]} ($point): $([ "$failures" = "$failures_before" ] && echo passed || echo FAILED)"
    failures_before=$failures
}
for point in "${points[@]}"; do
    tried=$((tried + 1))
    root=$work/cut
    rm -rf "$root" && cp -a --sparse=always "$camera" "$root"
    case $point in
    k*) run "$root" --kill-at "${point#k}" > "$work/cut.out" 2> "$work/cut.err" ;;
    *) run "$root" --cut-at "$point" > "$work/cut.out" 2> "$work/cut.err" ;;
    esac
    status=$?
    # A cut stops the camera, a kill the program: 137 both (SIGKILL).
    if [ "$status" != 137 ]; then
        problem "the run with the fault ended with $status"
        tail -3 "$work/cut.err"
    fi
    run "$root" > "$work/again.out" 2> "$work/again.err"
    status=$?
    if [ "$status" != "$finished" ]; then
        problem "the run after it ended with $status: $(grep -v PROGRESS "$work/again.err" | tail -2 | tr '\n' ' ')"
        point_done
        continue
    fi
    compare_devices "$root"
    point_done
done
echo "$scenario: $tried points tried${commands:+ ($commands commands)}, $failures failures"
exit $((failures != 0))
