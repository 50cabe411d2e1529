#!/usr/bin/env bash
# SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
# QuorvanKoltPanel as a person would use it, against QuorvanKoltSim, on the X
# display in DISPLAY (scripts/panel.sh runs it under Xvfb):
#
#   panel_test.sh PANEL SCRIPTED SIM OUTPUT_FOLDER
#
# PANEL is the program as installed; SCRIPTED is its test build
# (kolt_panel_scripted), the same panel with a test mode that drives the window.
#
# The simulated device's terminal gets a link named like a by-id alias in a
# temporary folder. The test build's test mode drives the window, and this script
# checks what it reports seeing: all 44 controls under their names with the
# device's values, their documented ranges and the bits of the masks; control 3
# raised by one key press and by key auto-repeat, a number above a maximum
# typed and kept to it, a bit of a mask flipped, each received by the device
# (its trace) and read back unmarked; both counters rising in the plot, its
# legend and the status line from the same read. This script then stops the
# device: the failure shows in the link's words and the panel waits for the
# port; the device started again on the same link is reconnected by the panel
# by itself, with its values; lost again, a Disconnect stops the waiting; lost
# a third time, another board coming on its port is asked once and left alone. A
# port appearing in (and leaving) the fixture tree the panel lists shows in
# its list within about a second.
#
# A second run, against a device that ignores writes, is started without a
# port: it offers the remembered port first, speaks to no device until Find
# device and Connect are pressed (Connect waits for the find), shows the
# find's result beside the name without changing what Connect sends, and sees
# every change spring back, marked. Screenshots land in OUTPUT_FOLDER/shots and
# OUTPUT_FOLDER/ignored/shots.
set -euo pipefail

