#!/usr/bin/env bash
# SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
# The link as other projects take it in, built and run against the simulated device:
#
#   1. examples/juce_module: the kolt_link JUCE module through JUCE's own CMake API
#      (find_package (JUCE CONFIG), juce_add_module, juce_add_console_app), from
#      Debian's juce-modules-source;
#   2. examples/installed: the same module from a `cmake --install` copy in a
#      temporary prefix, found with find_package (QuorvanKolt CONFIG);
#   3. examples/add_subdirectory: the whole project embedded with add_subdirectory,
#      with GCC and with clang, the consumer's juce::juce_core defined before and
#      after it (and once with none, GCC only, with -DKOLT_SANITIZE=address), each checked by
#      tests/embedding/CheckEmbedding.cmake: only the link built, juce_core compiled
#      once, no build type set, no GoogleTest needed, nothing on the consumer's
#      sources but the link's include path and what JUCE's headers need;
#   4. the snippets of README.md and docs/embedding.md as written: each ```cmake block is a whole CMakeLists.txt
#      of a program MyApp made from Main.cpp; it is built in a folder of its own where
#      path/to/QuorvanKolt leads to this tree and Main.cpp is examples/WriteAndReadBack.cpp,
#      and the program is run; the ```cpp block is compiled (not run: it waits for a
#      device without bound) as the body of main() in the first snippet's project.
#
#   scripts/consumer.sh
#
# Every program built runs WriteAndReadBack against QuorvanKoltSim: 44 controls
# read, control 3 written, read back and restored. The simulator comes from
# build/plain when it exists (only built there, not reconfigured), else from a
# host build of its own in build/consumer/host.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

started=$SECONDS

"$root/scripts/setup.sh" juce clang

out="$root/build/consumer"
jobs="$(nproc)"
run_limit=30   # seconds, each run of an example program

fail() {
    echo "consumer.sh: $*" >&2
    exit 1
}

echo "=== consumer: simulated device"
host="$out/host"
if [ -f "$root/build/plain/CMakeCache.txt" ]; then
    host="$root/build/plain"
