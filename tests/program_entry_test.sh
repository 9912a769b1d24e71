#!/bin/sh
# What the programs do before anything else: the host builds of the camera programs refuse to
# start outside a simulated camera (exit 2, one line, nothing touched) and run inside one; every
# program names its version, and the two whose command lines have no room for it carry the line.
# Usage: program_entry_test.sh BIN_DIR VERSION SOURCE_DIR
set -u
bin=$1
version=$2
source_dir=$3
status=0
fail() { echo "FAIL: $*"; status=1; }

# The revision is the checkout's at build time: any commit of this repository, maybe dirty.
in_git=$(git -C "$source_dir" rev-parse --git-dir >/dev/null 2>&1 && echo yes)
version_line_ok() { # program line
    local rest=${2#"$1 $version"}
    [ "$rest" != "$2" ] || return 1
    if [ -z "$in_git" ]; then
        [ -z "$rest" ]
        return
    fi
    local revision=${rest# (}
    revision=${revision%)}
    revision=${revision%-dirty}
    [ "$rest" = " (${rest# (}" ] && [ ${#revision} -eq 12 ] &&
        git -C "$source_dir" cat-file -e "$revision^{commit}" 2>/dev/null
}
for program in flashrescue pixremap adjtool fwupgrade fwpack camsim; do
    case $program in
    flashrescue | pixremap) found=$(strings "$bin/$program" | grep -x -E "$program [0-9.]+( \([0-9a-f-]+(dirty)?\))?") ;;
    *) found=$("$bin/$program" --version) ;;
    esac
    version_line_ok "$program" "$found" || fail "$program: version line \"$found\" (version $version)"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
for program in flashrescue pixremap adjtool fwupgrade; do
    out=$("$bin/$program" fw.bin 2>&1)
    code=$?
    [ $code -eq 2 ] || fail "$program outside the camera: status $code"
    expected="$bin/$program: this host build runs only inside a simulated camera: camsim run ROOT -- $bin/$program ARGS... (see the README)"
    [ "$out" = "$expected" ] || fail "$program outside the camera said: $out"
done
[ -z "$(ls -A "$work")" ] || fail "the programs left files outside the camera: $(ls -A "$work")"

"$bin/camsim" init "$work/camera" >/dev/null || fail "camsim init"
"$bin/camsim" run "$work/camera" -- "$bin/pixremap" >/dev/null 2>&1 || fail "pixremap inside the camera: status $?"
"$bin/camsim" run "$work/camera" -- "$bin/adjtool" locks >/dev/null 2>&1 || fail "adjtool inside the camera: status $?"
"$bin/camsim" run "$work/camera" --timeout 30 -- "$bin/flashrescue" >/dev/null 2>&1
code=$?
[ $code -eq 125 ] || fail "flashrescue without a package inside the camera: status $code, not the reboot (125)"
[ $status -eq 0 ] && echo "program entry: versions, refusals outside and runs inside all as expected"
exit $status
