#!/usr/bin/env bash
# SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
# The Debian packages, as a bench technician and a musician get them. The tools:
# built with CPack (dependencies from dpkg-shlibdeps), installed with apt-get,
# QuorvanKoltCheck and QuorvanKoltCtl run from PATH against QuorvanKoltSim from
# PATH, the manual pages and the copyright file read, then removed. The plugins (LV2 and VST3,
# from the plugin's own build in build/plugin, shared with scripts/plugin.sh):
# built, installed, found where hosts look (lv2ls, Ardour's VST3 scanner and
# Ardour's session tool), removed. The module (quorvankolt-dev: the kolt_link
# module, its CMake package configuration and its API reference): built,
# installed, found by a JUCE project with find_package alone, built into a
# program that talks to QuorvanKoltSim, removed. All pass lintian without errors.
#
#   scripts/package.sh
#
# Builds in build/plain (or the build folder named by KOLT_PACKAGE_BUILD), reused
# when the plain stage already made it. Needs root or sudo for apt-get. Refuses
# to run when the package is already installed, so that it never removes a
# package it did not install.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

started=$SECONDS

"$root/scripts/setup.sh" package gui plugin docs

build="${KOLT_PACKAGE_BUILD:-$root/build/plain}"
package_name=quorvankolt-tools
plugins_name=quorvankolt-plugins
dev_name=quorvankolt-dev
plugin_uri="https://quorvankolt.org/plugins/QuorvanKolt"
tools=(QuorvanKoltCheck QuorvanKoltSim)
check_limit=60   # seconds for the check run; it takes about 1.2 s

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

fail() {
    echo "package.sh: $*" >&2
    exit 1
}

for name in "$package_name" "$plugins_name" "$dev_name"; do
    if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q "install ok installed"; then
        fail "$name is already installed; remove it first (apt-get remove $name)"
    fi
done

echo "=== package: build in $build, with the modules' API reference"
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
# Any Doxygen warning (a public class or function without its comment) fails the build.
cmake "$build" -DKOLT_BUILD_API_DOCS=ON >/dev/null
cmake --build "$build" --parallel "$(nproc)"

echo "=== package: cpack -G DEB"
rm -f "$build"/${package_name}_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb="$(ls "$build"/${package_name}_*.deb)"
depends="$(dpkg-deb -f "$deb" Depends)"
contents="$(dpkg-deb -c "$deb" | awk '{ print $6 }')"
echo "$(basename "$deb"): Depends: $depends"
sed "s/^/    /" <<<"$contents"

# QuorvanKoltPorts is in the package when this tree builds it: then it is checked the same way.
grep -qx "./usr/bin/QuorvanKoltPorts" <<<"$contents" && tools+=(QuorvanKoltPorts)
grep -qx "./usr/bin/QuorvanKoltCtl" <<<"$contents" && tools+=(QuorvanKoltCtl)

! grep -qv '^\./usr/' <<<"$contents" || fail "the package holds files outside /usr"
grep -q 'libc6' <<<"$depends" || fail "the package's dependencies lack libc6: dpkg-shlibdeps did not run"
for page in "${tools[@]}"; do
    grep -qx "./usr/share/man/man1/$page.1.gz" <<<"$contents" || fail "the package lacks the manual page of $page"
done
grep -qx "./usr/share/doc/$package_name/copyright" <<<"$contents" || fail "the package lacks its copyright file"

# lintian's errors fail the stage; its warnings and notes are shown.
check_lintian() {
    local report status=0
    report="$(lintian --tag-display-limit 0 "$1" 2>&1 | grep -v 'running with root privileges')" || status=$?
    [ -n "$report" ] && sed "s/^/    /" <<<"$report"
    ! grep -q '^E: ' <<<"$report" || fail "lintian finds errors in $(basename "$1")"
    echo "    lintian: no errors in $(basename "$1")"
}
echo "=== package: lintian $(basename "$deb")"
check_lintian "$deb"

