#!/usr/bin/env bash
# SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
# Builds the libFuzzer targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in build/fuzz, and runs each for a fixed time on its
# corpus in build/fuzz/corpus/<target>: the checked-in seeds (fuzz/corpus/<target>)
# and whatever earlier runs on this machine found, so each run starts where the
# last one stopped. The repository is left untouched; removing build/fuzz/corpus
# starts again from the seeds.
#
#   scripts/fuzz.sh             30 s per target
#   scripts/fuzz.sh 600         10 minutes per target
#   scripts/fuzz.sh 60 kolt_fuzz_response ...   only the targets named
#
# Exits non-zero when a target finds anything (a crash, a broken invariant, a
# sanitizer report, a time-out or running out of memory); the input that did it
# is kept under build/fuzz/findings/ and its path is printed.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

seconds="${1:-30}"
[ $# -gt 0 ] && shift
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(kolt_fuzz_response kolt_fuzz_control_blocks kolt_fuzz_status_record kolt_fuzz_sim_requests kolt_fuzz_plugin_state kolt_fuzz_xml_reader)

if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
    echo "fuzz.sh: the time per target must be a whole number of seconds, not '$seconds'" >&2
    exit 2
fi

"$root/scripts/setup.sh" clang

build="$root/build/fuzz"
findings="$build/findings"

echo "=== fuzz: configure and build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DKOLT_BUILD_FUZZ=ON -DKOLT_SANITIZE=address \
    -DKOLT_BUILD_TESTS=OFF -DKOLT_BUILD_TOOLS=OFF -DKOLT_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target "${targets[@]}"

mkdir -p "$findings"
carried="$build/corpus"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

failed=()

for target in "${targets[@]}"; do
    echo "=== fuzz: $target for $seconds s"
    corpus="$carried/$target"
    mkdir -p "$corpus"
    # The seeds always come in again (a seed changed since the last run replaces its old copy).
    cp "$root/fuzz/corpus/$target/"* "$corpus/"
    before="$(ls "$corpus" | wc -l)"
    log="$findings/$target.log"
    rm -f "$findings/$target"-*

    # libFuzzer writes what it learns into the first corpus folder: the carried one.
    status=0
    "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$findings/$target-" "$corpus" >"$log" 2>&1 || status=$?

    if [ "$status" -eq 0 ]; then
        grep -E '^(Done|stat::number_of_executed_units)' "$log" || true
        echo "    corpus grew from $before to $(ls "$corpus" | wc -l) inputs ($(ls "$root/fuzz/corpus/$target" | wc -l) seeds), kept in $corpus"
    else
        failed+=("$target")
        tail -n 60 "$log"
        echo "!!! $target found a fault (exit status $status); full log: $log"
        for input in $(grep -oE "Test unit written to [^ ]+" "$log" | sed 's/^Test unit written to //'); do
            echo "!!! input: $input"
            echo "!!! as hex: $(od -An -v -tx1 "$input" | tr -d ' \n')"
        done
    fi
done

if [ ${#failed[@]} -ne 0 ]; then
    echo "=== fuzz: FINDINGS in ${failed[*]}"
    exit 1
fi

echo "=== fuzz: no findings in ${targets[*]}"