if [ $# -ne 4 ]; then
    echo "Usage: panel_test.sh PANEL SCRIPTED SIM OUTPUT_FOLDER" >&2
    exit 2
fi

panel="$1"
scripted="$2"
sim="$3"
out="$4"
mkdir -p "$out"
rm -rf "$out/shots" "$out/ignored" "$out"/*.log "$out/config" "$out/ports"

# The device's terminal under a name like a by-id alias (never a real /dev name).
link_folder="$(mktemp -d /tmp/kolt-panel.XXXXXX)"
port="$link_folder/serial/by-id/usb-Quorvan_Kolt_stereo_effect_QK-42-if00"
mkdir -p "$(dirname "$port")"

# The settings file shared with the plugin, in a folder of this test's own.
export XDG_CONFIG_HOME="$out/config"
settings_file="$XDG_CONFIG_HOME/QuorvanKolt/settings.xml"

# Bounded waits: every step of the panel's script waits at most 20 s.
wait_seconds=90
raise_counters_ms=250

# A port list of the test's own, in the form of sysfs and /dev: one USB adapter
# at first; a second port appears when its class link is made.
fixture="$out/ports"
make_fixture() {
    local usb="$fixture/sys/devices/pci0000:00/usb1"
    local n tty
    for n in 1 2; do
        tty="$([ "$n" = 1 ] && echo ttyUSB0 || echo ttyACM5)"
        mkdir -p "$usb/1-$n/1-$n:1.0/tty/$tty" "$fixture/sys/class/tty" "$fixture/dev"
        printf '1209\n' >"$usb/1-$n/idVendor"
        printf 'c0d%s\n' "$n" >"$usb/1-$n/idProduct"
        printf 'Fixture adapter %s\n' "$n" >"$usb/1-$n/product"
        printf '188:%s\n' "$n" >"$usb/1-$n/1-$n:1.0/tty/$tty/dev"
        ln -s "../../../1-$n:1.0" "$usb/1-$n/1-$n:1.0/tty/$tty/device"
        : >"$fixture/dev/$tty"
    done
    ln -s "../../devices/pci0000:00/usb1/1-1/1-1:1.0/tty/ttyUSB0" "$fixture/sys/class/tty/ttyUSB0"
}
make_fixture
new_port_link="$fixture/sys/class/tty/ttyACM5"
new_port_target="../../devices/pci0000:00/usb1/1-2/1-2:1.0/tty/ttyACM5"

sim_pid=""
panel_pid=""
current_log="$out/panel.log"
cleanup() {
    [ -n "$panel_pid" ] && kill "$panel_pid" 2>/dev/null || true
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$link_folder"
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
            fail "the simulator ended before $what"
        fi
        sleep 0.1
    done
    fail "no $what within ${wait_seconds} s"
}

# The command line first: help and exit 0; a wrong option, one line and exit 2.
# The installed program has no test options, in its help or on its command line.
"$panel" --help >"$out/help.log" 2>&1 || fail "--help did not exit 0"
grep -q -- "QuorvanKolt/settings.xml" "$out/help.log" || fail "--help does not name the settings file"
! grep -q -- "--script\|--list-ports-under\|[Tt]est mode\|[Tt]est build" "$out/help.log" || fail "the installed panel's --help offers a test option"
"$panel" --version >"$out/version.log" 2>&1 || fail "--version did not exit 0"
grep -qx "QuorvanKoltPanel [0-9]*\.[0-9]*\.[0-9]*" "$out/version.log" || fail "--version printed: $(cat "$out/version.log")"
for option in --no-such-option "--script=$out/unused" "--list-ports-under=$out/unused"; do
    bad_status=0
    "$panel" "$option" >"$out/bad.log" 2>&1 || bad_status=$?
    [ "$bad_status" -eq 2 ] && [ "$(wc -l <"$out/bad.log")" -eq 1 ] \
        || fail "the installed panel did not refuse $option with one line and exit 2"
done
"$scripted" --help >"$out/scripted-help.log" 2>&1 || fail "the test build's --help did not exit 0"
grep -q -- "--script FOLDER" "$out/scripted-help.log" || fail "the test build's --help does not list --script"

# Starts the simulated device on the link (its Nth start in a run: sim-N.log and
# sim-N-trace.log), with a few controls at values of its own, including a mask
# and the one-byte control 32 (above its maximum in the second run), and with
# rising counters.
start_sim() {
    local run="$1" n="$2"; shift 2
    "$sim" --trace --link "$port" --raise-counters-ms "$raise_counters_ms" \
           --set 3=4660 --set 89=4097 --set 32="$routes_mask" --set 10=65535 "$@" \
           >"$run/sim-$n.log" 2>"$run/sim-$n-trace.log" &
    sim_pid=$!
    wait_for_line "$run/sim-$n.log" "^/dev/" "terminal path from the simulator"
}

stop_sim() {
    kill "$sim_pid"
    wait "$sim_pid" || true
    sim_pid=""
}

# One run of the panel's script in a folder of its own (panel.log, shots/, the
# simulator's logs). The first argument says whether the panel gets --port; the
# others go to the simulator.
run_panel() {
    local run="$1" with_port="$2"; shift 2
    mkdir -p "$run"
    current_log="$run/panel.log"
    rm -f "$new_port_link"

    start_sim "$run" 1 "$@"

    local panel_args=(--script "$run/shots" --list-ports-under "$fixture")
    [ "$with_port" = yes ] && panel_args+=(--port "$port")
    "$scripted" "${panel_args[@]}" >"$run/panel.log" 2>&1 &
    panel_pid=$!

    if [ "$with_port" = no ]; then
        # Nothing may reach the device before the person asks: no probe at start-up.
        wait_for_line "$run/panel.log" "^ready to connect$" "point before Connect"
        [ ! -s "$run/sim-1-trace.log" ] || fail "the panel spoke to the device before anything was pressed"
    fi

    wait_for_line "$run/panel.log" "^ready to lose the device$" "point where the device may go"
    stop_sim
    wait_for_line "$run/panel.log" "^ready for the device to come back$" "point where the device may come back"
    start_sim "$run" 2 "$@"
    wait_for_line "$run/panel.log" "^ready to lose the device again$" "second point where the device may go"
    stop_sim
    wait_for_line "$run/panel.log" "^ready for the device to come back again$" "second return of the device"
    start_sim "$run" 3 "$@"
    wait_for_line "$run/panel.log" "^ready to lose the device a third time$" "third point where the device may go"
    stop_sim
    wait_for_line "$run/panel.log" "^ready for another device on the port$" "point where another device may come"
    start_sim "$run" 4 --identity OTHERBOARD
    wait_for_line "$run/panel.log" "^ready for a new port$" "point where a port may appear"
    ln -s "$new_port_target" "$new_port_link"
    wait_for_line "$run/panel.log" "^ready for the port to go$" "point where the port may go"
    rm -f "$new_port_link"

    local status=0
    for _ in $(seq $((wait_seconds * 10))); do
        kill -0 "$panel_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$panel_pid" 2>/dev/null && fail "the panel did not finish"
    wait "$panel_pid" || status=$?
    panel_pid=""
    stop_sim
    [ "$status" -eq 0 ] || fail "the panel's script failed (exit $status)"
}

# The documented maximum of each control, and the bits its mask shows (0: no mask).
maximum_of() {
    case "$1" in
        20) echo 1 ;; 32) echo 63 ;; 27 | 18 | 19) echo 3 ;; 64 | 65) echo 127 ;; 22) echo 255 ;; 88 | 89) echo 8191 ;;
        *) echo 65535 ;;
    esac
}
bits_of() {
    case "$1" in
        20) echo 1 ;; 32) echo 6 ;; 27 | 18 | 19) echo 2 ;; 64 | 65) echo 7 ;; 22) echo 8 ;; 88 | 89) echo 13 ;;
        *) echo 0 ;;
    esac
}

# All 44 controls, each under its name, each with the device's value: a written
# value where one was set, otherwise the simulator's own (1000 + 37 * id, or a
# start within the control's maximum for the narrow controls).
expected_value() {
    case "$1" in
        3) echo 4660 ;; 89) echo 4097 ;; 32) echo "$routes_mask" ;; 10) echo 65535 ;;
        20) echo 0 ;; 27) echo 3 ;; 64) echo 85 ;; 18) echo 1 ;; 19) echo 2 ;; 22) echo 165 ;; 65) echo 42 ;;
        *) echo $(( (1000 + 37 * $1) & 0xFFFF )) ;;
    esac
}

# The 44 control lines of a log (with a prefix), checked: value, range, slider, bits, flag.
check_controls() {
    local log="$1" prefix="$2" shown id value max bits flagged
    shown=$(grep -c "^${prefix}control [0-9]* \".*\" = " "$log" || true)
    [ "$shown" -eq 44 ] || fail "44 controls expected on screen (${prefix:-first read}), saw $shown"
    while read -r id value max bits flagged; do
        [ "$value" = "$(expected_value "$id")" ] || fail "${prefix}control $id shows $value, the device holds $(expected_value "$id")"
        [ "$max" = "$(maximum_of "$id")" ] || fail "control $id runs to $max, its maximum is $(maximum_of "$id")"
        [ "$bits" = "$(bits_of "$id")" ] || fail "control $id shows $bits bits, not $(bits_of "$id")"
        if [ "$value" -gt "$max" ]; then
            [ "$flagged" = flagged ] || fail "control $id holds $value above its maximum $max but is not flagged"
        else
            [ -z "$flagged" ] || fail "control $id is flagged although $value is within its maximum"
        fi
    done < <(sed -n "s/^${prefix}control \([0-9]*\) \".*\" = \([0-9]*\) range 0-\([0-9]*\) slider 0-\3 bits \([0-9]*\) *\(flagged\)\{0,1\}$/\1 \2 \3 \4 \5/p" "$log")
    [ "$(sed -n "s/^${prefix}control \([0-9]*\) \".*\" = \([0-9]*\) range 0-\([0-9]*\) slider 0-\3 bits.*/x/p" "$log" | wc -l)" -eq 44 ] \
        || fail "a control's slider does not run over its shown range (${prefix:-first read})"
}

