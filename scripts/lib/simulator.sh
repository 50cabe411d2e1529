# SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
# Sourced by the stages that test a program against QuorvanKoltSim (panel.sh,
# plugin.sh): builds the simulator and sets host_build to the build folder that
# holds it (tools/sim/QuorvanKoltSim).
#
#   build_simulator STAGE
#
# The simulator comes from the plain build when there is one (KOLT_HOST_BUILD
# names another); otherwise a small build of the simulator alone is made in
# build/STAGE-sim. Needs root (the source tree) and jobs.

build_simulator() {
    local stage="$1"
    host_build="${KOLT_HOST_BUILD:-$root/build/plain}"

    if [ ! -f "$host_build/CMakeCache.txt" ]; then
        host_build="$root/build/$stage-sim"
        cmake -S "$root" -B "$host_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
              -DKOLT_BUILD_TESTS=OFF -DKOLT_BUILD_BENCH=OFF >/dev/null
    fi

    echo "=== $stage: build QuorvanKoltSim"
    cmake --build "$host_build" --parallel "$jobs" --target QuorvanKoltSim
}
