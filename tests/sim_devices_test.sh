#!/bin/bash
# The camera's device files seen from its shell: dd never truncates or grows a device, and
# stops at its end as a block device does; ordinary files keep dd's usual behaviour. The
# exFAT card shows every file and folder with mode 755, as the real filesystem does.
set -u
camsim=$1
work=$(mktemp -d /tmp/sim-devices-test-XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
check() { # description, command...
    local what=$1; shift
    if "$@"; then echo "ok   $what"; else echo "FAIL $what"; failures=$((failures + 1)); fi
}
size_of() { stat -c %s "$1"; }
on_camera() { "$camsim" run "$root" -- sh -c "$1" 2>"$work/err"; }
bytes_at() { od -An -c -j "$2" -N "$3" "$1" | tr -d ' \n'; } # file, offset, count

root=$work/camera
"$camsim" init "$root" >/dev/null || exit 1
p5=$root/dev/mmcblk0p5
size=$(size_of "$p5")
last_block=$((size / 512 - 1))
printf 'END!' | dd of="$p5" bs=1 seek=$((size - 4)) conv=notrunc status=none

# A bare "dd" is the stand-in: the camera shell looks commands up on PATH.
# --- writes within the device ----------------------------------------------------------------
on_camera 'printf abcd | dd of=/dev/mmcblk0p5 2>/dev/null'
check "dd within a device succeeds" test $? -eq 0
check "... writes the data" test "$(bytes_at "$p5" 0 4)" = abcd
check "... and truncates nothing after it" test "$(bytes_at "$p5" $((size - 4)) 4)" = 'END!'
check "... so the device keeps its size" test "$(size_of "$p5")" -eq "$size"

on_camera 'printf wxyz | dd of=/dev/mmcblk0p5 conv=sync bs=512 2>/dev/null'
check "a conv= of the caller's own is kept and notrunc merged into it" \
    test "$(bytes_at "$p5" 0 4)" = wxyz -a "$(size_of "$p5")" -eq "$size"
on_camera 'cd /dev && printf rel | dd of=mmcblk0p5 2>/dev/null'
check "a device named relative to /dev is a device too" test "$(size_of "$p5")" -eq "$size"

# --- writes across the end -----------------------------------------------------------------
on_camera "dd if=/dev/zero of=/dev/mmcblk0p5 bs=512 seek=$last_block count=3"
status=$?
check "dd across a device's end fails" test $status -eq 1
check "... with the device's error" grep -qx "dd: error writing '/dev/mmcblk0p5': No space left on device" "$work/err"
check "... leaves the size unchanged" test "$(size_of "$p5")" -eq "$size"
check "... and writes what fits" test "$(bytes_at "$p5" $((size - 4)) 4)" = '\0\0\0\0'

# --- ordinary files ------------------------------------------------------------------------
on_camera 'printf "a long first text" > /tmp/plain; printf short | dd of=/tmp/plain 2>/dev/null'
check "dd still truncates ordinary files" test "$(cat "$root/tmp/plain")" = short
on_camera 'dd if=/dev/zero of=/dev/shm/segment bs=1024 count=2 2>/dev/null && test "$(stat -c %s /dev/shm/segment)" = 2048'
check "dd still grows shared memory under /dev/shm" test $? -eq 0

# --- the exFAT card keeps no modes ------------------------------------------------------------
printf 'on the card' > "$work/note.txt" && chmod 600 "$work/note.txt"
"$camsim" card "$root" insert "$work/note.txt"
mode_of() { stat -c %a "$root/.camsim/volumes/mmcblk1p1/$1"; }
check "a file put on the card shows exFAT's mode 755" test "$(mode_of note.txt)" = 755
# Straight into the card's volume, which a mount shows at /mnt/mmc (the sanitizer build's
# stand-ins for mdev and mount do not start inside the camera).
on_camera 'cd /.camsim/volumes/mmcblk1p1 && umask 077 && echo x > made && mkdir folder && chmod 600 note.txt'
check "files and folders a program makes or changes on it show 755 afterwards" \
    test "$(mode_of made) $(mode_of folder) $(mode_of note.txt)" = "755 755 755"

echo "$failures failed"
test $failures -eq 0