elif [ ! -f "$host/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$host" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
          -DKOLT_BUILD_TESTS=OFF -DKOLT_BUILD_BENCH=OFF -DKOLT_BUILD_SOAK=OFF >/dev/null
fi
cmake --build "$host" --parallel "$jobs" --target QuorvanKoltSim >/dev/null
sim="$host/tools/sim/QuorvanKoltSim"

work="$(mktemp -d)"
sim_pid=""
cleanup() {
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

"$sim" --link "$work/device" --set 3=1234 >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq 100); do
    [ -e "$work/device" ] && break
    sleep 0.05
done
[ -e "$work/device" ] || fail "QuorvanKoltSim did not create $work/device"

# Runs one built WriteAndReadBack against the simulator and checks what it prints.
run_example() {
    local program="$1"
    local output
    output="$(timeout "$run_limit" "$program" "$work/device")" || fail "$program failed (exit $?)"
    grep -qx "44 controls read" <<<"$output" || fail "$program: no snapshot of 44 controls: $output"
    grep -qx "control 3 (Delay feedback) written 1235, read back 1235" <<<"$output" \
        || fail "$program: the write did not read back: $output"
    grep -qx "control 3 restored to 1234" <<<"$output" || fail "$program: not restored: $output"
    echo "$program: write read back and restored"
}

echo "=== consumer: the JUCE module through JUCE's CMake API"
cmake -S "$root/examples/juce_module" -B "$out/juce_module" -G Ninja >/dev/null
cmake --build "$out/juce_module" --parallel "$jobs"
run_example "$out/juce_module/WriteAndReadBack_artefacts/WriteAndReadBack"

echo "=== consumer: the JUCE module from an installed copy (cmake --install, find_package)"
# The module's component alone, into a prefix away from the source tree: examples/installed
# finds it with find_package (QuorvanKolt CONFIG) through CMAKE_PREFIX_PATH only.
prefix="$work/prefix"
cmake --install "$host" --prefix "$prefix" --component module >/dev/null
rm -rf "$out/installed"
cmake -S "$root/examples/installed" -B "$out/installed" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$out/installed" --parallel "$jobs"
grep -q "$prefix/share/QuorvanKolt/modules/kolt_link/kolt_link.cpp" "$out/installed/build.ninja" \
    || fail "examples/installed did not compile the installed module"
! grep -q "$root/modules" "$out/installed/build.ninja" || fail "examples/installed took the module from the source tree"
run_example "$out/installed/WriteAndReadBack_artefacts/WriteAndReadBack"

echo "=== consumer: the snippets of README.md and docs/embedding.md, as written"
snippets="$work/snippets"
mkdir -p "$snippets"
awk -v dir="$snippets" '
    /^```cmake$/ { file = sprintf ("%s/cmake-%d", dir, ++cmakeBlocks); print FILENAME > (file ".source"); inside = 1; next }
    /^```cpp$/   { file = sprintf ("%s/cpp-%d", dir, ++cppBlocks); print FILENAME > (file ".source"); inside = 1; next }
    /^```/       { inside = 0; next }
    inside       { print > file }
' "$root/README.md" "$root/docs/embedding.md"

# A folder laid out as the snippets expect: this tree at path/to/QuorvanKolt, and Main.cpp.
snippet_project() {
    local project="$1" cmake_lists="$2" main="$3"
    rm -rf "$project"
    mkdir -p "$project/path/to"
    ln -s "$root" "$project/path/to/QuorvanKolt"
    cp "$cmake_lists" "$project/CMakeLists.txt"
    cp "$main" "$project/Main.cpp"
}

built=0
for snippet in "$snippets"/cmake-[0-9]*; do
    case "$snippet" in *.source) continue ;; esac
    [ -e "$snippet" ] || fail "no cmake snippet found in README.md or docs/embedding.md"
    name="snippet-$(basename "$snippet")"
    echo "--- $name ($(sed "s|^$root/||" "$snippet.source")): $(grep -m1 -oE 'juce_add_module|add_subdirectory|find_package \(QuorvanKolt' "$snippet")"
    snippet_project "$work/$name" "$snippet" "$root/examples/WriteAndReadBack.cpp"
    rm -rf "$out/$name"
    cmake -S "$work/$name" -B "$out/$name" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
    cmake --build "$out/$name" --parallel "$jobs"
    program="$(find "$out/$name" -type f -name MyApp -perm -u+x | head -n 1)"
    [ -n "$program" ] || fail "snippet $(basename "$snippet") of $(cat "$snippet.source") made no program MyApp"
    run_example "$program"
    built=$((built + 1))
done
[ "$built" -ge 4 ] || fail "only $built cmake snippets found in README.md and docs/embedding.md (the module twice, add_subdirectory, installed)"

for snippet in "$snippets"/cpp-[0-9]*; do
    case "$snippet" in *.source) continue ;; esac
    [ -e "$snippet" ] || fail "no cpp snippet found in docs/embedding.md"
    name="snippet-$(basename "$snippet")"
    echo "--- $name: compiled"
    {
        grep '^#include' "$snippet"
        printf 'int main()\n{\n'
        grep -v '^#include' "$snippet"
        printf '    return 0;\n}\n'
    } >"$work/$name.cpp"
    snippet_project "$work/$name" "$snippets/cmake-1" "$work/$name.cpp"
    rm -rf "$out/$name"
    cmake -S "$work/$name" -B "$out/$name" -G Ninja >/dev/null
    cmake --build "$out/$name" --parallel "$jobs"
done

echo "=== consumer: add_subdirectory, checked for clean embedding"
for build in gcc:before gcc:after gcc:none clang:before clang:after; do
    compiler="${build%%:*}"
    juce_core="${build##*:}"
    dir="$out/subproject-$compiler-$juce_core"
    options=()
    [ "$compiler" = clang ] && options+=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
    # The project's sanitizer option is for its own programs: it must not reach the consumer.
    [ "$juce_core" = none ] && options+=(-DKOLT_SANITIZE=address)

    echo "--- $compiler, juce::juce_core $juce_core"
    rm -rf "$dir"
    # No build type, and GoogleTest ruled out: the embedded project must need neither.
    cmake -S "$root/examples/add_subdirectory" -B "$dir" -G Ninja "${options[@]}" \
          -DKOLT_EXAMPLE_JUCE_CORE="$juce_core" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
          -DCMAKE_EXPORT_COMPILE_COMMANDS=ON --no-warn-unused-cli >/dev/null
    cmake --build "$dir" --parallel "$jobs"
    cmake -DBUILD_DIR="$dir" -DSOURCE_ROOT="$root" -DJUCE_CORE="$juce_core" -P "$root/tests/embedding/CheckEmbedding.cmake"
    run_example "$dir/WriteAndReadBack"
done

echo "=== consumer: passed in $((SECONDS - started)) s"
