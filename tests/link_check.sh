#!/bin/sh
# Checks a deliverable's link: no NEEDED library beyond libc, libpthread and the loader, and
# exactly the symbols of its dynamic list exported, unmangled.
set -eu
binary=$1
dynlist=$2
status=0

needed=$(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for lib in $needed; do
    case $lib in
    libc.so.6 | libpthread.so.0 | ld-linux*.so.* ) ;;
    *) echo "$binary: needs $lib"; status=1 ;;
    esac
done

expected=$(sed -n 's/^[[:space:]]*\([A-Za-z_][A-Za-z_0-9]*\);.*/\1/p' "$dynlist" | sort)
# The C library's start-up files define a few symbols of their own in every program, and the
# C library's own objects a program uses directly (stdout) are copied into it under their
# versioned names.
exported=$(nm -D --defined-only "$binary" | awk '{print $3}' | grep -v '@GLIBC_' |
    grep -v -x -e _IO_stdin_used -e _edata -e _end -e __bss_start -e __data_start -e data_start \
        -e _fini -e _init | sort)
if [ "$exported" != "$expected" ]; then
    echo "$binary: exports"
    echo "$exported" | sed 's/^/  /'
    echo "expected"
    echo "$expected" | sed 's/^/  /'
    status=1
fi
[ $status -eq 0 ] && echo "$binary: NEEDED $(echo $needed); exports $(echo $exported)"
exit $status
