#!/usr/bin/env bash
# SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
# The fault soak: one link against a simulated device that misbehaves at random,
# with caller threads using it at random; then the faults stop and a connect must
# succeed. Exits non-zero when anything broke or hung.
#
#   scripts/soak.sh               120 s on the plain build
#   scripts/soak.sh 30            30 s
#   scripts/soak.sh 30 tsan       30 s under ThreadSanitizer (the build test.sh makes in build/tsan)
#
# Installs what is missing first. KOLT_BUILD_DIR overrides the build folder;
# KOLT_SOAK_SEED repeats a run's random choices (each run prints its seed).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-120}"
flavour="${2:-plain}"

case "$flavour" in
    plain) flags=() ;;
    tsan)  flags=(-DKOLT_SANITIZE=thread -DKOLT_BUILD_BENCH=OFF)
           export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1}" ;;
    *) echo "soak.sh: unknown build '$flavour' (plain, tsan)" >&2; exit 2 ;;
esac

build="${KOLT_BUILD_DIR:-$root/build/$flavour}"

"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${flags[@]}" >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target kolt_soak >/dev/null

seed=()
[ -n "${KOLT_SOAK_SEED:-}" ] && seed=(--seed "$KOLT_SOAK_SEED")

exec "$build/soak/kolt_soak" --seconds "$seconds" "${seed[@]}"