echo "=== package: the module's package"
rm -f "$build"/${dev_name}_*.deb
(cd "$build" && cpack --config CPackDevConfig.cmake >/dev/null)
dev_deb="$(ls "$build"/${dev_name}_*.deb)"
dev_contents="$(dpkg-deb -c "$dev_deb" | awk '{ print $6 }')"
echo "$(basename "$dev_deb"): Architecture: $(dpkg-deb -f "$dev_deb" Architecture), Depends: $(dpkg-deb -f "$dev_deb" Depends)"
for file in share/QuorvanKolt/modules/kolt_link/kolt_link.h share/QuorvanKolt/link/Link.h \
            share/cmake/QuorvanKolt/QuorvanKoltConfig.cmake share/doc/$dev_name/copyright \
            share/doc/$dev_name/html/index.html share/doc/$dev_name/html/classkolt_1_1Link.html; do
    grep -qx "./usr/$file" <<<"$dev_contents" || fail "the module's package lacks /usr/$file"
done
! grep -q '/tests/' <<<"$dev_contents" || fail "the module's package holds tests"
[ "$(dpkg-deb -f "$dev_deb" Architecture)" = all ] || fail "the module's package is not Architecture: all"
check_lintian "$dev_deb"

echo "=== package: the plugins' package"
plugin_build="$root/build/plugin"
cmake -S "$root/plugin" -B "$plugin_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$plugin_build" --parallel "$(nproc)"
rm -f "$plugin_build"/${plugins_name}_*.deb
(cd "$plugin_build" && cpack -G DEB >/dev/null)
plugins_deb="$(ls "$plugin_build"/${plugins_name}_*.deb)"
plugins_contents="$(dpkg-deb -c "$plugins_deb" | awk '{ print $6 }')"
echo "$(basename "$plugins_deb"): Depends: $(dpkg-deb -f "$plugins_deb" Depends)"
grep -qx "./usr/lib/lv2/QuorvanKolt.lv2/manifest.ttl" <<<"$plugins_contents" || fail "the plugins' package lacks the LV2 bundle"
grep -qx "./usr/lib/vst3/QuorvanKolt.vst3/Contents/x86_64-linux/QuorvanKolt.so" <<<"$plugins_contents" \
    || fail "the plugins' package lacks the VST3 bundle"
grep -qx "./usr/share/doc/$plugins_name/copyright" <<<"$plugins_contents" || fail "the plugins' package lacks its copyright file"
check_lintian "$plugins_deb"

#-------------------------------------------------------------------------------
work="$(mktemp -d "${TMPDIR:-/tmp}/kolt-package.XXXXXX")"
sim_pid=""
installed=no
plugins_installed=no
dev_installed=no

