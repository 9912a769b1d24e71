#!/bin/bash
# The manual pages: mandoc finds no warning or error in any of them, and every long option a
# program's own usage text mentions appears in its page (as the reader sees it, rendered).
# Usage: man_pages_check.sh BIN_DIR MAN_DIR
# BIN_DIR holds the host build's programs; the camera programs print their usage only inside a
# simulated camera, so they run under BIN_DIR/camsim test.
set -euo pipefail
bin=$1
man=$2
status=0

for page in "$man"/*.[18]; do
    mandoc -Tlint -Wwarning "$page" || { echo "FAIL: $page: mandoc (above)"; status=1; }
done

# program, page, how its usage text is had: the arguments (- for none: usage on standard
# error), run inside a camera (camsim ARGS), or none
usage_table="fwupgrade   fwupgrade.8  --help
fwpack      fwpack.1     --help
camsim      camsim.1     --help
adjtool     adjtool.8    camsim --help
flashrescue flashrescue.8 none
pixremap    pixremap.8   none"
# none: flashrescue takes any argument for a package and pixremap ignores its arguments; their
# pages are checked by mandoc alone.

while read -r program page how; do
    [ -f "$man/$page" ] || { echo "FAIL: $man/$page is missing"; status=1; continue; }
    case $how in
    none) continue ;;
    camsim*) usage=$("$bin/camsim" test -- "$bin/$program" ${how#camsim } 2>&1 || true) ;;
    *) usage=$("$bin/$program" ${how#-} 2>&1 || true) ;;
    esac
    [ -n "$usage" ] || { echo "FAIL: $program printed no usage"; status=1; continue; }
    rendered=$(MANWIDTH=1000 mandoc -Tascii "$man/$page" | sed 's/.\x08//g')
    for option in $(grep -o -- '--[a-z][a-z0-9-]*' <<<"$usage" | sort -u); do
        grep -qE -- "$option([^a-z0-9-]|\$)" <<<"$rendered" ||
            { echo "FAIL: $page does not mention $option ($program's usage does)"; status=1; }
    done
done <<<"$usage_table"

[ $status -eq 0 ] && echo "man pages: mandoc clean; every option of the usage texts documented"
exit $status
