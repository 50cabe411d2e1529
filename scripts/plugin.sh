#!/usr/bin/env bash
# SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
# The plugin stage: builds the QuorvanKolt plugin once (LV2, VST3 and the
# standalone application, with JUCE's CMake API and the kolt_link module) and
# proves it against QuorvanKoltSim: its audio thread watched from inside
# (kolt_plugin_realtime_probe: no allocation, no lock, figures beside floors),
# a host of its own removing and unloading it while the port's close is held
# (kolt_plugin_unload_probe), JUCE's own hosting classes loading the VST3 and
# the LV2 (kolt_plugin_host_probe: parameters, programs, state kept and restored),
# and real hosts: jalv on a dummy JACK server, lv2info, Ardour's VST3 scanner
# and Ardour's headless Lua session tool with the VST3 and the LV2
# (plugin/tests/host_tests.py). Logs are left in build/plugin/test.
#
#   scripts/plugin.sh                 every host test
#   scripts/plugin.sh audio jalv      only the tests named
#
# The simulator comes from the plain build when there is one (KOLT_HOST_BUILD
# names another); otherwise a small build of the simulator alone is made
# (scripts/lib/stage.sh).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

started=$SECONDS

"$root/scripts/setup.sh" gui plugin

jobs="$(nproc)"
. "$root/scripts/lib/stage.sh"
build_simulator plugin

echo "=== plugin: configure and build the plugin (LV2, VST3, standalone)"
build_juce_project "$root/plugin" "$root/build/plugin"

artefacts="$root/build/plugin/QuorvanKoltPlugin_artefacts/RelWithDebInfo"
[ -d "$artefacts/LV2/QuorvanKolt.lv2" ] || { echo "plugin.sh: the LV2 bundle was not built" >&2; exit 1; }

echo "=== plugin: the audio thread (allocations, locks, pass-through) and the figures beside their floors"
(cd "$root/build/plugin" && timeout 300 ./kolt_plugin_realtime_probe "$host_build/tools/sim/QuorvanKoltSim" test/realtime)

echo "=== plugin: the instance removed and the binary unloaded while the port's close is held"
(cd "$root/build/plugin" && timeout 120 ./kolt_plugin_unload_probe "$artefacts/LV2/QuorvanKolt.lv2" \
    "$host_build/tools/sim/QuorvanKoltSim" test/unload)

echo "=== plugin: the VST3 and the LV2 through JUCE's hosting classes: parameters, programs, state"
(cd "$root/build/plugin" && timeout 300 ./kolt_plugin_host_probe "$artefacts" \
    "$host_build/tools/sim/QuorvanKoltSim" test/host)

echo "=== plugin: host tests"
# Debian's python3-jack-client lives with the system's Python.
timeout 900 /usr/bin/python3 "$root/plugin/tests/host_tests.py" --artefacts "$artefacts" \
    --sim "$host_build/tools/sim/QuorvanKoltSim" --work "$root/build/plugin/test" "$@"

echo "=== plugin: all passed in $((SECONDS - started)) s"
