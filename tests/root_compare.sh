# What the kernel engine's tests share to compare two camera roots: masks for the tools' own
# output, and filesystems by their file trees. The caller defines problem() and $work.

# The tools' own progress and statistics differ between the camera builds' and Debian's, and
# from run to run (dd's record counts follow how its pipe happened to be filled, the verifier's
# progress thread samples the position when it wakes): the masks take them out, and time stamps.
mask() {
    tr '\r' '\n' < "$1" | sed -E \
        -e 's/[0-9]{4}[-/][0-9]{2}[-/][0-9]{2}[ T_][0-9]{2}:[0-9]{2}:[0-9]{2}/TIME/g' \
        -e 's/[0-9]+:[0-9]{2}:[0-9]{2}/TIME/g' \
        -e 's/^[0-9]+\+[0-9]+ records (in|out)$/N+N records \1/' \
        -e 's/\[PROGRESS\] : \[ *[0-9]+\] ?//g' \
        | grep -v -E '^(Writing data to block|Erasing [0-9]+ Kibyte|ubiformat: |libscan: |ubiattach: |UBI device number|Volume ID|Set volume size|Padding |ECC |Bad block|Number of bad blocks|Number of bbt blocks|Block size|Dumping data|mkfs.ext4|mke2fs|Discarding|Creating filesystem|Allocating group|Writing inode|Writing superblocks|Creating journal|Filesystem UUID|Superblock backups|[[:space:]]+[0-9]+, [0-9]+|Done\.|$)' \
        | grep -v -E '(B/s|iB |[0-9]+%)' || true
}
# A filesystem's files as the camera sees them at its next mount: the volume's directory while it
# is in step with the device, else the device's own files.
tree_of() { # ROOT DEVICE TYPE OUT
    local root=$1 device=$2 type=$3 out=$4
    local volume=$root/.camsim/volumes/${device#/dev/}
    mkdir -p "$out"
    # The stamp the simulation writes when it fills the directory: modification time and size.
    local stamp
    stamp="$(stat -c '%Y' "$root$device").$(stat -c '%y' "$root$device" | sed -E 's/.*\.0*([0-9]+) .*/\1/') $(stat -c %s "$root$device")"
    if [ -d "$volume" ] && [ "$(cat "$volume.synced" 2> /dev/null)" = "$stamp" ]; then
        cp -a "$volume/." "$out/"
    elif [ "$type" = ext4 ]; then
        debugfs -R "rdump / $out" "$root$device" > /dev/null 2>&1
    elif [ "$(head -c 13 "$root$device")" = "CAMSIM-UBI 1" ]; then
        tail -c +2049 "$root$device" | tar -x -C "$out" 2> /dev/null
    else
        echo "(no filesystem)" > "$out/.none"
    fi
}
# Names, types, modes and, for files, sizes (a directory's size is its filesystem's business).
listing() { (cd "$1" && find . -mindepth 1 \( -type f -printf '%P %y %M %s\n' \) -o -printf '%P %y %M\n' | LC_ALL=C sort); }
# Files whose contents differ only in their time stamps (logs) count as the same.
differing_files() { # A B
    diff -rq "$1" "$2" 2>&1 | sed -n 's/^Files \(.*\) and \(.*\) differ$/\1\t\2/p' | while IFS=$'\t' read -r a b; do
        cmp -s <(mask "$a") <(mask "$b") || echo "${a#"$1"/} differs: $(diff <(mask "$a") <(mask "$b") | head -n 4 | tr '\n' ' ')"
    done
}
compare_trees() { # NAME A B
    diff <(listing "$2") <(listing "$3") > "$work/diff"
    differing_files "$2" "$3" >> "$work/diff"
    if [ -s "$work/diff" ]; then
        problem "$1: the file trees differ (< ${compared:-first}, > ${against:-second}):"
        head -n 20 "$work/diff"
    fi
}

