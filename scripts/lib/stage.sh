# SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
# Sourced by the stages that build a JUCE program of its own CMake project and
# test it against QuorvanKoltSim (panel.sh, plugin.sh). Needs root (the source
# tree) and jobs.
#
#   build_simulator STAGE [TARGET...]
#       builds the simulator (and the other targets named) and sets host_build to the build folder that holds it
#       (tools/sim/QuorvanKoltSim): the plain build when there is one
#       (KOLT_HOST_BUILD names another), else a small build of the simulator alone
#       in build/STAGE-sim.
#   build_juce_project SOURCE BUILD
#       configures (quietly) and builds the CMake project in SOURCE.

build_simulator() {
    local stage="$1"
    host_build="${KOLT_HOST_BUILD:-$root/build/plain}"

    if [ ! -f "$host_build/CMakeCache.txt" ]; then
        host_build="$root/build/$stage-sim"
        cmake -S "$root" -B "$host_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
              -DKOLT_BUILD_TESTS=OFF -DKOLT_BUILD_BENCH=OFF >/dev/null
    fi

    shift
    echo "=== $stage: build QuorvanKoltSim $*"
    cmake --build "$host_build" --parallel "$jobs" --target QuorvanKoltSim "$@"
}

build_juce_project() {
    cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$2" --parallel "$jobs"
}