# Checks shared by both runs: losing the device, its return, Disconnect while
# waiting, a port appearing and going, the screenshots.
check_device_lost_and_back() {
    local run="$1" log="$1/panel.log" failure ms
    failure=$(sed -n 's/^failure shown: //p' "$log")
    case "$failure" in
        "Serial read failed" | "Kolt response timeout" | "Serial write failed" | "Serial write timeout") ;;
        *) fail "unexpected failure text '$failure'" ;;
    esac
    grep -qF "note: Will reconnect by itself when $port is back (Disconnect stops this); button: Disconnect" "$log" \
        || fail "the panel did not say that it waits for $port"
    grep -qF "reconnected by itself; note: The device came back: reconnected to $port by itself" "$log" \
        || fail "the panel did not say that it reconnected by itself"
    check_controls "$log" "after reconnection: "
    grep -q '^pressed Disconnect while the panel waited; button: Connect$' "$log" || fail "Disconnect did not stop the waiting"
    grep -q '^after 3 s the panel stayed disconnected$' "$log" || fail "the panel reconnected after Disconnect"
    # The third device saw one connection, the one the script asked for after the 3 s.
    [ "$(grep -c 'host->dev identify' "$run/sim-3-trace.log")" -eq 1 ] \
        || fail "the panel spoke to the device after the person's Disconnect"

    # Another board on the lost device's port: asked once, then left alone.
    grep -qF "another device on the port; note: $port answers as another device: no longer reconnecting by itself; button: Connect" "$log" \
        || fail "the panel did not stop reconnecting to a port that answers as another device"
    [ "$(grep -c 'host->dev identify' "$run/sim-4-trace.log")" -eq 1 ] \
        || fail "the panel asked the other device $(grep -c 'host->dev identify' "$run/sim-4-trace.log") times, not once"

    grep -q "^new port offered after [0-9]* ms: $fixture/dev/ttyACM5$" "$log" || fail "the new port was not offered"
    ms=$(sed -n 's/^new port offered after \([0-9]*\) ms: .*/\1/p' "$log")
    [ "$ms" -lt 2000 ] || fail "the new port took $ms ms to show"
    ms=$(sed -n 's/^port gone from the list after \([0-9]*\) ms$/\1/p' "$log")
    [ -n "$ms" ] && [ "$ms" -lt 2000 ] || fail "the port that went took ${ms:-forever} ms to leave the list"

    # The rows' tooltips show (JUCE shows none without a tooltip window).
    grep -q '^tooltip over "Delay feedback": control 3' "$log" || fail "no tooltip over a row"
    [ "$(grep -c '^rows at [0-9]* x [0-9]*: number boxes line up$' "$log")" -eq 4 ] \
        || fail "the rows' number boxes do not line up: $(grep '^rows at ' "$log" | tr '\n' ' ')"

    for shot in connected control-3 plot tooltip failure reconnected scale-200; do
        [ -s "$run/shots/$shot.png" ] || fail "no screenshot $shot.png in $run/shots"
    done
}

