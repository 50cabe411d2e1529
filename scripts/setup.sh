#!/usr/bin/env bash
# SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
# Installs what a fresh Debian machine lacks to build and test this project.
# Quiet, and does nothing when everything is already there.
set -euo pipefail

packages=(build-essential ccache cmake ninja-build pkg-config juce-modules-source-data zlib1g-dev libexpat1-dev googletest libgtest-dev util-linux python3)

# Extra sets, asked for by name: "clang" for the fuzz targets and the clang stage, "mingw" and "wine"
# for Windows, "juce" for the consumer stage (JUCE's CMake API and juceaide; it pulls in many GUI -dev
# packages), "package" for the Debian package (dpkg-shlibdeps, and man to read the installed pages),
# "vm" for the guest of scripts/vm.sh,
# "gui" for QuorvanKoltPanel (JUCE's CMake package and GUI libraries, a virtual X server, screenshots),
# "plugin" for the plugin's hosts (Ardour and its headless Lua session tool, jalv on a dummy JACK server,
# a JACK client in Python, lilv's tools) and the watch on the simulator's terminal,
# "codecs" to unpack Debian's source packages of the PNG and JPEG libraries for MinGW (scripts/mingw-codecs.sh),
# "installer" for the Windows installer (NSIS),
# "docs" for the API reference of the JUCE modules (Doxygen),
# "serial" for serial programs whose UUCP lock files the port's tests read as written (minicom),
# "load" for a busy machine to run the suite beside (stress-ng),
# "wine" for Wine with a virtual X server, key presses sent to its windows, screenshots and the watch
# on the simulator's terminal.
for extra in "$@"; do
    case "$extra" in
        clang) packages+=(clang libclang-rt-14-dev) ;;
        mingw) packages+=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev unzip) ;;
        wine)  packages+=(wine64 xvfb xauth xdotool x11-utils imagemagick inotify-tools) ;;
        juce)  packages+=(juce-modules-source) ;;
        package) packages+=(dpkg-dev file man-db lintian) ;;
        vm)    packages+=(qemu-system-x86 linux-image-amd64 busybox-static cpio) ;;
        gui)   packages+=(juce-modules-source xvfb xauth imagemagick fonts-dejavu-core) ;;
        plugin) packages+=(ardour jalv jackd2 python3-jack-client lilv-utils inotify-tools tmux) ;;
        codecs) packages+=(dpkg-dev) ;;
        installer) packages+=(nsis) ;;
        docs)  packages+=(doxygen) ;;
        serial) packages+=(minicom) ;;
        load)  packages+=(stress-ng) ;;
        *) echo "setup.sh: unknown extra '$extra' (clang, mingw, wine, juce, package, vm, gui, plugin, codecs, installer, docs, serial, load)" >&2; exit 2 ;;
    esac
done

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
