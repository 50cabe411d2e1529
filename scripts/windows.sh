#!/usr/bin/env bash
# SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
# The Windows build, cross-compiled with MinGW-w64 and run under Wine: installs
# what is missing, builds build/mingw (static .exe files), runs the unit tests'
# executables, then runs the Win32 serial port end to end against the simulated
# device, which Wine reaches as COM14 through a link in its prefix:
#
#   WineLinkProbe.exe COM14        the port on its own, then kolt::Link: handshake,
#                                  44 controls, a write read back and restored
#   QuorvanKoltCheck.exe COM14     the three checks; Wine lets a second open of a
#                                  held port through, so the ownership check must fail
#   QuorvanKoltCheck.exe COM99     no such port: the port-busy text
#   QuorvanKoltPorts.exe           lists the COM ports Wine registers (SERIALCOMM);
#                                  with --probe COM14 finds the simulated device
#   QuorvanKoltCtl.exe COM14       sets two controls and reads them back, as JSON too
#
# The check tool runs from the Windows zip (CPack: the static programs, README.txt
# and LICENSE.txt), unpacked as a user would; the zip is left in build/mingw.
#
# It also builds QuorvanKoltPanel.exe (JUCE's GUI modules, with the PNG and JPEG
# libraries of scripts/mingw-codecs.sh), the plugin in build/mingw-plugin (the
# VST3, whose exports and imports it checks, and the standalone QuorvanKolt.exe)
# and the installer build/mingw/QuorvanKolt-<version>-win64-setup.exe (NSIS),
# which it installs silently in the prefix, checks, and uninstalls silently:
# nothing may be left but the user's settings. While installed, against COM14:
#
#   kolt_plugin_host_probe.exe     the installed VST3 in a host of JUCE's hosting
#                                  classes: scan, parameters, state, connect on
#                                  audio, audio bit for bit, writes, unload
#   QuorvanKoltPanel.exe           typed into from outside (xdotool): nothing opened
#                                  at start, Connect, an edit reaching the device,
#                                  the port remembered at the next start; its
#                                  screenshots in build/mingw/panel-windows
#
# Wine's whole session runs on a virtual display (Xvfb, a free display number).
#
#   scripts/windows.sh
#
# The simulator is a native program, built in build/mingw/host (or in the build
# folder named by KOLT_HOST_BUILD, e.g. build/plain, which is then only built, not
# reconfigured). Wine runs in a fresh prefix under a temporary folder, with its
# own server, all removed at the end. Every Wine run has a time limit; any
# failure ends the script with a non-zero status.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

started=$SECONDS

"$root/scripts/setup.sh" mingw wine juce installer

cross="$root/build/mingw"
host="${KOLT_HOST_BUILD:-$cross/host}"
jobs="$(nproc)"

wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
wine_run_limit=120    # seconds, each program run under Wine
wine_boot_limit=300   # seconds, creating the prefix (the first run on a machine is the slowest)

port_busy="Port busy/unavailable. Disconnect web or other plugin instance."

fail() {
    echo "windows.sh: $*" >&2
    exit 1
}

# Expat (every program that reads a settings file) and the PNG and JPEG codecs (the
# JUCE GUI builds below), built for MinGW from Debian's source packages.
echo "=== windows: Expat, PNG and JPEG libraries for MinGW"
"$root/scripts/mingw-codecs.sh"
codecs="$root/build/mingw-codecs/prefix"

echo "=== windows: cross-build (MinGW-w64) in $cross"
cmake -S "$root" -B "$cross" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/MinGW.cmake" -DKOLT_BUILD_BENCH=OFF \
      -DKOLT_MINGW_CODECS_DIR="$codecs" >/dev/null
cmake --build "$cross" --parallel "$jobs"

echo "=== windows: the zip of the programs (cpack -G ZIP)"
rm -f "$cross"/quorvankolt-tools-*-win64.zip
(cd "$cross" && cpack -G ZIP >/dev/null)
zip_file="$(ls "$cross"/quorvankolt-tools-*-win64.zip)"
echo "$(basename "$zip_file"):"
unzip -l "$zip_file" | awk 'NR > 3 && $4 != "" { print "    " $4 }' | grep -v '^    -*$' || true

#-------------------------------------------------------------------------------
# The panel: a JUCE GUI build, with Debian's JUCE package (which the toolchain's sysroot-only search
# would not find by itself) and the codecs built for MinGW.
juce_dir="$(dirname "$(ls -d /usr/lib/*/cmake/JUCE-*/JUCEConfig.cmake | head -n 1)")"

# Configures and builds a JUCE project for Windows: cross_juce <what> <source> <build folder> <target>...
cross_juce() {
    local name="$1" source="$2" build="$3"; shift 3
    echo "=== windows: $name (MinGW-w64, JUCE) in $build"
    cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
          -DCMAKE_TOOLCHAIN_FILE="$root/cmake/MinGW.cmake" -DJUCE_DIR="$juce_dir" \
          -DKOLT_MINGW_CODECS_DIR="$codecs" >/dev/null
    cmake --build "$build" --parallel "$jobs" --target "$@"
}

cross_juce panel "$root/tools/panel" "$cross/panel" QuorvanKoltPanel

panel_exe="$cross/panel/QuorvanKoltPanel_artefacts/RelWithDebInfo/QuorvanKoltPanel.exe"
[ -f "$panel_exe" ] || fail "not built: $panel_exe"

# Linked statically: no MinGW runtime or codec DLL is needed beside the program.
objdump="${KOLT_MINGW_OBJDUMP:-x86_64-w64-mingw32-objdump}"
mingw_dlls='libstdc\+\+|libgcc|libwinpthread|zlib1|libpng|libjpeg|libexpat'
check_no_mingw_dlls() {
    if "$objdump" -p "$1" | grep -iE "DLL Name: ($mingw_dlls)"; then
        fail "$(basename "$1") needs a MinGW runtime or codec DLL"
    fi
    echo "$(basename "$1"): no MinGW runtime or codec DLLs imported"
}
check_no_mingw_dlls "$panel_exe"

#-------------------------------------------------------------------------------
# The plugin: the VST3 and the standalone program (JUCE cannot make an LV2 bundle's
# description in a cross build). Its own folder beside build/mingw, whose plugin/
# holds the core project's state library.
plugin_build="$root/build/mingw-plugin"
cross_juce plugin "$root/plugin" "$plugin_build" QuorvanKoltPlugin_VST3 QuorvanKoltPlugin_Standalone \
    kolt_plugin_host_probe

plugin_artefacts="$plugin_build/QuorvanKoltPlugin_artefacts/RelWithDebInfo"
vst3_bundle="$plugin_artefacts/VST3/QuorvanKolt.vst3"
vst3_binary="$vst3_bundle/Contents/x86_64-win/QuorvanKolt.vst3"
standalone_exe="$plugin_artefacts/Standalone/QuorvanKolt.exe"
host_probe_exe="$plugin_build/kolt_plugin_host_probe.exe"
for file in "$vst3_binary" "$standalone_exe" "$host_probe_exe"; do
    [ -f "$file" ] || fail "not built: $file"
done

echo "=== windows: the VST3's exports and imports"
# What the installer carries: the bundle, its binary stripped of its debugging
# information (a tenth of the size).
strip="${KOLT_MINGW_STRIP:-x86_64-w64-mingw32-strip}"
shipped_vst3="$plugin_build/shipped/QuorvanKolt.vst3"
rm -rf "$plugin_build/shipped"
mkdir -p "$plugin_build/shipped"
cp -r "$vst3_bundle" "$plugin_build/shipped/"
"$strip" "$shipped_vst3/Contents/x86_64-win/QuorvanKolt.vst3"
# A VST3 host on Windows calls InitDll when it loads the module, GetPluginFactory,
# and ExitDll before it unloads it.
"$objdump" -p "$shipped_vst3/Contents/x86_64-win/QuorvanKolt.vst3" >"$plugin_build/vst3-headers.txt"
exported="$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' "$plugin_build/vst3-headers.txt" \
    | sed -n 's/^\s*\[ *[0-9]*\] //p' | sort | tr '\n' ' ')"