cleanup() {
    if [ -n "$sim_pid" ]; then
        kill -TERM "$sim_pid" 2>/dev/null || true
        timeout 10 tail --pid="$sim_pid" -f /dev/null || kill -KILL "$sim_pid" 2>/dev/null || true
    fi
    if [ "$installed" = yes ]; then
        DEBIAN_FRONTEND=noninteractive $sudo apt-get remove -y -qq "$package_name" >/dev/null 2>&1 || true
    fi
    if [ "$plugins_installed" = yes ]; then
        DEBIAN_FRONTEND=noninteractive $sudo apt-get remove -y -qq "$plugins_name" >/dev/null 2>&1 || true
    fi
    if [ "$dev_installed" = yes ]; then
        DEBIAN_FRONTEND=noninteractive $sudo apt-get remove -y -qq "$dev_name" >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

echo "=== package: apt-get install ./$(basename "$deb")"
cp "$deb" "$work/"
# apt reads a local package as the _apt user: the copy sits in a folder it can read.
chmod 755 "$work"
chmod 644 "$work/$(basename "$deb")"
installed=yes
(cd "$work" && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "./$(basename "$deb")" >/dev/null)

for tool in "${tools[@]}"; do
    [ "$(command -v "$tool")" = "/usr/bin/$tool" ] || fail "$tool is not on PATH as /usr/bin/$tool"
    man -w "$tool" >/dev/null || fail "man finds no page for $tool"
done
MANWIDTH=80 man "QuorvanKoltCheck" 2>/dev/null | grep -q "prove that a QUORVAN" || fail "man QuorvanKoltCheck shows the wrong page"
grep -q "License: ISC" "/usr/share/doc/$package_name/copyright" || fail "the installed copyright file does not name the ISC licence"

echo "=== package: QuorvanKoltCheck from PATH against QuorvanKoltSim from PATH"
port="$work/quorvan"
QuorvanKoltSim --link "$port" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!

for _ in $(seq 100); do
    [ -s "$work/sim.out" ] && [ -L "$port" ] && break
    kill -0 "$sim_pid" 2>/dev/null || { cat "$work/sim.err" >&2; fail "QuorvanKoltSim stopped"; }
    sleep 0.1
done
[ -L "$port" ] || fail "QuorvanKoltSim gave no terminal within 10 s"

status=0
timeout "$check_limit" QuorvanKoltCheck "$port" >"$work/check.out" 2>"$work/check.err" || status=$?
sed "s/^/    /" "$work/check.out"
if [ -s "$work/check.err" ]; then
    echo "    (standard error) $(cat "$work/check.err")"
fi
echo "    exit status $status"

expected="PASS identity, firmware and all 44 controls read
PASS exclusive serial ownership
PASS real parameter write, readback and restoration
Connected / LINE-IN ON / losses 0 / errors 0"
[ "$status" -eq 0 ] && [ ! -s "$work/check.err" ] && [ "$(cat "$work/check.out")" = "$expected" ] \
    || fail "QuorvanKoltCheck from the package: expected the three PASS lines, the status line and exit 0"

if [[ " ${tools[*]} " == *" QuorvanKoltCtl "* ]]; then
    echo "=== package: QuorvanKoltCtl from PATH sets a control on QuorvanKoltSim"
    status=0
    timeout "$check_limit" QuorvanKoltCtl set "$port" "Delay feedback=4321" >"$work/ctl.out" 2>"$work/ctl.err" || status=$?
    sed "s/^/    /" "$work/ctl.out" "$work/ctl.err"
    echo "    exit status $status"
    [ "$status" -eq 0 ] && [ ! -s "$work/ctl.err" ] && [ "$(cat "$work/ctl.out")" = "Delay feedback (id 3): 4321" ] \
        || fail "QuorvanKoltCtl from the package: expected \"Delay feedback (id 3): 4321\" and exit 0"
fi

echo "=== package: apt-get install ./$(basename "$dev_deb"), and a JUCE project that finds the module"
cp "$dev_deb" "$work/"
chmod 644 "$work/$(basename "$dev_deb")"
dev_installed=yes
(cd "$work" && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "./$(basename "$dev_deb")" >/dev/null)
grep -q "License: ISC" "/usr/share/doc/$dev_name/copyright" || fail "the module's copyright file does not name the ISC licence"
grep -q "kolt::Link" "/usr/share/doc/$dev_name/html/classkolt_1_1Link.html" || fail "the installed API reference lacks kolt::Link"
# No prefix named: the package is where CMake looks by itself.
cmake -S "$root/examples/installed" -B "$work/installed" -G Ninja >/dev/null
cmake --build "$work/installed" --parallel "$(nproc)" >/dev/null
grep -q "/usr/share/QuorvanKolt/modules/kolt_link/kolt_link.cpp" "$work/installed/build.ninja" \
    || fail "the example did not compile the packaged module"
status=0
timeout "$check_limit" "$work/installed/WriteAndReadBack_artefacts/WriteAndReadBack" "$port" >"$work/example.out" 2>&1 || status=$?
sed "s/^/    /" "$work/example.out"
[ "$status" -eq 0 ] && grep -qx "44 controls read" "$work/example.out" \
    && grep -q "^control 3 (Delay feedback) written \([0-9]*\), read back \1$" "$work/example.out" \
    && grep -q "^control 3 restored to " "$work/example.out" \
    || fail "the example built on the packaged module did not write, read back and restore control 3"
DEBIAN_FRONTEND=noninteractive $sudo apt-get remove -y -qq "$dev_name" >/dev/null
dev_installed=no
[ ! -e /usr/share/QuorvanKolt ] && [ ! -e "/usr/share/doc/$dev_name" ] || fail "the module is still there after the removal"

kill -TERM "$sim_pid"
timeout 10 tail --pid="$sim_pid" -f /dev/null || fail "QuorvanKoltSim did not stop on SIGTERM"
sim_pid=""
[ ! -e "$port" ] || fail "QuorvanKoltSim left its link behind"

echo "=== package: apt-get remove $package_name"
DEBIAN_FRONTEND=noninteractive $sudo apt-get remove -y -qq "$package_name" >/dev/null
installed=no
for tool in "${tools[@]}"; do
    ! command -v "$tool" >/dev/null || fail "$tool is still on PATH after the removal"
done
[ ! -e /usr/share/man/man1/QuorvanKoltCheck.1.gz ] || fail "the manual page is still there after the removal"

#-------------------------------------------------------------------------------
echo "=== package: apt-get install ./$(basename "$plugins_deb")"
cp "$plugins_deb" "$work/"
chmod 644 "$work/$(basename "$plugins_deb")"
plugins_installed=yes
(cd "$work" && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "./$(basename "$plugins_deb")" >/dev/null)

# Hosts look in the system's folders: nothing here points them at the build.
lv2_home="$work/plugin-host"
mkdir -p "$lv2_home"
env -u LV2_PATH HOME="$lv2_home" lv2ls | grep -qx "$plugin_uri" || fail "lv2ls does not list $plugin_uri from /usr/lib/lv2"
echo "    lv2ls: $plugin_uri"
HOME="$lv2_home" LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 120 /usr/lib/ardour7/ardour-vst3-scanner \
    -f /usr/lib/vst3/QuorvanKolt.vst3 >"$work/vst3-scan.out" 2>&1 || fail "Ardour's VST3 scanner failed: $(tail -n 5 "$work/vst3-scan.out")"
grep -q "Found Plugin: QuorvanKolt" "$work/vst3-scan.out" || fail "Ardour's VST3 scanner did not find the plugin"
cat >"$work/list.lua" <<'LUA'
io.stdout:setvbuf ("no")
AudioEngine:set_backend ("None (Dummy)", "", "")
assert (create_session (os.getenv ("KOLT_SESSION_FOLDER"), "list", 48000))
for plugin in ARDOUR.LuaAPI.list_plugins ():iter () do
	if plugin.name == "QuorvanKolt" then print ("FOUND", plugin.type, plugin.unique_id) end
end
close_session ()
LUA
(cd "$work" && env -u LV2_PATH HOME="$lv2_home" XDG_CONFIG_HOME="$lv2_home/config" KOLT_SESSION_FOLDER="$work/session" \
    timeout 120 ardour7-lua list.lua) >"$work/ardour.out" 2>&1 || true
found="$(grep '^FOUND' "$work/ardour.out" || true)"
sed "s/^/    Ardour: /" <<<"$found"
[ "$(grep -c '^FOUND' <<<"$found")" -eq 2 ] || fail "Ardour does not list both the LV2 and the VST3 from the installed place"

echo "=== package: apt-get remove $plugins_name"
DEBIAN_FRONTEND=noninteractive $sudo apt-get remove -y -qq "$plugins_name" >/dev/null
plugins_installed=no
[ ! -e /usr/lib/lv2/QuorvanKolt.lv2 ] && [ ! -e /usr/lib/vst3/QuorvanKolt.vst3 ] || fail "the plugins are still there after the removal"

echo "=== package: all passed in $((SECONDS - started)) s"
