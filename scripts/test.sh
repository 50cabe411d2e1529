#!/usr/bin/env bash
# The whole test suite, from a fresh clone: installs what is missing, builds,
# and runs every test, then runs the suite again under ThreadSanitizer and under
# AddressSanitizer with UndefinedBehaviorSanitizer.
#
#   scripts/test.sh              everything
#   scripts/test.sh plain        one stage only (plain, tsan, asan)
#
# Each build lives in its own folder under build/ and is reused by later runs.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

stages=("$@")
[ ${#stages[@]} -eq 0 ] && stages=(plain tsan asan)

"$root/scripts/setup.sh"

jobs="$(nproc)"
# The device tests spend most of their time waiting on time-outs, not on the CPU.
test_jobs=$(( jobs * 3 ))

build_and_test() {
    local name="$1"; shift
    local dir="$root/build/$name"

    echo "=== $name: configure and build"
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    cmake --build "$dir" --parallel "$jobs"

    echo "=== $name: test"
    ctest --test-dir "$dir" --output-on-failure --parallel "$test_jobs" --timeout 300
}

for stage in "${stages[@]}"; do
    case "$stage" in
        plain) build_and_test plain ;;
        tsan)  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
               build_and_test tsan -DKOLT_SANITIZE=thread -DKOLT_BUILD_BENCH=OFF ;;
        asan)  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
               build_and_test asan -DKOLT_SANITIZE=address -DKOLT_BUILD_BENCH=OFF ;;
        *) echo "test.sh: unknown stage '$stage' (plain, tsan, asan)" >&2; exit 2 ;;
    esac
done

echo "=== all stages passed: ${stages[*]}"