for symbol in GetPluginFactory InitDll ExitDll; do
    grep -qw "$symbol" <<<"$exported" || fail "QuorvanKolt.vst3 does not export $symbol (exports: $exported)"
done
echo "exports: $exported"
# Only DLLs every Windows has: those Wine provides as its own system DLLs. The MinGW
# runtime (libstdc++-6, libgcc_s_seh-1, libwinpthread-1) and the codecs are linked in.
wine_system_dlls="$(ls -d /usr/lib/*/wine/x86_64-windows | head -n 1)"
[ -d "$wine_system_dlls" ] || fail "no folder of Wine's system DLLs under /usr/lib/*/wine"
imported="$(sed -n 's/^\s*DLL Name: //p' "$plugin_build/vst3-headers.txt" | sort -fu | tr '\n' ' ')"
for dll in $imported; do
    if grep -qiE "^($mingw_dlls)" <<<"$dll"; then
        fail "QuorvanKolt.vst3 imports $dll, a MinGW runtime or codec DLL"
    fi
    [ -n "$(find "$wine_system_dlls" -maxdepth 1 -iname "$dll")" ] \
        || fail "QuorvanKolt.vst3 imports $dll, which is no Windows system DLL"
done
echo "imports, system DLLs only: $imported"
check_no_mingw_dlls "$standalone_exe"
check_no_mingw_dlls "$host_probe_exe"

#-------------------------------------------------------------------------------
echo "=== windows: the installer (NSIS)"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$cross/CMakeCache.txt")"
[ -n "$version" ] || fail "no project version in $cross/CMakeCache.txt"
setup_exe="$cross/QuorvanKolt-$version-win64-setup.exe"
stage="$cross/installer"
rm -rf "$stage" "$setup_exe"
mkdir -p "$stage"
unzip -q "$zip_file" -d "$stage/zip"
zip_folder="$stage/zip/$(basename "$zip_file" .zip)"
cp "$zip_folder/QuorvanKoltCheck.exe" "$zip_folder/QuorvanKoltPorts.exe" "$zip_folder/QuorvanKoltCtl.exe" "$stage/"
# The installation's own README (the zip keeps its own), with Windows' line ends.
sed 's/$/\r/' "$root/packaging/windows/README.txt" >"$stage/README.txt"
"$strip" -o "$stage/QuorvanKoltPanel.exe" "$panel_exe"
"$strip" -o "$stage/QuorvanKolt.exe" "$standalone_exe"
cp -r "$shipped_vst3" "$stage/"
# The licence file: what is where and under which licence, every component's
# notice (those of the tools' zip, the codecs' from their sources), then the GPL.
{
    cat "$root/packaging/windows/LICENSE-intro.txt"
    sed -n '/^-----/,$p' "$root/packaging/LICENSE-Windows.txt"
    for notice in libpng.txt libjpeg-turbo.md; do
        printf '\n\n-------------------------------------------------------------------------------\n'
        printf '%s (%s)\n' "${notice%.*}" "$(grep "^${notice%.*}" "$codecs/versions.txt" | cut -d' ' -f2)"
        printf -- '-------------------------------------------------------------------------------\n\n'
        cat "$codecs/share/licenses/$notice"
    done
    printf '\n\n-------------------------------------------------------------------------------\n'
    printf 'GNU General Public License, version 3\n'
    printf -- '-------------------------------------------------------------------------------\n\n'
    cat /usr/share/common-licenses/GPL-3
} | sed 's/$/\r/' >"$stage/LICENSE.txt"
makensis -V2 -DVERSION="$version" -DSTAGE="$stage" -DOUTFILE="$setup_exe" -DWITH_PLUGIN \
    "$root/packaging/windows/QuorvanKolt.nsi" >"$stage/makensis.log" \
    || { cat "$stage/makensis.log" >&2; fail "makensis failed"; }
echo "$(basename "$setup_exe"): $(du -h "$setup_exe" | cut -f1)"

