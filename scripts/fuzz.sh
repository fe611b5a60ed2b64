#!/usr/bin/env bash
# Builds the fuzz targets with clang (build-fuzz/) and runs each for SECONDS
# (default 30) on its seed corpus, one target per processor at a time. New
# inputs go to build-fuzz/corpus/<target>; a crash or a sanitizer report is
# kept as build-fuzz/findings/<target>/crash-* and fails the run.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"
shift || true
scripts/install-deps.sh
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRIAPERTURA_FUZZ=ON >/dev/null
cmake --build build-fuzz -j"$(nproc)"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for f in tests/fuzz/*_fuzz.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"

run_one() {
    local target="$1" seeds="tests/fuzz/${1%_fuzz}"
    local corpus="build-fuzz/corpus/$target" findings="build-fuzz/findings/$target"
    mkdir -p "$corpus" "$findings"
    # The seeds' largest file bounds the inputs (a database page or two more).
    local max; max=$(find "$seeds" -type f -printf '%s\n' | sort -n | tail -1)
    max=$(( max > 4096 ? max + 4096 : 4096 ))
    if "build-fuzz/tests/fuzz/$target" "$corpus" "$seeds" -max_total_time="$seconds" \
        -max_len="$max" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$findings/" >"build-fuzz/$target.log" 2>&1; then
        echo "$target: $(grep -E '^stat::number_of_executed_units' "build-fuzz/$target.log" | awk '{print $2}') runs in ${seconds} s, $(grep -oE 'cov: [0-9]+ ft: [0-9]+' "build-fuzz/$target.log" | tail -1), no finding"
    else
        echo "$target: FINDING (build-fuzz/$target.log, build-fuzz/findings/$target/)"
        tail -40 "build-fuzz/$target.log"
        return 1
    fi
}

status=0
jobs_max=$(nproc)
pids=()
for t in "${targets[@]}"; do
    run_one "$t" &
    pids+=($!)
    if [ ${#pids[@]} -ge "$jobs_max" ]; then
        wait "${pids[0]}" || status=1
        pids=("${pids[@]:1}")
    fi
done
for p in "${pids[@]}"; do wait "$p" || status=1; done
exit $status
