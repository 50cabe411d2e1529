#!/usr/bin/env bash
# SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
# QuorvanKoltPanel as a person would use it, against QuorvanKoltSim, on the X
# display in DISPLAY (scripts/panel.sh runs it under Xvfb):
#
#   panel_test.sh PANEL SIM OUTPUT_FOLDER
#
# The simulated device starts with a few controls at values of its own and with
# counters that rise. The panel's test mode connects, and this script checks
# what it reports seeing: all 44 controls under their names with the device's
# values, control 3 raised by one key press and a bit of a mask flipped, each
# received by the device (its trace) and read back, both counters rising in
# the plot, and, once this script has stopped the device, the link's failure text. A second run against a device that
# ignores writes sees both changes spring back, marked. Screenshots land in
# OUTPUT_FOLDER/shots and OUTPUT_FOLDER/ignored/shots.
set -euo pipefail

if [ $# -ne 3 ]; then
    echo "Usage: panel_test.sh PANEL SIM OUTPUT_FOLDER" >&2
    exit 2
fi

panel="$1"
sim="$2"
out="$3"
mkdir -p "$out"
rm -rf "$out/shots" "$out/ignored" "$out"/*.log
port="$out/quorvan"

# Bounded waits: every step of the panel's script waits at most 20 s.
wait_seconds=90
raise_counters_ms=250

sim_pid=""
panel_pid=""
current_log="$out/panel.log"
cleanup() {
    [ -n "$panel_pid" ] && kill "$panel_pid" 2>/dev/null || true
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
    wait 2>/dev/null || true
}
trap cleanup EXIT

fail() {
    echo "panel test: $*" >&2
    echo "--- panel output:" >&2; cat "$current_log" >&2 || true
    exit 1
}

# Waits until a file has a line matching a pattern; fails after wait_seconds.
wait_for_line() {
    local file="$1" pattern="$2" what="$3"
    for _ in $(seq $((wait_seconds * 10))); do
        grep -q -- "$pattern" "$file" 2>/dev/null && return 0
        if [ -n "$panel_pid" ] && ! kill -0 "$panel_pid" 2>/dev/null; then
            fail "the panel ended before $what"
        fi
        if [ -n "$sim_pid" ] && ! kill -0 "$sim_pid" 2>/dev/null; then
            cat "$out/sim-trace.log" >&2 || true
            fail "the simulator ended before $what"
        fi
        sleep 0.1
    done
    fail "no $what within ${wait_seconds} s"
}

# The command line first: help and exit 0; a wrong option, one line and exit 2.
"$panel" --help >"$out/help.log" 2>&1 || fail "--help did not exit 0"
grep -q -- "--script FOLDER" "$out/help.log" || fail "--help does not list --script"
bad_status=0
"$panel" --no-such-option >"$out/bad.log" 2>&1 || bad_status=$?
[ "$bad_status" -eq 2 ] && [ "$(wc -l <"$out/bad.log")" -eq 1 ] || fail "a wrong option did not give one line and exit 2"

# One run of the panel's script against a fresh simulated device, in a folder
# of its own (sim.log, sim-trace.log, panel.log, shots/); extra arguments go to
# the simulator. The device starts with values of its own for a few controls,
# including a mask and the one-byte control 32, and with rising counters.
run_panel() {
    local run="$1"; shift
    mkdir -p "$run"
    current_log="$run/panel.log"

    "$sim" --trace --link "$port" --raise-counters-ms "$raise_counters_ms" \
           --set 3=4660 --set 89=4097 --set 32=200 --set 10=65535 "$@" \
           >"$run/sim.log" 2>"$run/sim-trace.log" &
    sim_pid=$!
    wait_for_line "$run/sim.log" "^/dev/" "terminal path from the simulator"

    "$panel" --port "$port" --script "$run/shots" >"$run/panel.log" 2>&1 &
    panel_pid=$!

    wait_for_line "$run/panel.log" "ready to lose the device" "point where the device may go"
    kill "$sim_pid"
    wait "$sim_pid" || true
    sim_pid=""

    local status=0
    for _ in $(seq $((wait_seconds * 10))); do
        kill -0 "$panel_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$panel_pid" 2>/dev/null && fail "the panel did not finish"
    wait "$panel_pid" || status=$?
    panel_pid=""
    [ "$status" -eq 0 ] || fail "the panel's script failed (exit $status)"
}

run_panel "$out"

# All 44 controls, each under its name, each with the device's value: a written
# value where one was set, otherwise the simulator's own (1000 + 37 * id, or a
# start within the control's maximum for the narrow controls). Control 3 is
# checked after its change below.
expected_value() {
    case "$1" in
        3) echo 4660 ;; 89) echo 4097 ;; 32) echo 200 ;; 10) echo 65535 ;;
        20) echo 0 ;; 27) echo 3 ;; 64) echo 85 ;; 18) echo 1 ;; 19) echo 2 ;; 22) echo 165 ;; 65) echo 42 ;;
        *) echo $(( (1000 + 37 * $1) & 0xFFFF )) ;;
    esac
}

shown=$(grep -c '^control [0-9]* ".*" = ' "$out/panel.log" || true)
[ "$shown" -eq 44 ] || fail "44 controls expected on screen, saw $shown"

while read -r id value; do
    [ "$value" = "$(expected_value "$id")" ] || fail "control $id shows $value, the device holds $(expected_value "$id")"
done < <(sed -n 's/^control \([0-9]*\) ".*" = \([0-9]*\)$/\1 \2/p' "$out/panel.log")

for named in '3 "Delay feedback"' '0 "Glitch amount"' '10 "Master"' '32 "Routes mask"' '89 "Solo mask"' '84 "Envelope depth"'; do
    grep -q "^control $named = " "$out/panel.log" || fail "no control $named on screen"
done

# One key press raised control 3 from 4660 to 4661: the device received exactly
# that write (id 3, value 0x1235, little-endian) and the panel read it back.
grep -q '^Tab reached "Delay feedback" in [1-3] presses; pressed Up: 4660 -> 4661$' "$out/panel.log" || fail "control 3 was not changed by a key"
grep -q '^control 3 read back 4661$' "$out/panel.log" || fail "control 3 was not read back"
grep -q 'setControl(3) seq [0-9]* len 4 | 51 55 01 03 .* 03 00 35 12 ' "$out/sim-trace.log" \
    || fail "the simulator's trace shows no write of 4661 to control 3"

# Return on bit 0 of "Solo mask" turned 4097 into 4096: the device received id 89, value 0x1000.
grep -q '^pressed Return on bit 0 of "Solo mask": 4097 -> 4096$' "$out/panel.log" || fail "the mask bit was not pressed"
grep -q '^control 89 read back 4096$' "$out/panel.log" || fail "the mask was not read back"
grep -q '^rows marked as ignored: none$' "$out/panel.log" || fail "a row is marked as ignored although the device took the write"
grep -q 'setControl(3) seq [0-9]* len 4 | 51 55 01 03 .* 59 00 00 10 ' "$out/sim-trace.log" \
    || fail "the simulator's trace shows no write of 4096 to control 89"

# The plot moved with the device's counters.
grep -q '^plot: losses +[0-9]*, errors +[0-9]*' "$out/panel.log" || fail "the plot did not move"

# The failure shows in the link's own words.
failure=$(sed -n 's/^failure shown: //p' "$out/panel.log")
case "$failure" in
    "Serial read failed" | "Kolt response timeout" | "Serial write failed" | "Serial write timeout") ;;
    *) fail "unexpected failure text '$failure'" ;;
esac

for shot in connected control-3 plot failure scale-200; do
    [ -s "$out/shots/$shot.png" ] || fail "no screenshot $shot.png"
done

# A device that ignores writes: the first read after each change shows the old
# value again, and the row is marked.
run_panel "$out/ignored" --ignore-writes
grep -q '^control 3 read back 4660, marked as ignored by the device$' "$out/ignored/panel.log" \
    || fail "an ignored write to control 3 was not shown as such"
grep -q '^control 89 read back 4097, marked as ignored by the device$' "$out/ignored/panel.log" \
    || fail "an ignored write to \"Solo mask\" was not shown as such"
grep -q '^rows marked as ignored: 3 89$' "$out/ignored/panel.log" \
    || fail "the marks of the ignored writes did not stay while the panel went on"

echo "panel test passed: 44 controls, control 3 written and read back, plot moved, failure '$failure'"
echo "screenshots: $out/shots and $out/ignored/shots"