echo "=== windows: simulated device (native) in $host"
if [ ! -f "$host/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$host" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
          -DKOLT_BUILD_TESTS=OFF -DKOLT_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$host" --parallel "$jobs" --target QuorvanKoltSim

#-------------------------------------------------------------------------------
work="$(mktemp -d "${TMPDIR:-/tmp}/kolt-wine.XXXXXX")"
sim_pid=""
server_pid=""
xvfb_pid=""
watch_pid=""
panel_pid=""

export WINEPREFIX="$work/prefix"
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="   # no Mono or Gecko installer prompts
unset DISPLAY WAYLAND_DISPLAY XAUTHORITY

# Wine's server goes first: it holds the simulator's terminal open, and it gets
# SIGHUP when the terminal goes away.
cleanup() {
    for pid in $panel_pid $watch_pid; do
        kill -TERM "$pid" 2>/dev/null || true
        timeout 10 tail --pid="$pid" -f /dev/null || kill -KILL "$pid" 2>/dev/null || true
    done
    if [ -n "$server_pid" ]; then
        # Wine keeps the server's socket folder outside the prefix, named after the
        # prefix's device and inode numbers: gone with the server.
        local server_folder=""
        [ -d "$WINEPREFIX" ] && server_folder="$(printf 'server-%x-%x' $(stat -c '%d %i' "$WINEPREFIX"))"
        "$wineserver" -k >/dev/null 2>&1 || true
        timeout 30 tail --pid="$server_pid" -f /dev/null || kill -KILL "$server_pid" 2>/dev/null || true
        if [ -n "$server_folder" ]; then
            for folder in "${TMPDIR:-/tmp}"/wine-*/"$server_folder" "${TMPDIR:-/tmp}/.wine-$(id -u)/$server_folder"; do
                [ -d "$folder" ] || continue
                rm -rf "$folder"
                rmdir "$(dirname "$folder")" 2>/dev/null || true
            done
        fi
    fi
    if [ -n "$sim_pid" ]; then
        kill -TERM "$sim_pid" 2>/dev/null || true
        timeout 10 tail --pid="$sim_pid" -f /dev/null || kill -KILL "$sim_pid" 2>/dev/null || true
    fi
    if [ -n "$xvfb_pid" ]; then
        kill -TERM "$xvfb_pid" 2>/dev/null || true
        timeout 10 tail --pid="$xvfb_pid" -f /dev/null || kill -KILL "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

unzip -q "$zip_file" -d "$work/zip"
unpacked="$work/zip/$(basename "$zip_file" .zip)"
for file in README.txt LICENSE.txt; do
    [ -s "$unpacked/$file" ] || fail "the zip lacks $file"
done
# The static programs carry juce_core, zlib and the MinGW-w64 runtime with winpthreads:
# the licence file holds each one's notice.
for notice in "Copyright (c) 2026 the QuorvanKolt developers" "Raw Material Software" \
        "Jean-loup Gailly and Mark Adler" "the mingw-w64 project" "Copyright (c) 2011-2016 mingw-w64 project" \
        "Copyright (c) 2010 Lockless Inc." "Lucent Technologies"; do
    grep -qF "$notice" "$unpacked/LICENSE.txt" || fail "the zip's LICENSE.txt lacks the notice \"$notice\""
done

sim="$host/tools/sim/QuorvanKoltSim"
check="$unpacked/QuorvanKoltCheck.exe"
ports="$unpacked/QuorvanKoltPorts.exe"
ctl="$unpacked/QuorvanKoltCtl.exe"
probe="$cross/tests/windows/WineLinkProbe.exe"
for program in "$sim" "$check" "$ports" "$ctl" "$probe"; do
    [ -f "$program" ] || fail "not built: $program"
done

# The whole Wine session runs on a display of its own, large enough for the
# biggest of the desktops the panel is tried on. JUCE 7.0.5's GUI programs
# end at start under Wine when it lists no monitor, and a prefix whose server once
# ran without a display keeps failing them even when one is given later: so the
# display comes before the first Wine program. Xvfb picks a free display number
# itself and writes it to the descriptor named by -displayfd.
echo "=== windows: a virtual display (Xvfb)"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 300); do
    [ -s "$work/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || { cat "$work/xvfb.log" >&2; fail "Xvfb stopped at start"; }
    sleep 0.1
done
[ -s "$work/display" ] || fail "Xvfb gave no display number within 30 s"
export DISPLAY=":$(head -n 1 "$work/display")"
echo "display $DISPLAY"

echo "=== windows: Wine prefix in $WINEPREFIX"
# A persistent server of the prefix's own, so that its output stays out of the
# programs' streams; wineserver -k ends it. It needs the prefix's folder, and stays
# in the foreground so that its process id is its own.
mkdir -p "$WINEPREFIX"
"$wineserver" --foreground --persistent >"$work/wineserver.log" 2>&1 &
server_pid=$!
boot_started=$SECONDS
timeout "$wine_boot_limit" "$wine" wineboot --init >"$work/wineboot.log" 2>&1 \
    || { cat "$work/wineboot.log" >&2; fail "creating the Wine prefix failed or took over ${wine_boot_limit} s"; }
echo "prefix ready in $((SECONDS - boot_started)) s"

# Windows' programs in a Wine desktop window of their own: with no window manager on
# the display, only then do the keys typed reach the active window.
for setting in 'HKCU\Software\Wine\Explorer /v Desktop /d Default' \
        'HKCU\Software\Wine\Explorer\Desktops /v Default /d 1280x900'; do
    read -r key value_option value_name data_option data <<<"$setting"
    timeout "$wine_run_limit" "$wine" reg add "$key" "$value_option" "$value_name" /t REG_SZ "$data_option" "$data" /f \
        >/dev/null 2>&1 || fail "could not set $key $value_name in the prefix"
done

# Runs a Windows program under Wine with the time limit (run_limit seconds when
# set, wine_run_limit otherwise); its standard output and
# error go to $work/<name>.out and .err with Windows' CR LF line ends made LF.
# Sets run_status to its exit status.
run_wine() {
    local name="$1"; shift
    run_status=0
    timeout "${run_limit:-$wine_run_limit}" "$wine" "$@" >"$work/$name.raw-out" 2>"$work/$name.raw-err" || run_status=$?
    tr -d '\r' <"$work/$name.raw-out" >"$work/$name.out"
    tr -d '\r' <"$work/$name.raw-err" >"$work/$name.err"
    [ "$run_status" -ne 124 ] || fail "$name: no result within ${run_limit:-$wine_run_limit} s"
}

# True when the file holds exactly the text, "\n" standing for a line end.
holds_exactly() {
    printf '%b' "$2" | cmp -s - "$1"
}

show_run() {
    local name="$1"
    sed "s/^/    /" "$work/$name.out"
    if [ -s "$work/$name.err" ]; then
        echo "    (standard error)"
        sed "s/^/    /" "$work/$name.err"
        echo
    fi
    echo "    exit status $run_status"
}

#-------------------------------------------------------------------------------
echo "=== windows: unit tests under Wine"
mapfile -t unit_tests < <(find "$cross" -path "$cross/host" -prune -o -name '*_tests.exe' -type f -print | sort)
[ ${#unit_tests[@]} -gt 0 ] || fail "no unit test executables in $cross"

for test_program in "${unit_tests[@]}"; do
    name="$(basename "$test_program" .exe)"
    run_wine "$name" "$test_program"
    if [ "$run_status" -ne 0 ]; then
        show_run "$name"
        fail "$name failed under Wine"
    fi
    echo "$name: $(grep -E '^\[  PASSED  \]' "$work/$name.out")"
done

#-------------------------------------------------------------------------------
echo "=== windows: QuorvanKoltCheck.exe without a port"
run_wine usage "$check"
if ! { [ "$run_status" -eq 2 ] && [ ! -s "$work/usage.out" ] \
        && holds_exactly "$work/usage.err" "Usage: QuorvanKoltCheck COM14\n"; }; then
    show_run usage
    fail "QuorvanKoltCheck.exe without a port: expected the usage line and exit 2"
fi
echo "usage line, exit 2"

#-------------------------------------------------------------------------------
echo "=== windows: QuorvanKoltPorts.exe lists the ports Wine registers"
# Wine names the host's serial devices COM1, COM2... in SERIALCOMM (COM1 for
# /dev/ttyS0); the list must hold each of them.
run_wine serialcomm reg query 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM'
mapfile -t registered < <(grep -oE 'COM[0-9]+' "$work/serialcomm.out" | sort -u)
run_wine ports-list "$ports"
show_run ports-list
[ "$run_status" -eq 0 ] || fail "QuorvanKoltPorts.exe: exit status $run_status"
for name in "${registered[@]}"; do
    grep -qE "^$name " "$work/ports-list.out" || fail "QuorvanKoltPorts.exe does not list $name, which Wine registers"
done
if [ ${#registered[@]} -eq 0 ]; then
    holds_exactly "$work/ports-list.out" "No serial ports found.\n" || fail "QuorvanKoltPorts.exe: expected no ports"
fi
echo "Wine registers: ${registered[*]:-none}; all listed"

run_wine ports-bad-option "$ports" --frobnicate
[ "$run_status" -eq 2 ] && grep -q "unknown option '--frobnicate'" "$work/ports-bad-option.err" \
    || { show_run ports-bad-option; fail "QuorvanKoltPorts.exe --frobnicate: expected the message and exit 2"; }
echo "unknown option: message, exit 2"

#-------------------------------------------------------------------------------
echo "=== windows: QuorvanKoltSim as COM14"
com14="$WINEPREFIX/dosdevices/com14"
# Its trace (every frame, on standard error) is what the host probe and the panel's
# steps read to see what reached the device.
"$sim" --link "$com14" --trace >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!

for _ in $(seq 100); do
    [ -s "$work/sim.out" ] && [ -L "$com14" ] && break
    kill -0 "$sim_pid" 2>/dev/null || { cat "$work/sim.err" >&2; fail "the simulator stopped"; }
    sleep 0.1
done
[ -L "$com14" ] || fail "the simulator gave no terminal within 10 s"
echo "COM14 -> $(head -n 1 "$work/sim.out")"

echo "=== windows: WineLinkProbe.exe COM14"
run_wine probe "$probe" COM14
show_run probe
[ "$run_status" -eq 0 ] || fail "WineLinkProbe.exe COM14 failed"

# The ownership check holds only where a second open of a held port is refused;
# the check tool must say so either way.
second_open_refused=no
grep -qx "NOTE a second open of the held port: refused" "$work/probe.out" && second_open_refused=yes

echo "=== windows: QuorvanKoltCheck.exe COM14 (second open refused: $second_open_refused)"
run_wine check "$check" COM14
show_run check

if [ "$second_open_refused" = yes ]; then
    head -n 3 "$work/check.out" >"$work/check.pass-lines"
    if ! { [ "$run_status" -eq 0 ] && [ ! -s "$work/check.err" ] && [ "$(wc -l <"$work/check.out")" -eq 4 ] \
            && holds_exactly "$work/check.pass-lines" "PASS identity, firmware and all 44 controls read\n\
PASS exclusive serial ownership\nPASS real parameter write, readback and restoration\n"; }; then
        fail "QuorvanKoltCheck.exe COM14: expected three PASS lines, the status line and exit 0"
    fi
elif ! { [ "$run_status" -eq 1 ] \
        && holds_exactly "$work/check.out" "PASS identity, firmware and all 44 controls read\n" \
        && holds_exactly "$work/check.err" "Exclusive ownership failed"; }; then
    fail "QuorvanKoltCheck.exe COM14: expected the identity PASS line, \"Exclusive ownership failed\" and exit 1"
fi

echo "=== windows: QuorvanKoltPorts.exe --probe COM14"
run_wine ports-probe "$ports" --probe COM14
show_run ports-probe
if ! { [ "$run_status" -eq 0 ] && [ "$(wc -l <"$work/ports-probe.out")" -eq 2 ] \
        && grep -qE '^COM14 .*QUORVAN device, firmware 59391$' "$work/ports-probe.out"; }; then
    fail "QuorvanKoltPorts.exe --probe COM14: expected the simulated device with firmware 59391, exit 0"
fi

echo "=== windows: QuorvanKoltPorts.exe --probe --json COM14"
run_wine ports-json "$ports" --probe --json COM14
show_run ports-json
# Every line ends in one CR LF, as Windows programs' lines do: not CR CR LF.
if ! { [ "$run_status" -eq 0 ] && grep -q '"verdict": "quorvan"' "$work/ports-json.out" \
        && ! grep -q $'\r\r' "$work/ports-json.raw-out" \
        && [ "$(grep -c $'\r$' "$work/ports-json.raw-out")" -eq "$(wc -l <"$work/ports-json.raw-out")" ]; }; then
    od -c "$work/ports-json.raw-out" | tail -n 4
    fail "QuorvanKoltPorts.exe --probe --json COM14: expected the device, lines ending in one CR LF"
fi
echo "JSON lines end in CR LF"

echo "=== windows: QuorvanKoltCtl.exe set and get on COM14"
run_wine ctl-set "$ctl" set COM14 "Delay feedback=4321" "Global bypass=1"
show_run ctl-set
if ! { [ "$run_status" -eq 0 ] && [ ! -s "$work/ctl-set.err" ] \
        && holds_exactly "$work/ctl-set.out" "Delay feedback (id 3): 4321\nGlobal bypass (id 20): 1\n"; }; then
    fail "QuorvanKoltCtl.exe set COM14: expected both controls read back as written and exit 0"
fi
run_wine ctl-get "$ctl" get COM14 "delay feedback" --json
show_run ctl-get
# One JSON object, every line ending in one CR LF.
if ! { [ "$run_status" -eq 0 ] && grep -q '"value": 4321,' "$work/ctl-get.out" \
        && ! grep -q $'\r\r' "$work/ctl-get.raw-out" \
        && [ "$(grep -c $'\r$' "$work/ctl-get.raw-out")" -eq "$(wc -l <"$work/ctl-get.raw-out")" ]; }; then
    fail "QuorvanKoltCtl.exe get COM14 --json: expected the value written, lines ending in one CR LF, exit 0"
fi

echo "=== windows: QuorvanKoltCheck.exe COM99 (no such port)"
run_wine missing "$check" COM99
show_run missing
if ! { [ "$run_status" -eq 1 ] && [ ! -s "$work/missing.out" ] && holds_exactly "$work/missing.err" "$port_busy"; }; then
    fail "QuorvanKoltCheck.exe COM99: expected \"$port_busy\" and exit 1"
fi

echo "=== windows: QuorvanKoltPorts.exe COM99 (a name the list does not hold)"
# Only an open could tell whether it exists, and listing opens nothing: it is shown
# as given, as the manual page says.
run_wine ports-unlisted "$ports" COM99
show_run ports-unlisted
if ! { [ "$run_status" -eq 0 ] && [ ! -s "$work/ports-unlisted.err" ] \
        && grep -qE '^COM99 +other ' "$work/ports-unlisted.out"; }; then
    fail "QuorvanKoltPorts.exe COM99: expected COM99 shown as given (kind other), exit 0"
fi

#-------------------------------------------------------------------------------
echo "=== windows: QuorvanKoltCheck.exe --help"
run_wine check-help "$check" --help
if ! { [ "$run_status" -eq 0 ] && [ ! -s "$work/check-help.err" ] \
        && [ "$(head -n 1 "$work/check-help.out")" = "Usage: QuorvanKoltCheck COM14" ]; }; then
    show_run check-help
    fail "QuorvanKoltCheck.exe --help: expected the usage on standard output and exit 0"
fi
echo "usage on standard output, exit 0"

# The probe waits for a connected device's first status answer: its status is the
# device's status line, not the handshake's text.
grep -q '"status": "Connected / LINE-IN ON / losses 0 / errors 0"' "$work/ports-json.out" \
    || fail "QuorvanKoltPorts.exe --probe --json COM14: expected the device's status line as the probe's status"
echo "the probe's status is the device's status line"

echo "=== windows: ports kinds from SERIALCOMM, and built-in UARTs probed only when named"
# Entries as serial drivers make them: the plain serial driver's devices are built-in
# UARTs; a USB driver's, and names that only look like the plain driver's, are not.
serialcomm_cases=(
    'COM57 \Device\Serial7 uart'
    'COM58 \Device\USBSER000 other'
    'COM59 \Device\VCP0 other'
    'COM60 \Device\Serial other'
    'COM61 \Device\Serial7x other'
)
# Wine's device manager rewrites the map now and then (its own ports only): the kinds
# are judged on the entries it held both before and after the listing, tried again
# (three times at most) until it held every entry throughout. Whether a port was
# probed unasked is judged on the probing run's own list: a uart never, others always.
serialcomm_judged=no
for attempt in 1 2 3; do
    for entry in "${serialcomm_cases[@]}"; do
        read -r name device _ <<<"$entry"
        run_wine serialcomm-add reg add 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v "$device" /t REG_SZ /d "$name" /f
        [ "$run_status" -eq 0 ] || { show_run serialcomm-add; fail "could not enter $device as $name in SERIALCOMM"; }
    done

    run_wine serialcomm-before reg query 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM'
    run_wine ports-kinds "$ports" --json
    [ "$run_status" -eq 0 ] || { show_run ports-kinds; fail "QuorvanKoltPorts.exe --json: exit $run_status"; }
    run_wine serialcomm-after reg query 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM'
    run_wine ports-kinds-probe "$ports" --probe --json
    [ "$run_status" -le 1 ] || { show_run ports-kinds-probe; fail "QuorvanKoltPorts.exe --probe --json: exit $run_status"; }
    run_wine ports-kinds-named "$ports" --probe --json COM57

    # Every entry held throughout: its kind as the table above says, and for Wine's own
    # ports (the plain serial driver's, COM1 for /dev/ttyS0) uart too; no uart probed
    # unless named. Exit 3: some entry came or went meanwhile.
    judge_status=0
    python3 - "$work" "${serialcomm_cases[@]}" <<'PYTHON' || judge_status=$?
import json, re, sys
work, cases = sys.argv[1], [case.split() for case in sys.argv[2:]]
def entries(name):
    found = {}
    for line in open(f"{work}/{name}.out"):
        match = re.match(r"\s*(\\Device\\\S+)\s+REG_SZ\s+(COM\d+)\s*$", line)
        if match:
            found[match.group(2)] = "uart" if re.fullmatch(r"\\Device\\Serial\d+", match.group(1)) else "other"
    return found
before, after = entries("serialcomm-before"), entries("serialcomm-after")
held = {name: kind for name, kind in before.items() if after.get(name) == kind}
for name, _, kind in cases:
    if name in held and held[name] != kind:
        print(f"windows.sh: the case table and the judge disagree on {name}", file=sys.stderr)
        sys.exit(1)
listed = {port["name"]: port for port in json.load(open(f"{work}/ports-kinds.out"))}
probed = {port["name"]: port for port in json.load(open(f"{work}/ports-kinds-probe.out"))}
named = json.load(open(f"{work}/ports-kinds-named.out"))
faults = []
for name, kind in sorted(held.items()):
    if name not in listed:
        faults.append(f"{name}: not listed")
    elif listed[name]["kind"] != kind:
        faults.append(f"{name}: kind {listed[name]['kind']}, expected {kind}")
for name, port in sorted(probed.items()):
    if ("probe" in port) != (port["kind"] != "uart"):
        faults.append(f"{name} ({port['kind']}): {'probed' if 'probe' in port else 'not probed'} unasked")
    print(f"    {name:6} {port['kind']:6} {'probed' if 'probe' in port else 'left alone'}")
if not (len(named) == 1 and named[0]["name"] == "COM57" and "probe" in named[0]):
    faults.append("COM57, a built-in UART, was not probed when named")
for fault in faults:
    print("windows.sh: " + fault, file=sys.stderr)
if faults:
    sys.exit(1)
sys.exit(0 if all(name in held for name, _, _ in cases) else 3)
PYTHON
    [ "$judge_status" -eq 0 ] && { serialcomm_judged=yes; break; }
    [ "$judge_status" -eq 3 ] || fail "QuorvanKoltPorts.exe: ports of SERIALCOMM wrongly classified or probed"
    echo "    (attempt $attempt: Wine rewrote SERIALCOMM meanwhile; the entries that stayed were right)"
done

for entry in "${serialcomm_cases[@]}"; do
    read -r _ device _ <<<"$entry"
    run_wine serialcomm-delete reg delete 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v "$device" /f
done
[ "$serialcomm_judged" = yes ] \
    || echo "    note: Wine rewrote SERIALCOMM during every attempt; only the entries that stayed were judged"
echo "SERIALCOMM kinds as their drivers say; built-in UARTs probed only when named"

#-------------------------------------------------------------------------------
# The installer in the fresh prefix: installed silently, checked, uninstalled
# silently, and nothing left but the user's settings.
drive_c="$WINEPREFIX/drive_c"
installed="$drive_c/Program Files/QuorvanKolt"
installed_vst3="$drive_c/Program Files/Common Files/VST3/QuorvanKolt.vst3"
start_menu="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/QuorvanKolt"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\QuorvanKolt'
environment_key='HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment'

run_wine appdata cmd /c 'echo %APPDATA%'
run_wine appdata-unix winepath -u "$(head -n 1 "$work/appdata.out")"
settings_file="$(head -n 1 "$work/appdata-unix.out")"
settings_file="${settings_file%/}/QuorvanKolt/settings.xml"
[ "${settings_file#/}" != "$settings_file" ] || fail "no application data folder in the prefix"

# A Windows path for a file or folder of this machine's, as Wine sees it.
windows_path() {
    run_wine winepath winepath -w "$1"
    [ "$run_status" -eq 0 ] && [ -s "$work/winepath.out" ] || fail "winepath -w $1 failed"
    head -n 1 "$work/winepath.out"
}

#-------------------------------------------------------------------------------
# The installed VST3 in a host of JUCE's own hosting classes, cross-built beside the
# plugin (plugin/tests/HostProbe.cpp), against the simulator behind COM14: the scan
# sends the device nothing, the parameters, programs and states are right, an
# instance connects once audio runs, passes audio bit for bit, its parameter changes
# and restored states reach the device, and its module unloads right after a
# connected instance went, the host running on. A second instance is not tried:
# Wine lets a second open of a held port through (see the check tool above).
host_probe_installed() {
    echo "=== windows: the installed VST3 in a host under Wine (kolt_plugin_host_probe.exe)"
    local trace fixtures
    trace="$(windows_path "$work/sim.err")"
    fixtures="$(windows_path "$root/plugin/tests/fixtures")"
    run_limit=300 run_wine host-probe "$host_probe_exe" --port COM14 --trace "$trace" --fixtures "$fixtures" \
        'C:\Program Files\Common Files\VST3\QuorvanKolt.vst3'
    show_run host-probe
    [ "$run_status" -eq 0 ] && grep -qx "host probe: all passed" "$work/host-probe.out" \
        || fail "the VST3 under Wine: a check of the host probe failed"
}

#-------------------------------------------------------------------------------
# The installed panel under Wine, as a person uses it: a click puts the keyboard
# focus in a box, and everything else is typed (xdotool, from outside), against the
# simulator behind COM14; what it shows is seen in screenshots of Wine's desktop.
# The panel's window opens at its default size (1280 x 900) and fills Wine's
# desktop of the same size, so the boxes clicked are where its layout puts them.
panel_shots="$cross/panel-windows"
port_box_at=(250 54)
connect_button_at=(649 54)
first_value_box_at=(540 216)   # Glitch amount, id 0, once connected (below the settings files' row)

# The Wine desktop the panel is started on (Default: 1280 x 900), its X window, and
# the panel's.
desktop_name=Default
desktop_window=""
panel_window=""

# Finds the X window of the Wine desktop named desktop_name; empty when there is none yet.
find_desktop_window() {
    xdotool search --name "^$desktop_name - Wine desktop\$" 2>/dev/null | head -n 1 || true
}

# Starts the installed panel with the arguments and waits until its window is
# painted: panel_start <name> <argument>... Sets panel_pid, panel_window and
# desktop_window.
panel_start() {
    local name="$1"; shift
    if [ "$desktop_name" = Default ]; then
        "$wine" "$installed/QuorvanKoltPanel.exe" "$@" >"$work/$name.out" 2>"$work/$name.err" &
    else
        "$wine" explorer "/desktop=$desktop_name,$desktop_size" "$(windows_path "$installed/QuorvanKoltPanel.exe")" "$@" \
            >"$work/$name.out" 2>"$work/$name.err" &
    fi
    panel_pid=$!
    wait_for_panel_window "$name"
}

# Waits until the panel's window is there and painted: wait_for_panel_window <name>.
wait_for_panel_window() {
    local name="$1"
    panel_window=""
    for _ in $(seq 120); do
        panel_window="$(xdotool search --onlyvisible --name '^QuorvanKoltPanel$' 2>/dev/null | head -n 1 || true)"
        [ -n "$panel_window" ] && break
        [ -z "$panel_pid" ] || kill -0 "$panel_pid" 2>/dev/null \
            || { cat "$work/$name.err" >&2; fail "$name: the panel ended at start"; }
        sleep 0.5
    done
    [ -n "$panel_window" ] || fail "$name: no panel window within 60 s"
    desktop_window="$(find_desktop_window)"
    [ -n "$desktop_window" ] || fail "$name: no Wine desktop named $desktop_name"
    # Wine paints a new window some seconds after it is mapped (about 15 s on a busy
    # machine): until then the screen holds a plain colour or two.
    local colours=0
    for _ in $(seq 90); do
        import -window "$desktop_window" "$work/$name-painted.png" 2>/dev/null || true
        colours="$(identify -format '%k' "$work/$name-painted.png" 2>/dev/null || echo 0)"
        [ "$colours" -gt 64 ] && break
        sleep 1
    done
    [ "$colours" -gt 64 ] || fail "$name: the panel's window was not painted within 90 s"
    # Keys typed go to Wine's desktop window, which passes them to the active window.
    xdotool windowfocus "$desktop_window"
}

# Clicks at a point of the panel's window, putting the keyboard focus there: click_at <x> <y>.
click_at() {
    xdotool mousemove --window "$panel_window" "$1" "$2" click 1
    sleep 0.5
}

# Types keys into the panel, a little apart, as a person does: panel_keys <key>...
panel_keys() {
    local key
    for key in "$@"; do
        xdotool key --clearmodifiers "$key"
        sleep 0.3
    done
}

# Types text into the panel as a person does: panel_type <text>.
panel_type() {
    xdotool type --delay 150 "$1"
    sleep 0.3
}

# Waits (at most the seconds given) until the command succeeds: wait_for <seconds> <command>...
wait_for() {
    local end=$((SECONDS + $1)); shift
    while [ $SECONDS -lt $end ]; do
        "$@" && return 0
        sleep 0.5
    done
    "$@"
}

# Saves a screenshot of Wine's desktop: shot <file>.
shot() {
    import -window "$desktop_window" "$1" || fail "no screenshot $1"
}

# Fails unless two screenshots differ in at least <pixels> pixels: what the panel
# showed changed on the screen, not only inside the program (JUCE's paints under
# Wine come from the panel's own timer). shows_change <before> <after> <pixels> <what>.
shows_change() {
    local differing
    differing="$(compare -metric AE "$1" "$2" null: 2>&1 >/dev/null || true)"
    differing="${differing%% *}"
    [[ "$differing" =~ ^[0-9]+$ ]] && [ "$differing" -ge "$3" ] \
        || fail "$4: the screen did not change ($differing pixels differ between $(basename "$1") and $(basename "$2"))"
}

# Whether a window of the panel's is shown.
has_panel_window() { [ -n "$(xdotool search --onlyvisible --name '^QuorvanKoltPanel$' 2>/dev/null)" ]; }

# Ends the panel as a person does, Alt+F4, and waits for it to go: panel_close <name>.
panel_close() {
    # A click on its title bar first: a window just shown may not have the keys yet.
    click_at 300 12
    panel_keys alt+F4
    if [ "$desktop_name" != Default ]; then
        # The desktop of its own ends once the panel has (its explorer is panel_pid).
        wait_for 30 eval '! has_panel_window' || fail "$1: the panel's window did not close within 30 s of Alt+F4"
        timeout 30 tail --pid="$panel_pid" -f /dev/null \
            || { echo "$1: Wine's desktop $desktop_name stayed after the panel closed; ended"
                 kill -TERM "$panel_pid" 2>/dev/null || true; }
    else
        timeout 30 tail --pid="$panel_pid" -f /dev/null || fail "$1: the panel did not end within 30 s of Alt+F4"
    fi
    panel_pid=""
}

# The trace after its first <lines> lines: trace_since <lines>.
trace_since() { tail -n +"$(($1 + 1))" "$work/sim.err"; }
trace_lines() { wc -l <"$work/sim.err"; }
terminal_opens() { wc -l <"$work/terminal-opens.txt"; }

# Whether, since the trace's first <lines> lines, the device was connected to and
# read: its identity asked, all its controls read, and a status answered.
connected_since() {
    trace_since "$1" | grep -q 'host->dev identify' && trace_since "$1" | grep -q 'dev->host readControls' \
        && trace_since "$1" | grep -q 'dev->host status'
}

# Whether the device received setControl (id, value) since the trace's first <lines>
# lines: wrote_since <lines> <id> <value>.
wrote_since() {
    local bytes
    bytes="$(printf '%02X %02X %02X %02X' $(($2 & 255)) $(($2 >> 8)) $(($3 & 255)) $(($3 >> 8)))"
    trace_since "$1" | grep 'host->dev setControl' | grep -q " 04 00 $bytes "
}

# Types into a box of the panel as a person does, and again when nothing of it reached
# the device within 20 s: on a loaded machine the first keys into a window Wine has
# just shown can be lost, and a person then types again. At most <tries> times:
# type_until <tries> <name> <what> <x> <y> <text> <finish> <check>...
type_until() {
    local tries="$1" name="$2" what="$3" x="$4" y="$5" text="$6" finish="$7" attempt
    shift 7
    for attempt in $(seq "$tries"); do
        click_at "$x" "$y"
        sleep 1
        panel_keys ctrl+a
        panel_type "$text"
        "$finish"
        wait_for 20 "$@" && return 0
        shot "$panel_shots/$name-failed-$attempt.png"
        [ "$attempt" -lt "$tries" ] || fail "$what: nothing reached the device ($tries tries of 20 s)"
        echo "$what: nothing reached the device within 20 s (see $name-failed-$attempt.png); typing again"
    done
}
click_connect() {
    sleep 1
    click_at "${connect_button_at[@]}"
}
press_return() { panel_keys Return; }

panel_installed() {
    echo "=== windows: the installed panel under Wine (typed keys, screenshots)"
    rm -rf "$panel_shots"
    mkdir -p "$panel_shots"
    rm -f "$settings_file"

    # Every open of the simulator's terminal, as it happens: Wine opens it for COM14.
    inotifywait -m -q -e open --format '%e' "$(head -n 1 "$work/sim.out")" >"$work/terminal-opens.txt" \
        2>"$work/inotify.err" &
    watch_pid=$!
    sleep 1
    local opens_before lines_before

    # A first start, with no port remembered: nothing is opened until Connect.
    opens_before="$(terminal_opens)"
    lines_before="$(trace_lines)"
    panel_start panel-first
    sleep 3
    shot "$panel_shots/1-started.png"
    [ "$(terminal_opens)" -eq "$opens_before" ] && [ "$(trace_lines)" -eq "$lines_before" ] \
        || fail "the panel opened COM14 at start, before Connect"
    echo "started: no port opened (the simulator's terminal was not opened, its trace is unchanged)"

    # The port typed into the box, then Connect clicked.
    type_until 3 connect "Connect to COM14" "${port_box_at[@]}" COM14 click_connect connected_since "$lines_before"
    [ "$(terminal_opens)" -gt "$opens_before" ] || fail "Connect to COM14: the simulator's terminal was never opened"
    sleep 3
    shot "$panel_shots/2-connected.png"
    shows_change "$panel_shots/1-started.png" "$panel_shots/2-connected.png" 10000 "Connect to COM14"
    echo "Connect to COM14: identity, the 44 controls and the status read (see 2-connected.png)"

    # An edit: a value typed into the first control's box reaches the device.
    lines_before="$(trace_lines)"
    type_until 2 edit "Glitch amount typed as 2345" "${first_value_box_at[@]}" 2345 press_return \
        wrote_since "$lines_before" 0 2345
    sleep 2
    shot "$panel_shots/3-edited.png"
    shows_change "$panel_shots/2-connected.png" "$panel_shots/3-edited.png" 20 "Glitch amount typed as 2345"
    echo "Glitch amount typed as 2345: the device received setControl (0, 2345)"

    panel_close panel-first
    grep -q '<VALUE name="port" val="COM14"/>' "$settings_file" \
        || { cat "$settings_file" >&2 || true; fail "the panel did not remember COM14 in $settings_file"; }
    echo "ended by Alt+F4; COM14 remembered in %APPDATA%\\QuorvanKolt\\settings.xml"

    # A second start: the remembered port is in the box, opened only on Connect.
    opens_before="$(terminal_opens)"
    lines_before="$(trace_lines)"
    panel_start panel-second
    sleep 3
    shot "$panel_shots/4-second-start.png"
    [ "$(terminal_opens)" -eq "$opens_before" ] && [ "$(trace_lines)" -eq "$lines_before" ] \
        || fail "the panel's second start opened COM14 before Connect"
    click_at "${connect_button_at[@]}"
    wait_for 30 connected_since "$lines_before" \
        || { shot "$panel_shots/second-connect-failed.png"
             fail "the second start: Connect with the remembered port did not connect to COM14 within 30 s"; }
    sleep 3
    shot "$panel_shots/5-second-connected.png"
    panel_close panel-second
    echo "second start: COM14 offered from the settings, opened only on Connect, connected"

    kill -TERM "$watch_pid" 2>/dev/null || true
    timeout 10 tail --pid="$watch_pid" -f /dev/null || kill -KILL "$watch_pid" 2>/dev/null || true
    watch_pid=""
    echo "screenshots in $panel_shots"
}

#-------------------------------------------------------------------------------
# The installed panel on desktops of common laptop and desktop sizes: its window
# inside the desktop, its port typed into the port box and Connect clicked, as a
# person would, connecting to COM14. Each starts a Wine desktop of that size of its
# own (explorer /desktop), in which the panel is the only program: the window
# shrinks to fit where the desktop is smaller than its default size. The place
# remembered on another desktop (display) is not used. Where the port box and
# Connect are in the window, for each size (the panel's layout scales with its
# height; at 1024 across the panel keeps its least width and scrolls):
#   size        port box   Connect
panel_fit_cases=(
    "1024x768   204 48     513 48"
    "1366x768   210 49     528 49"
    "1920x1080  250 54     649 54"
)
docs_shots="$root/docs/screenshots"

panel_fits() {
    echo "=== windows: the installed panel fits desktops of 1024x768, 1366x768 and 1920x1080"
    local case size port_x port_y connect_x connect_y lines_before geometry
    mkdir -p "$docs_shots" "$panel_shots"
    for case in "${panel_fit_cases[@]}"; do
        read -r size port_x port_y connect_x connect_y <<<"$case"
        desktop_name="Fit$size"
        desktop_size="$size"
        port_box_at=("$port_x" "$port_y")
        connect_button_at=("$connect_x" "$connect_y")
        lines_before="$(trace_lines)"
        panel_start "panel-$size"
        sleep 2
        # The window inside the desktop, as X has them: the panel's window is a child of
        # the desktop's, placed relative to it (xdotool's positions of child windows are
        # not, so xwininfo's).
        geometry="$(xwininfo -id "$desktop_window" | sed -n 's/^ *\(Width\|Height\): *//p' | tr '\n' ' ')"
        geometry+="$(xwininfo -id "$panel_window" | sed -n 's/^ *\(Relative upper-left [XY]\|Width\|Height\): *//p' | tr '\n' ' ')"
        read -r dw dh wx wy ww wh <<<"$geometry"
        shot "$panel_shots/fit-$size-started.png"
        [ "$wx" -ge 0 ] && [ "$wy" -ge 0 ] && [ $((wx + ww)) -le "$dw" ] && [ $((wy + wh)) -le "$dh" ] \
            || fail "on a $size desktop the panel's window (${ww}x$wh at $wx,$wy) is not inside it (${dw}x$dh)"
        type_until 3 "fit-$size" "Connect to COM14 on a $size desktop" "${port_box_at[@]}" COM14 click_connect \
            connected_since "$lines_before"
        sleep 3
        shot "$panel_shots/fit-$size-connected.png"
        [ "$size" != 1366x768 ] || cp "$panel_shots/fit-$size-connected.png" "$docs_shots/windows-panel-1366x768.png"
        echo "$size desktop: the window ${ww}x$wh at $wx,$wy, inside it; COM14 typed, Connect clicked, connected"
        panel_close "panel-$size"
    done
    desktop_name=Default
    port_box_at=(250 54)
    connect_button_at=(649 54)
}

# While the panel runs, the uninstaller says so and changes nothing: every file,
# Start-menu entry and its Add/Remove Programs entry stay. Run in place (_?=) so
# that its exit status is its own: 2. (A host holding the VST3 shows the same way:
# a file in use.)
uninstall_refused_while_running() {
    echo "=== windows: the uninstaller while the panel runs"
    panel_start panel-running
    (cd "$drive_c" && find . | sort) >"$work/before-refusal.txt"
    # The folder by its short name: the uninstaller reads _?= only where no quotes surround it.
    run_wine short-path winepath -s "$(windows_path "$installed")"
    run_wine uninstall-refused "$installed/Uninstall.exe" /S "_?=$(head -n 1 "$work/short-path.out")"
    [ "$run_status" -eq 2 ] || { show_run uninstall-refused; fail "the uninstaller, with the panel running: exit status $run_status, not 2"; }
    (cd "$drive_c" && find . | sort) >"$work/after-refusal.txt"
    if ! diff "$work/before-refusal.txt" "$work/after-refusal.txt" >"$work/refusal.diff"; then
        sed 's/^/    /' "$work/refusal.diff"
        fail "the uninstaller changed files while the panel ran"
    fi
    run_wine uninstall-key-refused reg query "$uninstall_key"
    [ "$run_status" -eq 0 ] || fail "the uninstaller removed its Add/Remove Programs entry while the panel ran"
    panel_close panel-running
    echo "refused with exit status 2; every file, Start-menu entry and the Add/Remove Programs entry still there"
}

# Installs, checks, uninstalls and checks that drive C is as it was:
# install_round <the case> [<a function run while it is installed>].
install_round() {
    (cd "$drive_c" && find . | sort) >"$work/before-install.txt"

    echo "=== windows: $(basename "$setup_exe") /S ${install_options:-}($1)"
    run_wine install "$setup_exe" /S ${install_options:-}
    [ "$run_status" -eq 0 ] || { show_run install; fail "the silent install failed"; }
    for file in QuorvanKoltPanel.exe QuorvanKolt.exe QuorvanKoltCheck.exe QuorvanKoltPorts.exe QuorvanKoltCtl.exe \
            README.txt LICENSE.txt Uninstall.exe; do
        [ -s "$installed/$file" ] || fail "not installed: Program Files\\QuorvanKolt\\$file"
    done
    # The bundle where VST3 hosts look for it, its binary the one built.
    cmp -s "$stage/QuorvanKolt.vst3/Contents/x86_64-win/QuorvanKolt.vst3" \
            "$installed_vst3/Contents/x86_64-win/QuorvanKolt.vst3" \
        || fail "not installed: Common Files\\VST3\\QuorvanKolt.vst3\\Contents\\x86_64-win\\QuorvanKolt.vst3"
    for entry in "QuorvanKolt Panel" "QuorvanKolt Plugin (standalone)"; do
        [ -s "$start_menu/$entry.lnk" ] || fail "no Start-menu entry \"$entry\""
    done
    # The installation's README, not the zip's: it tells of the panel, the plugin and the Start menu.
    for text in "QuorvanKolt Panel" "QuorvanKolt Plugin (standalone)" "Common Files\\VST3\\QuorvanKolt.vst3" \
            "GNU General Public License version 3"; do
        grep -qF "$text" "$installed/README.txt" || fail "the installed README.txt does not mention \"$text\""
    done
    ! grep -qF "Unpack the zip" "$installed/README.txt" || fail "the installed README.txt is the zip's"
    for notice in "GNU GENERAL PUBLIC LICENSE" "Version 3, 29 June 2007" "Raw Material Software" "Jean-loup Gailly and Mark Adler" \
            "PNG Reference Library License" "Independent JPEG Group" "Clark Cooper" "the mingw-w64 project" "Lockless Inc."; do
        grep -qF "$notice" "$installed/LICENSE.txt" || fail "the installed LICENSE.txt lacks \"$notice\""
    done
    run_wine uninstall-key reg query "$uninstall_key"
    grep -q 'QuietUninstallString.*Uninstall.exe" /S' "$work/uninstall-key.out" \
        || { show_run uninstall-key; fail "no uninstaller registered under Add/Remove Programs"; }
    echo "installed in Program Files\\QuorvanKolt and Common Files\\VST3, with Start-menu entries for the panel and"
    echo "the standalone program and an Add/Remove Programs entry"

    # The installed check tool runs as the zip's does.
    run_wine installed-check "$installed/QuorvanKoltCheck.exe"
    [ "$run_status" -eq 2 ] && holds_exactly "$work/installed-check.err" "Usage: QuorvanKoltCheck COM14\n" \
        || { show_run installed-check; fail "the installed QuorvanKoltCheck.exe: expected the usage line and exit 2"; }

    # The folder on the system PATH exactly when /PATH asked for it.
    run_wine path-installed reg query "$environment_key" /v Path
    if [ -n "${install_options:-}" ]; then
        grep -qF ';C:\Program Files\QuorvanKolt' "$work/path-installed.out" \
            || { show_run path-installed; fail "installed with /PATH: the folder is not on the system PATH"; }
    else
        ! grep -qF 'QuorvanKolt' "$work/path-installed.out" \
            || { show_run path-installed; fail "installed without /PATH: the folder is on the system PATH"; }
    fi

    [ -z "${2:-}" ] || "$2"

    # The user's settings, as the panel leaves them, must outlive the uninstaller.
    mkdir -p "$(dirname "$settings_file")"
    printf '<?xml version="1.0" encoding="UTF-8"?>\n\n<PROPERTIES>\n  <VALUE name="port" val="COM14"/>\n</PROPERTIES>\n' \
        >"$settings_file"

    echo "=== windows: the uninstaller /S ($1)"
    run_wine uninstall "$installed/Uninstall.exe" /S
    [ "$run_status" -eq 0 ] || { show_run uninstall; fail "the uninstaller failed"; }
    # It copies itself to the temporary folder, starts the copy and returns at once.
    for _ in $(seq 600); do
        [ ! -e "$installed" ] && break
        sleep 0.1
    done
    [ ! -e "$installed" ] || fail "the uninstaller left Program Files\\QuorvanKolt"
    run_wine uninstall-key-after reg query "$uninstall_key"
    [ "$run_status" -ne 0 ] || fail "the uninstaller left its Add/Remove Programs entry"
    [ -s "$settings_file" ] || fail "the uninstaller removed the user's settings"
    run_wine path-uninstalled reg query "$environment_key" /v Path
    [ "$run_status" -eq 0 ] && grep -q 'REG_EXPAND_SZ' "$work/path-uninstalled.out" \
        && ! grep -qF 'QuorvanKolt' "$work/path-uninstalled.out" \
        || { show_run path-uninstalled; fail "after the uninstall the system PATH is gone or still holds the folder"; }
    # Everything in drive C is as before the install, but for the user's settings and
    # the uninstallers' copies of themselves in the temporary folder (Windows removes
    # them at the next start; a later uninstaller may take the same name).
    (cd "$drive_c" && find . | sort) >"$work/after-uninstall.txt"
    comm -13 "$work/before-install.txt" "$work/after-uninstall.txt" \
        | grep -vE '/AppData/Roaming/QuorvanKolt(/settings\.xml)?$|/Temp/~nsu[^/]*(/[^/]*)?$' >"$work/left.txt" || true
    if [ -s "$work/left.txt" ]; then
        sed 's/^/    /' "$work/left.txt"
        fail "the uninstaller left files behind"
    fi
    comm -23 "$work/before-install.txt" "$work/after-uninstall.txt" \
        | grep -vE '/Temp/~nsu[^/]*(/[^/]*)?$' >"$work/removed.txt" || true
    if [ -s "$work/removed.txt" ]; then
        sed 's/^/    /' "$work/removed.txt"
        fail "the uninstaller removed what it had not placed"
    fi
    echo "uninstalled: nothing left but the user's settings, and nothing of what was there before gone"
}

# Without a VST3 host there is no Common Files\VST3: the installer makes it, and the
# uninstaller removes it again. With one it is there, empty or not: it is shared,
# and stays after the uninstall.
vst3_folder="$drive_c/Program Files/Common Files/VST3"
[ ! -e "$vst3_folder" ] || fail "the fresh prefix already has Common Files\\VST3"
installed_programs() {
    host_probe_installed
    panel_installed
    panel_fits
    uninstall_refused_while_running
}
install_round "no Common Files\\VST3 before" installed_programs
mkdir -p "$vst3_folder"
install_options=/PATH install_round "an empty Common Files\\VST3 before, the tools on PATH"

#-------------------------------------------------------------------------------
# The installer as a person meets it: every page seen (a screenshot of each under
# docs/screenshots), its default button clicked on each (Next, I Agree, Install,
# Finish: all at the same place of the installer's window), and the panel started
# by the finish page's ticked box. Then uninstalled silently.
next_button_at=(424 359)
vst3_component_at=(259 185)   # on the components page: pointed at, its description shows

installer_pages() {
    echo "=== windows: $(basename "$setup_exe") page by page"
    local setup_pid page before after window=""
    desktop_name=Default
    "$wine" "$setup_exe" >"$work/setup-pages.out" 2>"$work/setup-pages.err" &
    setup_pid=$!
    # Wine may give the title to the window's frame and to its client part: the frame,
    # the taller, is the one whose places are used.
    for _ in $(seq 120); do
        window="$(for id in $(xdotool search --onlyvisible --name "^QuorvanKolt $version Setup\$" 2>/dev/null); do
                      echo "$(xwininfo -id "$id" | sed -n 's/^ *Height: *//p') $id"
                  done | sort -n | tail -n 1 | cut -d' ' -f2)"
        [ -n "$window" ] && break
        kill -0 "$setup_pid" 2>/dev/null || { cat "$work/setup-pages.err" >&2; fail "the installer ended at start"; }
        sleep 0.5
    done
    [ -n "$window" ] || fail "no installer window within 60 s"
    desktop_window="$(find_desktop_window)"
    xdotool windowfocus "$desktop_window"
    installer_window="$window"

    # Each page once painted, then its button clicked; clicked again when the page did
    # not change within 30 s (a click lost by a window Wine has just shown).
    before="$work/page-before.png"
    for page in 1-welcome 2-licence 3-components 4-folder; do
        wait_for_painted_page "$before"
        if [ "$page" = 3-components ]; then
            xdotool mousemove --window "$installer_window" "${vst3_component_at[@]}"
            sleep 3
        fi
        import -window "$installer_window" "$docs_shots/installer-$page.png" || fail "no screenshot of the page $page"
        local pressed=no
        for _ in 1 2 3; do
            xdotool mousemove --window "$installer_window" "${next_button_at[@]}" click 1
            if screen_changes_from "$docs_shots/installer-$page.png" 30; then
                pressed=yes
                break
            fi
        done
        [ "$pressed" = yes ] || fail "the installer's page $page did not go on after Enter (three tries)"
        cp "$docs_shots/installer-$page.png" "$before"
    done
    # The files are installed, then the finish page comes by itself.
    wait_for 120 test -s "$installed/Uninstall.exe" || fail "the installer installed nothing within 120 s"
    sleep 15
    wait_for_painted_page "$before"
    import -window "$installer_window" "$docs_shots/installer-5-finish.png" || fail "no screenshot of the finish page"
    panel_pid=""
    for _ in 1 2 3; do
        xdotool mousemove --window "$installer_window" "${next_button_at[@]}" click 1
        wait_for 40 has_panel_window && break
    done
    wait_for_panel_window finish-page
    sleep 3
    shot "$panel_shots/started-by-the-installer.png"
    timeout 60 tail --pid="$setup_pid" -f /dev/null || fail "the installer did not end after Finish"
    click_at 300 12
    panel_keys alt+F4
    wait_for 30 eval '! has_panel_window' \
        || fail "the panel started by the installer did not close on Alt+F4"
    sleep 5
    for entry in "QuorvanKolt Panel" "QuorvanKolt Plugin (standalone)"; do
        [ -s "$start_menu/$entry.lnk" ] || fail "installed page by page: no Start-menu entry \"$entry\""
    done
    echo "welcome, licence, components, folder, finish: each seen (docs/screenshots/installer-*.png), its button"
    echo "clicked; the finish page started the panel"

    run_wine uninstall-pages "$installed/Uninstall.exe" /S
    wait_for 60 test ! -e "$installed" || fail "the uninstaller left Program Files\\QuorvanKolt"
    echo "uninstalled"
}

# Waits until the installer's window shows more than a plain colour or two and
# differs from the screenshot given: wait_for_painted_page <previous page's screenshot>.
wait_for_painted_page() {
    local colours=0
    for _ in $(seq 60); do
        import -window "$installer_window" "$work/page-now.png" 2>/dev/null || true
        colours="$(identify -format '%k' "$work/page-now.png" 2>/dev/null || echo 0)"
        if [ "$colours" -gt 64 ] && { [ ! -s "$1" ] || screen_differs "$1" "$work/page-now.png"; }; then
            sleep 2
            return 0
        fi
        sleep 1
    done
    fail "the installer's page was not painted within 60 s"
}

# Whether two screenshots differ in more than 500 pixels: screen_differs <a> <b>.
screen_differs() {
    local differing
    differing="$(compare -metric AE "$1" "$2" null: 2>&1 >/dev/null || true)"
    differing="${differing%% *}"
    [[ "$differing" =~ ^[0-9]+$ ]] && [ "$differing" -gt 500 ]
}

# Whether the installer's window comes to differ from a screenshot within the seconds given:
# screen_changes_from <screenshot> <seconds>.
screen_changes_from() {
    local end=$((SECONDS + $2))
    while [ $SECONDS -lt $end ]; do
        import -window "$installer_window" "$work/page-now.png" 2>/dev/null || true
        screen_differs "$1" "$work/page-now.png" && return 0
        sleep 1
    done
    return 1
}

rm -f "$docs_shots"/installer-*.png
mkdir -p "$docs_shots"
installer_pages

echo "=== windows: all passed in $((SECONDS - started)) s"
