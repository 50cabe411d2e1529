#!/usr/bin/env bash
# SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
# The whole test suite, from a fresh clone: installs what is missing, builds,
# and runs every stage:
#
#   plain    the unit, device and end-to-end tests (ctest)
#   tsan     the same suite under ThreadSanitizer
#   asan     the same suite built with clang, under AddressSanitizer with UndefinedBehaviorSanitizer
#            (and LeakSanitizer): the clang build of the project, failing on a warning in its own sources
#   soak     the link against a randomly misbehaving device (KOLT_SOAK_SECONDS, 120 s)
#   fuzz     each libFuzzer target for KOLT_FUZZ_SECONDS (30 s)
#   windows  the MinGW cross-build, run under Wine against the simulated device
#   consumer the link taken in by other projects: the JUCE module through JUCE's CMake
#            API, from the source tree and from a `cmake --install` copy found with
#            find_package, and add_subdirectory with GCC and clang, checked for clean embedding
#   package  the Debian package of the tools: built, installed with apt-get, run from PATH, removed
#   vm       the link and the check tool through real kernel serial drivers in a QEMU guest
#   panel    QuorvanKoltPanel built with JUCE's GUI modules, driven under Xvfb (screenshots)
#   plugin   the QuorvanKolt plugin (LV2, VST3, standalone) built once and proven in real hosts:
#            jalv on a dummy JACK server, lv2info, Ardour's VST3 scanner and its Lua session tool
#
#   scripts/test.sh              every stage, in that order
#   scripts/test.sh plain tsan   only the stages named
#
# Each build lives in its own folder under build/ and is reused by later runs.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

stages=("$@")
[ ${#stages[@]} -eq 0 ] && stages=(plain tsan asan soak fuzz windows vm consumer package panel plugin)

"$root/scripts/setup.sh"

# Every stage's builds go through ccache: the same sources are compiled by several stages
# (the plain build, the panel, the plugin and the packages share JUCE's modules), and a
# machine that ran the suite before compiles only what changed. Paths are hashed relative
# to the clone, so a fresh clone in another folder finds the same entries.
export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}"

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

stage_times=()

for stage in "${stages[@]}"; do
    stage_started=$SECONDS

    case "$stage" in
        plain) "$root/scripts/setup.sh" serial
               build_and_test plain ;;
        tsan)  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
               build_and_test tsan -DKOLT_SANITIZE=thread -DKOLT_BUILD_BENCH=OFF ;;
        asan)  "$root/scripts/setup.sh" clang
               ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
               build_and_test asan-clang -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
                   -DKOLT_SANITIZE=address -DKOLT_BUILD_BENCH=OFF -DKOLT_WARNINGS_AS_ERRORS=ON ;;
        soak)  echo "=== soak"
               "$root/scripts/soak.sh" "${KOLT_SOAK_SECONDS:-120}" ;;
        fuzz)  echo "=== fuzz"
               "$root/scripts/fuzz.sh" "${KOLT_FUZZ_SECONDS:-30}" ;;
        windows) echo "=== windows"
               # The simulator it talks to is a native program: reuse the plain build when there is one.
               if [ -f "$root/build/plain/CMakeCache.txt" ]; then
                   KOLT_HOST_BUILD="$root/build/plain" "$root/scripts/windows.sh"
               else
                   "$root/scripts/windows.sh"
               fi ;;
        vm)    echo "=== vm"
               # The guest runs the programs of a native build: reuse the plain build when there is one.
               if [ -f "$root/build/plain/CMakeCache.txt" ]; then
                   KOLT_HOST_BUILD="$root/build/plain" "$root/scripts/vm.sh"
               else
                   "$root/scripts/vm.sh"
               fi ;;
        consumer) echo "=== consumer"
               "$root/scripts/consumer.sh" ;;
        package) echo "=== package"
               "$root/scripts/package.sh" ;;
        panel) echo "=== panel"
               "$root/scripts/panel.sh" ;;
        plugin) echo "=== plugin"
               "$root/scripts/plugin.sh" ;;
        *) echo "test.sh: unknown stage '$stage' (plain, tsan, asan, soak, fuzz, windows, consumer, package, vm, panel, plugin)" >&2; exit 2 ;;
    esac

    stage_times+=("$stage $((SECONDS - stage_started)) s")
    echo "=== $stage: done in $((SECONDS - stage_started)) s"
done

echo "=== stage times: $(IFS=,; echo "${stage_times[*]}" | sed 's/,/, /g')"
echo "=== all stages passed: ${stages[*]}"
