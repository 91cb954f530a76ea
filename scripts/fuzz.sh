#!/bin/sh
# The long fuzz run: every fuzz target in BUILD/fuzz at once, each for SECONDS
# seconds. Usage: scripts/fuzz.sh SECONDS CORPUS [BUILD]
#
# Each target grows its own corpus in CORPUS/<target>/, which lives outside
# the source tree and is kept from one run to the next; the seeds of
# fuzz/corpus/<target>/ and the regression inputs of fuzz/seeds/<target>/ are
# read as well but never written. A target's output goes to
# CORPUS/<target>.log and an input that made it fail to
# CORPUS/<target>.crash-..., .leak-..., .timeout-... or .oom-....
# At the end one line per target gives its inputs per second and whether it
# found a fault; the run fails when any did.
set -u
seconds=${1:?usage: scripts/fuzz.sh SECONDS CORPUS [BUILD]}
corpus=${2:?usage: scripts/fuzz.sh SECONDS CORPUS [BUILD]}
build=${3:-build-fuzz}
source_dir=$(cd "$(dirname "$0")/.." && pwd)

targets=$(ls "$build"/fuzz/*_fuzz 2>/dev/null)
if [ -z "$targets" ]; then
    echo "No fuzz targets in $build/fuzz (build them first)" >&2
    exit 1
fi
# Absolute, as some targets change their working directory.
mkdir -p "$corpus"
corpus=$(cd "$corpus" && pwd)

pids=""
for target in $targets; do
    name=$(basename "$target")
    mkdir -p "$corpus/$name"
    # The first directory is the one libFuzzer adds new inputs to.
    set -- "$corpus/$name"
    for seeds in "$source_dir/fuzz/corpus/$name" "$source_dir/fuzz/seeds/$name"; do
        [ -d "$seeds" ] && set -- "$@" "$seeds"
    done
    "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$corpus/$name." "$@" >"$corpus/$name.log" 2>&1 &
    pids="$pids $!"
done
echo "Fuzzing $(echo "$targets" | wc -w) targets for $seconds s each; corpus in $corpus"

failed=0
set -- $pids
for target in $targets; do
    name=$(basename "$target")
    pid=$1
    shift
    if wait "$pid"; then
        result="no fault"
    else
        result="FAULT (see $corpus/$name.log)"
        failed=1
    fi
    speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$corpus/$name.log")
    inputs=$(ls "$corpus/$name" | wc -l)
    printf '%-24s %8s inputs/s  %6s in corpus  %s\n' "$name" "${speed:-?}" "$inputs" "$result"
done
if [ "$failed" -ne 0 ]; then
    echo "An input that found a fault, once the fault is mended, goes into fuzz/seeds/<target>/ as a regression seed."
fi
exit "$failed"
