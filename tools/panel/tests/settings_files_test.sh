#!/usr/bin/env bash
# SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
# Save, Open and Undo in QuorvanKoltPanel, driven from outside as a person
# would: mouse clicks and key presses through xdotool on the X display in
# DISPLAY (scripts/panel.sh runs it under Xvfb), typing into JUCE's own file
# chooser, against QuorvanKoltSim:
#
#   settings_files_test.sh PANEL SIM CTL OUTPUT_FOLDER
#
# Ctrl+S before Connect asks to connect first. Connect; Ctrl+S saves the device's values to a file named in the chooser,
# and the title names it; three controls changed by typing into their value
# boxes; a file of a newer format opened with Ctrl+O is refused in a message
# and writes nothing; Ctrl+O opens the saved file: the device receives every
# value of the file; Ctrl+Z: the device receives the values from before the
# Open. The simulator's trace shows what the device received; at the end the
# panel is stopped and QuorvanKoltCtl reads the device's values back.
# Screenshots land in OUTPUT_FOLDER/settings-shots.
set -euo pipefail

if [ $# -ne 4 ]; then
    echo "Usage: settings_files_test.sh PANEL SIM CTL OUTPUT_FOLDER" >&2
    exit 2
fi

panel="$1"
sim="$2"
ctl="$3"
out="$4/settings-files"
rm -rf "$out"
mkdir -p "$out/home" "$out/config" "$out/settings-shots"
shots="$out/settings-shots"

link_folder="$(mktemp -d /tmp/kolt-panel-files.XXXXXX)"
port="$link_folder/usb-Quorvan_Kolt_stereo_effect_QK-42-if00"
trace="$out/sim-trace.log"

# The chooser starts in the home folder (there is no Documents folder in this one).
export HOME="$out/home" XDG_CONFIG_HOME="$out/config"

sim_pid=""
panel_pid=""
cleanup() {
    [ -n "$panel_pid" ] && kill "$panel_pid" 2>/dev/null || true
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$link_folder"
}
trap cleanup EXIT

fail() {
    echo "settings files test: $*" >&2
    echo "--- panel output:" >&2; cat "$out/panel.log" >&2 || true
    import -window root "$shots/failure.png" 2>/dev/null || true
    exit 1
}

# Waits (at most 30 s) until a command succeeds.
wait_until() {
    local what="$1"; shift
    for _ in $(seq 300); do
        "$@" && return 0
        if [ -n "$panel_pid" ] && ! kill -0 "$panel_pid" 2>/dev/null; then fail "the panel ended before $what"; fi
        sleep 0.1
    done
    fail "no $what within 30 s"
}

window_named() { xdotool search --name "$1" 2>/dev/null | head -n 1; }
has_window() { [ -n "$(window_named "$1")" ]; }
has_no_window() { [ -z "$(window_named "$1")" ]; }

# Clicks at a point of a window, given from its top left corner.
click_in() {
    local window="$1" x="$2" y="$3" X Y WIDTH HEIGHT SCREEN
    eval "$(xdotool getwindowgeometry --shell "$window")"
    xdotool mousemove $((X + x)) $((Y + y)) click 1
}

# Names a file in JUCE's file chooser (the window titled $1) as a person does:
# a click in its "file:" box, the name typed, Return.
choose_file() {
    local title="$1" name="$2" dialog X Y WIDTH HEIGHT SCREEN
    wait_until "file chooser \"$title\"" has_window "$title"
    dialog="$(window_named "$title")"
    eval "$(xdotool getwindowgeometry --shell "$dialog")"
    xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT - 63)) click 1
    sleep 0.3
    xdotool type --delay 30 "$name"
    import -window root "$shots/$(echo "$title" | tr ' A-Z' '-a-z' | tr -cd 'a-z-').png"
    xdotool key Return
    wait_until "file chooser \"$title\" to close" has_no_window "$title"
}

