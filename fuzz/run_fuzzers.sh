#!/usr/bin/env bash
# Runs the libFuzzer harnesses, each inside a throwaway camera root of its own (they delete
# device files and write under /tmp, /sdcard and /opt, which must never be the host's).
#
#   fuzz/run_fuzzers.sh [TARGET...]      every harness when none is named
#
# FUZZ_SECONDS  time per harness (60)
# FUZZ_BUILD    the fuzz build (build/fuzz), CAMSIM the host camsim (build/default/bin/camsim)
# FUZZ_OUT      where each run leaves its log, the inputs it found (new/) and the inputs that
#               failed (crashes/): build/fuzz/runs/TARGET
# FUZZ_ROOTS    where the camera roots are made: a tmpfs by default, so that the stores'
#               fdatasync calls cost nothing
# FUZZ_FLAGS    more libFuzzer flags, e.g. "-runs=10000000"
# FUZZ_KEEP_ROOT=1 keeps the camera roots.
#
# The exit status is 1 when any harness failed. Inputs worth keeping go into
# fuzz/corpus/TARGET/ by hand (every test run replays them).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
build=${FUZZ_BUILD:-build/fuzz}
camsim=${CAMSIM:-build/default/bin/camsim}
out=${FUZZ_OUT:-$build/runs}
if [ -z "${FUZZ_ROOTS:-}" ]; then
    FUZZ_ROOTS=${TMPDIR:-/tmp}
    if [ -d /dev/shm ] && [ -w /dev/shm ] && [ "$(stat -f -c %T /dev/shm)" = tmpfs ]; then
        FUZZ_ROOTS=/dev/shm
    fi
fi

all_targets=(fuzz_mv4_defect_list fuzz_record_file fuzz_hex_entry fuzz_adjtool_cli fuzz_fw_package fuzz_fw_tables
    fuzz_nand_table fuzz_signature)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")

# Inputs large enough for every path: the defect list's row table (16 KiB) and some columns;
# record files are padded to their size by the harness itself.
declare -A max_len=([fuzz_mv4_defect_list]=32768 [fuzz_record_file]=4096 [fuzz_hex_entry]=2048
    [fuzz_adjtool_cli]=256 [fuzz_fw_package]=8192 [fuzz_fw_tables]=4096 [fuzz_nand_table]=4096
    [fuzz_signature]=4096)
# The conversion prints 1800 lines of integers per input; checking printf's arguments would
# double its time for nothing (the other harnesses print strings and keep the check).
declare -A asan_more=([fuzz_mv4_defect_list]=":check_printf=0")
# The package check starts and joins a progress thread for most inputs; AddressSanitizer keeps
# some bookkeeping of every thread that ever ran (about 250 bytes each over ten million
# inputs), which passes libFuzzer's default limit of 2 GiB in a long run.
declare -A fuzzer_more=([fuzz_fw_package]="-rss_limit_mb=4096")

[ -x "$camsim" ] || { echo "run_fuzzers: no $camsim (build the default preset)" >&2; exit 2; }

failed=0
for target in "${targets[@]}"; do
    fuzzer=$build/bin/$target
    [ -x "$fuzzer" ] || { echo "run_fuzzers: no $fuzzer (cmake --preset fuzz && cmake --build --preset fuzz)" >&2; exit 2; }
    [ -n "${max_len[$target]:-}" ] || { echo "run_fuzzers: unknown target $target" >&2; exit 2; }

    root=$(mktemp -d "$FUZZ_ROOTS/camfuzz-$target-XXXXXX")
    "$camsim" init "$root" >/dev/null
    mkdir -p "$root/tmp/seeds" "$root/tmp/new" "$root/tmp/crashes"
    cp fuzz/corpus/"$target"/* "$root/tmp/seeds/"

    results=$out/$target
    rm -rf "$results"
    mkdir -p "$results"
    status=0
    # shellcheck disable=SC2086  # FUZZ_FLAGS is a list of flags
    ASAN_OPTIONS="verify_asan_link_order=0${asan_more[$target]:-}" \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "$camsim" run "$root" -- "$fuzzer" -max_total_time="$seconds" -max_len="${max_len[$target]}" -timeout=25 \
        -print_final_stats=1 -entropic_scale_per_exec_time=1 -artifact_prefix=/tmp/crashes/ ${fuzzer_more[$target]:-} \
        ${FUZZ_FLAGS:-} /tmp/new /tmp/seeds \
        >"$results/log" 2>&1 || status=$?

    cp -r "$root/tmp/new" "$root/tmp/crashes" "$results/"
    executions=$(grep -h 'stat::number_of_executed_units' "$results/log" | awk '{ s += $2 } END { print s + 0 }')
    rate=$(grep -h 'stat::average_exec_per_sec' "$results/log" | awk '{ s += $2 } END { print s + 0 }')
    found=$(find "$results/new" -type f | wc -l)
    crashes=$(find "$results/crashes" -type f | wc -l)
    printf '%-22s %10s executions %7s/s  %4s new inputs  %s failing\n' \
        "$target" "$executions" "$rate" "$found" "$crashes"
    if [ "$status" -ne 0 ] || [ "$crashes" -ne 0 ]; then
        failed=1
        echo "$target failed (status $status); the log is $results/log, the inputs $results/crashes/" >&2
        grep -h -A12 -E '^==[0-9]+==ERROR|runtime error|fuzz harness:|deadly signal|Test unit written' "$results/log" \
            | head -60 >&2 || true
    fi
    if [ "${FUZZ_KEEP_ROOT:-0}" = 1 ]; then
        echo "$target: camera root kept in $root"
    else
        rm -rf "$root"
    fi
done
exit $failed
