#!/bin/bash
# The kernel engine's own promises, each on one boot: a run that does nothing hands the root
# back byte for byte (every device file, physical memory, the RAM root); exit status, standard
# output and error pass through apart, and --uid runs the program as that user; --timeout stops
# the camera with 124; the camera's reboot command ends the run with 125.
#   kernel_engine_test.sh CAMSIM [runs | ends]
# "runs" (the default) checks the round trip and the program's status, output and user, "ends"
# the time-out and the reboot.
set -uo pipefail
camsim=$1
part=${2:-runs}
work=$(mktemp -d "${TMPDIR:-/tmp}/kernel-engine.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
check() { # WHAT EXPECTED ACTUAL
    if [ "$2" != "$3" ]; then
        echo "FAIL: $1: expected [$2], got [$3]"
        failures=$((failures + 1))
    fi
}

runs() {
    # A round trip of a NAND camera (it has eMMC preference partitions too) with a card in.
    "$camsim" init "$work/camera" --nand > /dev/null
    echo "a file on the card" > "$work/note.txt"
    "$camsim" card "$work/camera" insert "$work/note.txt"
    "$camsim" hold "$work/camera" on
    "$camsim" board-version "$work/camera" 9
    cp -a --sparse=always "$work/camera" "$work/before"
    "$camsim" run "$work/camera" --kernel -- true
    check "status of true" 0 $?
    for device in "$work/before"/dev/*; do
        name=${device##*/}
        [ -f "$device" ] || continue
        cmp -s "$device" "$work/camera/dev/$name" || check "/dev/$name after a round trip" same "$(cmp "$device" "$work/camera/dev/$name" | head -1)"
    done
    diff -r --no-dereference -x dev -x proc -x .camsim -x usr "$work/before" "$work/camera" > "$work/diff" 2>&1
    check "the RAM root after a round trip" "" "$(head -5 "$work/diff")"
    check "the card's files after a round trip" "a file on the card" "$(cat "$work/camera/.camsim/volumes/mmcblk1p1/note.txt")"

    # Standard output and error apart, the exit status, the user: on an eMMC camera, which boots
    # faster.
    "$camsim" init "$work/emmc" > /dev/null
    "$camsim" run "$work/emmc" --kernel --uid 1000 -- sh -c 'id -u; echo to-out; echo to-err >&2; exit 7' \
        > "$work/out" 2> "$work/err"
    check "exit status" 7 $?
    check "standard output" $'1000\nto-out' "$(cat "$work/out")"
    check "standard error" "to-err" "$(cat "$work/err")"
}

ends() {
    "$camsim" init "$work/emmc" > /dev/null
    "$camsim" run "$work/emmc" --kernel --timeout 3 -- sleep 1000 2> "$work/err"
    check "status at the time-out" 124 $?
    check "message at the time-out" "camsim: time-out after 3 seconds: the camera was stopped" "$(cat "$work/err")"

    "$camsim" run "$work/emmc" --kernel -- sh -c 'reboot -f; echo still running'
    check "status after reboot" 125 $?
}

case $part in
runs) runs ;;
ends) ends ;;
*) echo "kernel_engine_test.sh: no part $part" >&2 && exit 2 ;;
esac
[ $failures = 0 ] && echo "kernel engine ($part): all checks passed"
exit $((failures != 0))