# The controls' values the device received since trace line $1, last write per
# control: "id value" lines, the value as on the wire (Global bypass on is 65535).
writes_since() {
    tail -n +"$1" "$trace" | awk '
        function hex(text,    n, i) { n = 0; for (i = 1; i <= length (text); i++) n = n * 16 + index ("0123456789ABCDEF", substr (text, i, 1)) - 1; return n }
        /host->dev setControl/ { split ($0, halves, "[|] "); split (halves[2], b, " "); last[hex(b[12] b[11])] = hex(b[14] b[13]) }
        END { for (id in last) print id, last[id] }' | sort -n
}
trace_lines() { wc -l <"$trace"; }

# Whether the device received every "id value" line of a list since trace line $1.
received_all() {
    local since="$1" list="$2"
    [ -z "$(comm -23 <(sort <<<"$list") <(writes_since "$since" | sort))" ]
}

# A settings file's values as "id value" lines, as they go on the wire.
file_values() {
    sed -n 's/.*<control id="\([0-9]*\)".* value="\([0-9]*\)".*/\1 \2/p' "$1" \
        | awk '{ print $1, ($1 == 20 && $2 == 1) ? 65535 : $2 }' | sort -n
}

# "Delay 2 routing" (id 27, maximum 3) held at 9: a value no file can hold.
"$sim" --trace --link "$port" --set 0=1000 --set 1=2000 --set 2=3000 --set 20=1 --set 89=4097 --set 27=9 \
    >"$out/sim.log" 2>"$trace" &
sim_pid=$!
wait_until "terminal path from the simulator" grep -q "^/dev/" "$out/sim.log"

"$panel" --port "$port" >"$out/panel.log" 2>&1 &
panel_pid=$!
wait_until "panel window" has_window "^QuorvanKoltPanel"
window="$(window_named "^QuorvanKoltPanel")"
sleep 1

# Before Connect, Ctrl+S says to connect first, and no chooser opens.
xdotool windowfocus --sync "$window"
xdotool key ctrl+s
wait_until "message asking to connect first" has_window "^Save settings$"
sleep 0.5
import -window root "$shots/not-connected.png"
has_no_window "Save the device's settings" || fail "a file chooser opened without a device"
xdotool windowfocus --sync "$(window_named "^Save settings$")"
xdotool key Return
wait_until "message to close" has_no_window "^Save settings$"

# Connect, where the port bar shows it in the window of the default size.
click_in "$window" 649 54
wait_until "connection to the device" grep -q "readExpandedControls" "$trace"
sleep 1
import -window root "$shots/connected.png"

# Ctrl+S: the chooser; the name typed; the device's values in the file; the title names it.
xdotool windowfocus --sync "$window"
xdotool key ctrl+s
choose_file "Save the device's settings" "bench.xml"
saved="$out/home/bench.xml"
wait_until "saved file" test -s "$saved"
grep -q '<QuorvanKoltSettings version="1" device="QUORVAN/1" firmwareBuild="59391"' "$saved" \
    || fail "the saved file does not name the device and its firmware"
[ "$(grep -c '<control id=' "$saved")" -eq 43 ] || fail "the saved file does not hold the 43 controls within their range"
! grep -q '<control id="27"' "$saved" || fail "a value above its maximum was saved"
grep -q '<control id="20" name="Global bypass" value="1"/>' "$saved" || fail "Global bypass on was not saved as 1"
grep -q '<control id="89" name="Solo mask" value="4097"/>' "$saved" || fail "the mask was not saved as the device holds it"
grep -q '<control id="1" name="Glitch probability" value="2000"/>' "$saved" || fail "control 1 was not saved as 2000"
title_is() { [ "$(xdotool getwindowname "$window")" = "$1" ]; }
wait_until "title naming the saved file" title_is "QuorvanKoltPanel - bench.xml"

# Three controls changed by typing into the value boxes of the first three rows.
before_edits=$(trace_lines)
row=0
for value in 11111 22222 33333; do
    click_in "$window" 539 $((215 + 22 * row))
    sleep 0.2
    xdotool key ctrl+a
    xdotool type --delay 30 "$value"
    xdotool key Return
    row=$((row + 1))
