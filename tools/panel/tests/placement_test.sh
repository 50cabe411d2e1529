#!/usr/bin/env bash
# SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
# Where the panel's window opens, on screens of common sizes, each an X server of
# its own (Xvfb, no window manager: the work area is the whole screen):
#
#   placement_test.sh SCRIPTED OUTPUT_FOLDER
#
# SCRIPTED is the panel's test build (kolt_panel_scripted), whose
# --report-placement prints the window's, the port box's and Connect's bounds on
# the screen. On 1024x768, 1366x768 and 1920x1080 the window, the port box and
# Connect must lie inside the screen (X's own geometry of the window too); the
# window is at most the default size and at least the least size. A place moved
# to on the 1920x1080 screen is opened at again there, and not on a smaller screen,
# which stands for a display that has gone. Screenshots land in
# OUTPUT_FOLDER/placement.
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "Usage: placement_test.sh SCRIPTED OUTPUT_FOLDER" >&2
    exit 2
fi

scripted="$1"
mkdir -p "$2"
out="$(cd "$2" && pwd)/placement"
rm -rf "$out"
mkdir -p "$out"

# One settings file for every screen: the places are remembered per display.
export XDG_CONFIG_HOME="$out/config"
report_seconds=4
default_size=(1280 900)
least_size=(760 520)

fail() {
    echo "placement test: $*" >&2
    exit 1
}

# Whether rectangle "x y w h" lies inside rectangle "x y w h": inside <inner> <outer>.
inside() {
    local ix iy iw ih ox oy ow oh
    read -r ix iy iw ih <<<"$1"
    read -r ox oy ow oh <<<"$2"
    [ "$ix" -ge "$ox" ] && [ "$iy" -ge "$oy" ] && [ $((ix + iw)) -le $((ox + ow)) ] && [ $((iy + ih)) -le $((oy + oh)) ]
}

# Runs the panel on a screen of a size of its own and checks where it opened:
# open_on <name> <width>x<height> [<panel option>...]. Sets window to its bounds.
open_on() {
    local name="$1" size="$2"; shift 2
    local display_file="$out/$name.display" log="$out/$name.log"
    Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$display_file" 2>"$out/$name.xvfb.log" &
    local xvfb_pid=$!
    # shellcheck disable=SC2064
    trap "kill $xvfb_pid 2>/dev/null || true" EXIT
    for _ in $(seq 300); do
        [ -s "$display_file" ] && break
        sleep 0.1
    done
    [ -s "$display_file" ] || fail "$name: Xvfb gave no display within 30 s"

    DISPLAY=":$(head -n 1 "$display_file")" "$scripted" --report-placement "$report_seconds" "$@" >"$log" 2>&1 &
    local panel_pid=$!
    for _ in $(seq 600); do
        grep -q '^connect ' "$log" && break
        kill -0 "$panel_pid" 2>/dev/null || { cat "$log" >&2; fail "$name: the panel ended before reporting"; }
        sleep 0.1
    done
    grep -q '^connect ' "$log" || fail "$name: no report within 60 s"

    local screen work port connect xwindow
    screen="0 0 ${size%x*} ${size#*x}"
    work="$(sed -n 's/^work area //p' "$log")"
    window="$(sed -n 's/^window //p' "$log")"
    port="$(sed -n 's/^port box //p' "$log")"
    connect="$(sed -n 's/^connect //p' "$log")"
    xwindow="$(DISPLAY=":$(head -n 1 "$display_file")" xdotool search --name '^QuorvanKoltPanel$' getwindowgeometry --shell \
        | sed -n 's/^\(X\|Y\|WIDTH\|HEIGHT\)=//p' | tr '\n' ' ')"
    DISPLAY=":$(head -n 1 "$display_file")" import -window root "$out/$name.png" || fail "$name: no screenshot"

    timeout 30 tail --pid="$panel_pid" -f /dev/null || fail "$name: the panel did not quit after its report"
    wait "$panel_pid" || fail "$name: the panel exited with status $?"
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    trap - EXIT

    [ "$work" = "$screen" ] || fail "$name: the work area is '$work', not the screen '$screen'"
    inside "$window" "$screen" || fail "$name: the window ($window) is not inside the screen ($screen)"
    inside "$xwindow" "$screen" || fail "$name: X places the window ($xwindow) outside the screen ($screen)"
    inside "$port" "$screen" && inside "$connect" "$screen" \
        || fail "$name: the port box ($port) or Connect ($connect) is not on the screen ($screen)"
    read -r _ _ width height <<<"$window"
    [ "$width" -le "${default_size[0]}" ] && [ "$height" -le "${default_size[1]}" ] \
        && [ "$width" -ge "${least_size[0]}" ] && [ "$height" -ge "${least_size[1]}" ] \
        || fail "$name: the window's size ${width}x$height is not between the least and the default size"
    echo "$name: on $size the window is at ($window), the port box at ($port), Connect at ($connect)"
}

for size in 1024x768 1366x768 1920x1080; do
    open_on "first-$size" "$size"
done
# Nothing remembered for the large screen's first start: the default size, centred.
[ "$window" = "320 90 1280 900" ] || fail "on 1920x1080 the first window is at ($window), not at the default size centred"

open_on moved 1920x1080 --move-window "600 100 1000 700"
open_on back-on-1920x1080 1920x1080
[ "$window" = "600 100 1000 700" ] || fail "back on 1920x1080 the window is at ($window), not where it was moved to"
open_on after-1920x1080-gone 1024x768
[ "$window" != "600 100 1000 700" ] || fail "the place on the 1920x1080 display was used on a 1024x768 one"

grep -q 'name="panelWindow 0 0 1920 1080" val="600 100 1000 700"' "$XDG_CONFIG_HOME/QuorvanKolt/settings.xml" \
    || { cat "$XDG_CONFIG_HOME/QuorvanKolt/settings.xml" >&2; fail "the settings file does not hold the place on 1920x1080"; }
echo "placement: the window fits each screen, its place is remembered per display; screenshots in $out"
