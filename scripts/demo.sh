#!/usr/bin/env bash
# SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
# The main job: builds QuorvanKoltCheck and runs it.
#
#   scripts/demo.sh               against the built-in simulated device (no hardware needed)
#   scripts/demo.sh /dev/ttyACM0  against a real device on that port
#
# Installs what is missing first. Prints the tool's output and its exit status,
# and exits with that status.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/plain"

"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target QuorvanKoltCheck QuorvanKoltSim >/dev/null

check="$build/tools/check/QuorvanKoltCheck"
sim="$build/tools/sim/QuorvanKoltSim"

sim_pid=""
stop_sim() {
    if [ -n "$sim_pid" ]; then
        kill -TERM "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
}
trap stop_sim EXIT

if [ $# -ge 1 ]; then
    port="$1"
else
    sim_out="$(mktemp)"
    "$sim" >"$sim_out" &
    sim_pid=$!

    # The simulator prints its port as its first line as soon as it is up.
    for _ in $(seq 1 100); do
        port="$(head -n 1 "$sim_out")"
        [ -n "$port" ] && break
        sleep 0.05
    done
    rm -f "$sim_out"

    if [ -z "$port" ]; then
        echo "demo: the simulated device did not start" >&2
        exit 1
    fi
    echo "Simulated QUORVAN device (pid $sim_pid) on $port"
fi

echo "\$ QuorvanKoltCheck $port"
set +e
"$check" "$port"
status=$?
set -e

# Failure texts end without a newline; keep the next line apart.
[ "$status" -ne 0 ] && echo
echo "exit status: $status"
exit "$status"