done
edited=$'0 11111\n1 22222\n2 33333'
wait_until "three edits on the device" received_all "$before_edits" "$edited"
sleep 1
import -window root "$shots/edited.png"

# A file of a newer format: refused in a message naming the reason, nothing written.
sed 's/version="1"/version="2"/' "$saved" >"$out/home/newer.xml"
before_refusal=$(trace_lines)
xdotool windowfocus --sync "$window"
xdotool key ctrl+o
choose_file "Open settings for the device" "newer.xml"
wait_until "message refusing the newer file" has_window "^Open settings$"
sleep 0.5
import -window root "$shots/refused.png"
[ -z "$(writes_since "$before_refusal")" ] || fail "a refused file wrote to the device: $(writes_since "$before_refusal")"
xdotool windowfocus --sync "$(window_named "^Open settings$")"
xdotool key Return
wait_until "message to close" has_no_window "^Open settings$"

# Ctrl+O opens the saved file: the device receives each of its 44 values.
before_open=$(trace_lines)
xdotool windowfocus --sync "$window"
xdotool key ctrl+o
choose_file "Open settings for the device" "bench.xml"
wait_until "the file's values on the device" received_all "$before_open" "$(file_values "$saved")"
[ "$(xdotool getwindowname "$window")" = "QuorvanKoltPanel - bench.xml" ] || fail "the title does not name the opened file"
sleep 1
import -window root "$shots/opened.png"

# Ctrl+Z undoes the Open as one step: the values from before it go back to the device.
before_undo=$(trace_lines)
xdotool windowfocus --sync "$window"
xdotool key ctrl+z
wait_until "the values from before the Open on the device" received_all "$before_undo" "$edited"
sleep 1
import -window root "$shots/undone.png"

# A file that sets control 0 and "Delay 2 routing", which the device held above its
# maximum: undoing it puts control 0 back, cannot put 9 back, and keeps the rest of
# the history, whose next step (the third edit) then goes back too.
printf '%s\n' '<?xml version="1.0" encoding="UTF-8"?>' '<QuorvanKoltSettings version="1">' \
    '  <control id="0" value="7000"/>' '  <control id="27" value="2"/>' '</QuorvanKoltSettings>' >"$out/home/routing.xml"
before_open=$(trace_lines)
xdotool windowfocus --sync "$window"
xdotool key ctrl+o
choose_file "Open settings for the device" "routing.xml"
wait_until "the routing file's values on the device" received_all "$before_open" $'0 7000\n27 2'
sleep 1
before_undos=$(trace_lines)
xdotool key ctrl+z
wait_until "control 0 back after undoing the routing file" received_all "$before_undos" "0 11111"
sleep 1
before_undo=$(trace_lines)
xdotool key ctrl+z
wait_until "the third edit undone after the routing file's undo" received_all "$before_undo" "2 3000"
! writes_since "$before_undos" | grep -q '^27 ' || fail "an undo wrote Delay 2 routing"
echo "routing file undone: control 0 back, Delay 2 routing left at 2 (9 cannot be written), the history kept"

# The panel stopped, the device read back by QuorvanKoltCtl holds what the steps left.
kill "$panel_pid"
wait "$panel_pid" || true
panel_pid=""
"$ctl" get "$port" 0 1 2 20 27 89 --json >"$out/read-back.json" || fail "QuorvanKoltCtl could not read the device back"
read_back=$(python3 -c 'import json, sys
print(" ".join("%d=%d" % (c["id"], c["value"]) for c in json.load(open(sys.argv[1]))["controls"]))' "$out/read-back.json")
[ "$read_back" = "0=11111 1=22222 2=3000 20=1 27=2 89=4097" ] || fail "after the undos the device holds $read_back"

echo "settings files test passed: saved the 43 values within range, title named the file, a newer file refused with nothing"
echo "written, the saved file opened onto the device, undone in one step; screenshots: $shots"
