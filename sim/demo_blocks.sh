#!/bin/bash
# How the demos show things. Sourced. What the camera's programs print is shown inside framed
# blocks, line for line as they printed it; only the rendering makes escapes and other control
# characters visible (cat -v: ESC shows as ^[), so that coloured lines and lines holding only a
# blank can be seen for what they are.

section() { printf '\n\033[1m==== %s ====\033[0m\n' "$*"; }

# note TEXT...: the demo's own words.
note() { printf '%s\n' "$*"; }

# camera_block TITLE [FILE]: standard input (or FILE), framed; a line that holds nothing but
# blanks says so.
camera_block() {
    printf '  +-- %s\n' "$1"
    if [ $# -gt 1 ]; then cat -v "$2"; else cat -v; fi |
        sed -E -e 's/^( +)$/\1<- a line of blanks only/' -e 's/^/  | /'
    printf '  +--\n'
}

# log_block TITLE FILE: a log of time-stamped records, framed, each record on a line of its own;
# where a record has no line end of its own, the mark says so and the next starts a new line.
log_block() {
    sed -E 's/(.)([0-9]{8} [0-9]{2}:[0-9]{2}:[0-9]{2} : )/\1<no line end>\n\2/g' "$2" | camera_block "$1"
}

# camera_run TITLE COMMAND...: runs a camera command, its standard output and error framed
# together in the order they came; its status is the demo's to look at.
camera_run() {
    local title=$1
    shift
    local status=0
    "$@" 2>&1 | camera_block "$title" || true
    status=${PIPESTATUS[0]}
    return "$status"
}