# "Routes mask" (maximum 63): a valid mask in the first run, 200 in the second.
routes_mask=45
run_panel "$out" yes
log="$out/panel.log"
trace="$out/sim-1-trace.log"

check_controls "$log" ""

# One key press raised control 3 from 4660 to 4661: the device received exactly
# that write (id 3, value 0x1235, little-endian) and the panel read it back.
grep -q '^Tab reached "Delay feedback" in [1-3] presses; pressed Up: 4660 -> 4661$' "$log" || fail "control 3 was not changed by a key"
grep -q '^control 3 read back 4661$' "$log" || fail "control 3 was not read back"
grep -q 'setControl(3) seq [0-9]* len 4 | 51 55 01 03 .. .. .. .. 04 00 03 00 35 12 ' "$trace" \
    || fail "the simulator's trace shows no write of 4661 to control 3"

# Key auto-repeat: ten presses 30 ms apart end with the device holding 4671 (0x123F), unmarked.
grep -q '^pressed Up 10 times 30 ms apart: 4661 -> 4671$' "$log" || fail "auto-repeat did not run"
grep -q '^control 3 read back 4671$' "$log" || fail "after auto-repeat control 3 did not read back 4671 unmarked"
last_write_3=$(grep -o 'setControl(3) seq [0-9]* len 4 | 51 55 01 03 .. .. .. .. 04 00 03 00 .. .. ' "$trace" | tail -n 1)
case "$last_write_3" in *" 03 00 3F 12 ") ;; *) fail "the last write of control 3 was not 4671: $last_write_3" ;; esac

