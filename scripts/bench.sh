#!/usr/bin/env bash
# SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
# The benchmark: builds KoltBench (and the QuorvanKoltCheck it times) and runs it
# against the built-in simulated device. Every figure is printed beside a floor
# measured in the same run.
#
#   scripts/bench.sh              the full run, as a table
#   scripts/bench.sh --quick      a shorter run
#   scripts/bench.sh --json       one JSON object instead of the table
#   scripts/bench.sh --scale      how the cost grows with 1, 4, 16 and 64 links, and a station
#                                 of 8 check runs at once
#   scripts/bench.sh --retry-seconds 10
#                                 watch the link retrying a held port for 10 s instead of 60
#                                 (0 leaves it out); --descriptors N: held by other processes
#                                 meanwhile (100000)
#
# Run times depend on the machine's load: on an idle 2-core machine the full run
# takes about four minutes (two of them the retrying link and its floor), --quick
# about a minute, and --scale about 60 s (with --quick, 20 to 30 s); with builds
# running beside them, longer. The figures move with the load too:
# compare them as ratios to the floors of the same run.
#
# Installs what is missing first. Builds in build/plain (RelWithDebInfo), or in
# KOLT_BUILD_DIR when set.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KOLT_BUILD_DIR:-$root/build/plain}"

"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target KoltBench >/dev/null

exec "$build/bench/KoltBench" "$@"
