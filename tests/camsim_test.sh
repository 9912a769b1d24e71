#!/bin/bash
# The simulated camera seen from outside: layout, pass-through, isolation, the test launcher
# and the status report.
set -u
camsim=$1
work=$(mktemp -d /tmp/camsim-test-XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
check() { # description, command...
    local what=$1; shift
    if "$@"; then echo "ok   $what"; else echo "FAIL $what"; failures=$((failures + 1)); fi
}
size_of() { stat -c %s "$1"; }

root=$work/camera
"$camsim" init "$root" || exit 1

# --- layout --------------------------------------------------------------------------------
check "dev/mem covers physical memory up to 0x96500000" test "$(size_of "$root/dev/mem")" -ge $((0x96500000))
check "dev/mem is sparse" test "$(du -k "$root/dev/mem" | cut -f1)" -lt 1024
for p in 1 2 3 5; do
    check "eMMC partition p$p exists and is blank" cmp -s -n "$(size_of "$root/dev/mmcblk0p$p")" \
        "$root/dev/mmcblk0p$p" /dev/zero
done
check "p3 holds the furthest backup copy (sector 13520 + 2056)" \
    test "$(size_of "$root/dev/mmcblk0p3")" -ge $(((13520 + 2056) * 512))
check "the camera's shell is busybox" test -L "$root/bin/sh"
check "etc/passwd names root" grep -q '^root:x:0:0:' "$root/etc/passwd"
check "proc/mounts is in the kernel's format" \
    grep -qE '^[^ ]+ / [^ ]+ rw[^ ]* 0 0$' "$root/proc/mounts"
check "init refuses a root that is not empty" bash -c "! '$camsim' init '$root' 2>/dev/null"
mkdir "$work/empty"
check "init accepts an existing empty directory" "$camsim" init "$work/empty"

# --- pass-through --------------------------------------------------------------------------
printf 'in\0put' >"$work/stdin"
"$camsim" run "$root" -- sh -c 'cat; printf "to err\n" >&2; exit 7' <"$work/stdin" >"$work/out" 2>"$work/err"
status=$?
check "exit status passes through" test $status -eq 7
check "standard input and output pass through byte for byte" cmp -s "$work/stdin" "$work/out"
check "standard error passes through" test "$(cat "$work/err")" = "to err"

# --- isolation -----------------------------------------------------------------------------
marker=/tmp/camsim-host-marker-$$
touch "$marker"
"$camsim" run "$root" -- sh -c "test ! -e $marker"
check "the host's /tmp is not visible" test $? -eq 0
check "writes to /etc land in the camera" "$camsim" run "$root" -- sh -c 'echo x > /etc/written-inside'
check "... and not on the host" test ! -e /etc/written-inside -a -e "$root/etc/written-inside"
check "host /usr is read-only" "$camsim" run "$root" -- sh -c '! touch /usr/bin/written-inside 2>/dev/null'
check "... and untouched" test ! -e /usr/bin/written-inside
for d in /home /mnt /opt /sys /root; do
    ls -A "$root$d" 2>/dev/null >"$root/.camsim/own-$(basename $d)"
done
check "host home directories, /mnt, /opt and /sys are not reachable: only the camera's own" \
    "$camsim" run "$root" -- sh -c \
    'for d in /home /mnt /opt /sys /root; do test "$(ls -A $d 2>/dev/null)" = "$(cat /.camsim/own-$(basename $d))" || exit 1; done'
check "no host devices" "$camsim" run "$root" -- sh -c \
    'for d in /dev/*; do case $d in /dev/null|/dev/zero|/dev/full|/dev/random|/dev/urandom|/dev/tty|/dev/shm|/dev/mem|/dev/fb0|/dev/mmcblk*|/dev/mtd*|/dev/ubi*) ;; *) echo "$d"; exit 1;; esac; done'
check "no network but loopback" "$camsim" run "$root" -- sh -c \
    'test "$(tail -n +3 /proc/net/dev | cut -d: -f1 | tr -d " ")" = lo'
check "nothing inside can mount over the host" "$camsim" run "$root" -- sh -c \
    '! mount -t tmpfs none /tmp 2>/dev/null'
rm -f "$marker"
before=$(find "$work" -maxdepth 1 | sort)
"$camsim" run "$root" -- sh -c 'cd /; for d in .. ../.. /proc/1/root/..; do echo x > $d/escaped 2>/dev/null; done; true'
check "relative and /proc paths cannot leave the root" test "$before" = "$(find "$work" -maxdepth 1 | sort)"

# --- test launcher -------------------------------------------------------------------------
mkdir "$work/tmp"
TMPDIR=$work/tmp "$camsim" test -- sh -c 'test -e /dev/mem && exit 3'
check "camsim test runs in a fresh root and passes the status" test $? -eq 3
check "camsim test removes its root" test -z "$(ls "$work/tmp")"
TMPDIR=$work/tmp CAMSIM_KEEP_ROOT=1 "$camsim" test -- sh -c 'echo kept > /tmp/note' 2>"$work/err"
kept=$(sed -n 's/^camsim: kept camera root //p' "$work/err")
check "CAMSIM_KEEP_ROOT keeps it for debugging" test "$(cat "$kept/tmp/note" 2>/dev/null)" = kept

# --- status --------------------------------------------------------------------------------
# A stamped "adj_sys" record, made independently of the store's code: magic, CRC-32 of the
# body, size 3584; in RAM at 0x85600000 and as main copy at sector 0 of p1.
python3 - "$root" <<'PY'
import sys, zlib, struct
root = sys.argv[1]
body = bytes((i * 7) & 0xFF for i in range(3584 - 512))
record = struct.pack('<4sII', b'\x33\x00\x33\x00', zlib.crc32(body), 3584) + bytes(500) + body
with open(root + '/dev/mem', 'r+b') as f:
    f.seek(0x85600000); f.write(record)
with open(root + '/dev/mmcblk0p1', 'r+b') as f:
    f.write(record)
broken = bytearray(record); broken[600] ^= 1
with open(root + '/dev/mmcblk0p5', 'r+b') as f:
    f.write(broken)
PY
"$camsim" status "$root" >"$work/status"
line=$(grep -E '^ +4 adj_sys ' "$work/status")
check "status shows the valid RAM and main copies" \
    bash -c "echo '$line' | grep -qE 'valid [0-9a-f]{8} +valid [0-9a-f]{8} +blank +bad crc +agree'"
check "status shows blank partitions as blank" grep -qE '^ +9 adj_dpc +0x85619000 +5246976 +blank +blank +blank +blank' "$work/status"
check "status lists the mounts and the journal" \
    bash -c "grep -q '^Mounts' '$work/status' && grep -q '^Tools journal' '$work/status'"

# --- what camsim says --------------------------------------------------------------------------
check "camsim --help goes to standard output" bash -c "'$camsim' --help 2>/dev/null | grep -q '^usage: camsim init'"
check "camsim fail refuses a command the camera does not have" \
    bash -c "! '$camsim' fail '$root' nosuchtool 2>'$work/err' && grep -qx 'camsim: $root: the camera has no command nosuchtool' '$work/err'"
check "camsim card insert names the file it cannot find" \
    bash -c "! '$camsim' card '$root' insert '$work/missing.bin' 2>'$work/err' && grep -qx 'camsim: $work/missing.bin: cannot put it on the card: No such file or directory' '$work/err'"
check "camsim fail makes any camera command fail, and --clear lets it run again" bash -c "
    '$camsim' fail '$root' mkdir && ! '$camsim' run '$root' -- mkdir /tmp/made 2>/dev/null &&
    grep -q '^tool: mkdir /tmp/made -> failed: told to fail$' '$root/var/log/camsim/journal' &&
    '$camsim' fail '$root' mkdir --clear && '$camsim' run '$root' -- mkdir /tmp/made"

printf 'untrusted comment: minisign public key 0000000000000000\nRWQAAAAAAAAAAA==\n' >"$work/release.pub"
check "camsim init --key puts the key among the camera's trusted ones" bash -c "
    '$camsim' init '$work/keyed' --key '$work/release.pub' >/dev/null &&
    cmp -s '$work/release.pub' '$work/keyed/etc/fwupgrade/keys/release.pub'"
check "camsim init --key refuses a key file that is not there" bash -c "
    ! '$camsim' init '$work/unkeyed' --key '$work/missing.pub' 2>/dev/null && ! test -e '$work/unkeyed/etc'"

echo "$failures failed"
test $failures -eq 0