# 99 typed into "LFO targets" (maximum 3): 3 went out, nothing above it.
grep -q '^control 18 read back 3$' "$log" || fail "the typed value was not kept to the maximum"
grep -q 'setControl(3) seq [0-9]* len 4 | 51 55 01 03 .. .. .. .. 04 00 12 00 03 00 ' "$trace" || fail "no write of 3 to control 18"
! grep -q 'setControl(3) seq [0-9]* len 4 | 51 55 01 03 .. .. .. .. 04 00 12 00 63 00 ' "$trace" || fail "99 went out for control 18"

# Return on bit 0 of "Solo mask" turned 4097 into 4096: the device received id 89, value 0x1000.
grep -q '^pressed Return on bit 0 of "Solo mask": 4097 -> 4096$' "$log" || fail "the mask bit was not pressed"
grep -q '^control 89 read back 4096$' "$log" || fail "the mask was not read back"
grep -q '^rows marked as ignored: none$' "$log" || fail "a row is marked as ignored although the device took the write"
grep -q 'setControl(3) seq [0-9]* len 4 | 51 55 01 03 .. .. .. .. 04 00 59 00 00 10 ' "$trace" \
    || fail "the simulator's trace shows no write of 4096 to control 89"

# The plot moved with the device's counters; its legend and the status line show the same read.
plot=$(grep '^plot: losses +[0-9]*, errors +[0-9]*' "$log") || fail "the plot did not move"
legend=$(echo "$plot" | sed -n 's/.*legend losses \([0-9]*\) errors \([0-9]*\); status: .* losses \1 \/ errors \2$/same/p')
[ "$legend" = same ] || fail "the plot's legend and the status line disagree: $plot"

check_device_lost_and_back "$out"

# The port connected to is remembered in the shared settings file.
grep -qF "val=\"$port\"" "$settings_file" || fail "the port was not remembered in $settings_file"

# Second start, without --port, against a device that ignores writes: the
# remembered port is in the box and offered first, nothing is opened until Find
# device and Connect; the find's answer shows beside the name, and the entry
# chosen puts the bare name in the box. Every change springs back, marked.
routes_mask=200
run_panel "$out/ignored" no --ignore-writes
log="$out/ignored/panel.log"
check_controls "$log" ""
grep -q '^control 32 "Routes mask" = 200 range 0-63 slider 0-63 bits 6 flagged$' "$log" \
    || fail "a value above the maximum was not shown as read and flagged"
! grep -q 'setControl(3) seq [0-9]* len 4 | 51 55 01 03 .. .. .. .. 04 00 20 00 ' "$out/ignored/sim-1-trace.log" \
    || fail "the panel wrote to control 32 although nobody changed it"
grep -qxF "port box at start: $port" "$log" || fail "the remembered port was not in the box at the second start"
grep -qxF "offered first: $port  (last used)" "$log" || fail "the remembered port was not offered first"
grep -q '^pressed Find device, then Connect at once (finding)$' "$log" || fail "Find device was not under way when Connect was pressed"
grep -q '^status: Connected / ' "$log" || fail "Connect during Find device did not connect"
grep -qxF "offered first after Find device: $port  (last used, QUORVAN device, firmware 59391)" "$log" \
    || fail "Find device's answer is not beside the name"
grep -qxF "port box after choosing that entry: $port" "$log" || fail "choosing the entry put more than its name in the box"

grep -q '^control 3 read back 4660, marked as ignored by the device$' "$log" \
    || fail "an ignored write to control 3 was not shown as such"
grep -q '^control 18 read back 1, marked as ignored by the device$' "$log" \
    || fail "an ignored write to \"LFO targets\" was not shown as such"
grep -q '^control 89 read back 4097, marked as ignored by the device$' "$log" \
    || fail "an ignored write to \"Solo mask\" was not shown as such"
grep -q '^tooltip over "Delay feedback": control 3; the device kept 4660 instead of 4670$' "$log" \
    || fail "the tooltip of a marked row does not say what the device kept"
grep -q '^rows marked as ignored: 3 18 89$' "$log" \
    || fail "the marks of the ignored writes did not stay while the panel went on"
check_device_lost_and_back "$out/ignored"

echo "panel test passed: 44 controls with ranges and bits, edits settled, plot and status from one read,"
echo "reconnected by itself, remembered port offered, Find device, new port listed"
echo "screenshots: $out/shots and $out/ignored/shots"
