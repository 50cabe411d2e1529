#!/usr/bin/env bash
# SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
# The panel stage: builds QuorvanKoltPanel (JUCE's CMake API, the kolt_link
# module, Debian's GUI packages) and its test build kolt_panel_scripted, runs
# the test under Xvfb against QuorvanKoltSim, then drives the installed panel's
# Save, Open and Undo from outside with xdotool, and checks where its window
# opens on screens of 1024x768, 1366x768 and 1920x1080. Screenshots are left in
# build/panel/test/shots, build/panel/test/settings-files/settings-shots and
# build/panel/test/placement.
#
#   scripts/panel.sh
#
# The simulator comes from the plain build when there is one (KOLT_HOST_BUILD
# names another); otherwise a small build of the simulator alone is made
# (scripts/lib/stage.sh).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

"$root/scripts/setup.sh" gui

jobs="$(nproc)"
. "$root/scripts/lib/stage.sh"
build_simulator panel QuorvanKoltCtl

echo "=== panel: configure and build QuorvanKoltPanel and its test build"
build_juce_project "$root/tools/panel" "$root/build/panel"

panel="$(find "$root/build/panel" -type f -name QuorvanKoltPanel -perm -u+x | head -n 1)"
[ -n "$panel" ] || { echo "panel.sh: QuorvanKoltPanel was not built" >&2; exit 1; }
scripted="$(find "$root/build/panel" -type f -name kolt_panel_scripted -perm -u+x | head -n 1)"
[ -n "$scripted" ] || { echo "panel.sh: kolt_panel_scripted was not built" >&2; exit 1; }

echo "=== panel: test under Xvfb"
# A screen big enough for the window at 200 % display scale.
xvfb-run --auto-servernum --server-args="-screen 0 2600x1900x24" \
    "$root/tools/panel/tests/panel_test.sh" "$panel" "$scripted" "$host_build/tools/sim/QuorvanKoltSim" "$root/build/panel/test"

echo "=== panel: Save, Open and Undo driven with xdotool under Xvfb"
xvfb-run --auto-servernum --server-args="-screen 0 2600x1900x24" \
    "$root/tools/panel/tests/settings_files_test.sh" "$panel" "$host_build/tools/sim/QuorvanKoltSim" \
    "$host_build/tools/ctl/QuorvanKoltCtl" "$root/build/panel/test"

echo "=== panel: the window on screens of 1024x768, 1366x768 and 1920x1080 (Xvfb)"
"$root/tools/panel/tests/placement_test.sh" "$scripted" "$root/build/panel/test"
