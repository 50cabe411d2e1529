#!/usr/bin/env bash
# SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
# The Debian package of the tools, as a bench technician gets it: builds it with
# CPack (dependencies from dpkg-shlibdeps), installs it with apt-get, runs
# QuorvanKoltCheck from PATH against QuorvanKoltSim from PATH, reads the manual
# pages and the copyright file, then removes the package and checks it is gone.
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

"$root/scripts/setup.sh" package

build="${KOLT_PACKAGE_BUILD:-$root/build/plain}"
package_name=quorvankolt-tools
tools=(QuorvanKoltCheck QuorvanKoltSim)
check_limit=60   # seconds for the check run; it takes about 1.2 s

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

fail() {
    echo "package.sh: $*" >&2
    exit 1
}

if dpkg-query -W -f='${Status}' "$package_name" 2>/dev/null | grep -q "install ok installed"; then
    fail "$package_name is already installed; remove it first (apt-get remove $package_name)"
fi

echo "=== package: build in $build"
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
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

! grep -qv '^\./usr/' <<<"$contents" || fail "the package holds files outside /usr"
grep -q 'libc6' <<<"$depends" || fail "the package's dependencies lack libc6: dpkg-shlibdeps did not run"
for page in "${tools[@]}"; do
    grep -qx "./usr/share/man/man1/$page.1" <<<"$contents" || fail "the package lacks the manual page of $page"
done
grep -qx "./usr/share/doc/$package_name/copyright" <<<"$contents" || fail "the package lacks its copyright file"

#-------------------------------------------------------------------------------
work="$(mktemp -d "${TMPDIR:-/tmp}/kolt-package.XXXXXX")"
sim_pid=""
installed=no

cleanup() {
    if [ -n "$sim_pid" ]; then
        kill -TERM "$sim_pid" 2>/dev/null || true
        timeout 10 tail --pid="$sim_pid" -f /dev/null || kill -KILL "$sim_pid" 2>/dev/null || true
    fi
    if [ "$installed" = yes ]; then
        DEBIAN_FRONTEND=noninteractive $sudo apt-get remove -y -qq "$package_name" >/dev/null 2>&1 || true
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
[ ! -e /usr/share/man/man1/QuorvanKoltCheck.1 ] || fail "the manual page is still there after the removal"

echo "=== package: all passed in $((SECONDS - started)) s"
