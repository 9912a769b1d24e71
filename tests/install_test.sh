#!/bin/sh
# make install's two halves into a temporary DESTDIR: the camera programs of the ARM build the
# way a camera image's staging root takes them, the host tools for a workstation. Checks the
# tree (programs and manual pages), the run bits, the installed camera programs' link and
# exports, and that the installed camsim runs an installed camera program.
# Usage: install_test.sh ARMHF_BUILD HOST_BUILD SOURCE_DIR
set -u
armhf=$1
host=$2
source_dir=$3
status=0
fail() { echo "FAIL: $*"; status=1; }

dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
DESTDIR=$dest cmake --install "$armhf" --component camera --prefix /usr >/dev/null || fail "install camera"
DESTDIR=$dest cmake --install "$host" --component host --prefix /usr/local >/dev/null || fail "install host"

expected="/usr/bin/adjtool
/usr/bin/flashrescue
/usr/bin/fwupgrade
/usr/bin/pixremap
/usr/share/man/man8/adjtool.8
/usr/share/man/man8/flashrescue.8
/usr/share/man/man8/fwupgrade.8
/usr/share/man/man8/pixremap.8
/usr/local/bin/camsim
/usr/local/bin/fwpack
/usr/local/share/man/man1/camsim.1
/usr/local/share/man/man1/fwpack.1
/usr/local/libexec/camsim/camsim-standin
/usr/local/libexec/camsim/lib/arm-linux-gnueabihf/libcamshim.so
/usr/local/libexec/camsim/lib/$(gcc -print-multiarch)/libcamshim.so
/usr/local/libexec/camsim/tools/dd"
tree=$(cd "$dest" && find . -type f | sed 's/^\.//' | sort)
[ "$tree" = "$(echo "$expected" | sort)" ] || fail "installed tree:
$tree"

for file in usr/bin/adjtool usr/bin/flashrescue usr/bin/fwupgrade usr/bin/pixremap usr/local/bin/camsim \
    usr/local/bin/fwpack usr/local/libexec/camsim/camsim-standin usr/local/libexec/camsim/tools/dd; do
    [ -x "$dest/$file" ] || fail "$file is not executable"
done
for program in pixremap adjtool flashrescue fwupgrade; do
    readelf -h "$dest/usr/bin/$program" | grep -q 'Machine:.*ARM' || fail "$program is not an ARM program"
    "$source_dir/tests/link_check.sh" "$dest/usr/bin/$program" "$source_dir/$program/$program.dynlist" >/dev/null ||
        fail "$program: link or exports"
done

camsim=$dest/usr/local/bin/camsim
"$camsim" init "$dest/camera" >/dev/null || fail "the installed camsim cannot lay out a camera"
out=$("$camsim" run "$dest/camera" --arch armhf -- "$dest/usr/bin/fwupgrade" --version)
case $out in
fwupgrade\ *) ;;
*) fail "the installed fwupgrade under the installed camsim said: $out" ;;
esac
"$camsim" run "$dest/camera" --arch armhf -- "$dest/usr/bin/adjtool" locks >/dev/null 2>&1 ||
    fail "the installed adjtool does not run in the installed camsim's camera"
[ $status -eq 0 ] && echo "install: camera programs and host tools installed and working"
exit $status
