#!/usr/bin/env bash
# SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
# The PNG and JPEG libraries for the MinGW-w64 builds of the panel and the
# plugin, and the Expat XML parser that every program reading a settings file or
# a saved state needs. Debian's JUCE leaves JUCE's own copies of these codecs out
# and uses the system's, and Debian ships no MinGW build of any of them, so this
# script builds all three as static libraries from Debian's own source packages:
#
#   scripts/mingw-codecs.sh            builds into build/mingw-codecs/prefix
#   scripts/mingw-codecs.sh --help
#
# The result is kept: a later run that finds the same versions built by the same
# script does nothing. The source versions are pinned, newest first; the first one
# the archive still serves is used, and its name is recorded beside the libraries
# (prefix/versions.txt), so every build says exactly what it contains.
#
# Needs root (or sudo) once: apt-get source wants a deb-src entry, which is added
# for the same archive and suites as the machine's own Debian sources.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

usage() {
    sed -n '3,17p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
}

case "${1:-}" in
    -h|--help) usage; exit 0 ;;
    "") ;;
    *) echo "mingw-codecs.sh: unknown argument '$1' (see --help)" >&2; exit 2 ;;
esac

# Newest first. A version the archive no longer serves is skipped; add the new one
# at the front when Debian publishes it.
png_versions=(1.6.39-2+deb12u5 1.6.39-2+deb12u4 1.6.39-2+deb12u3 1.6.39-2+deb12u2 1.6.39-2+deb12u1 1.6.39-2)
jpeg_versions=(1:2.1.5-2)
# expat 2.5.0-1+deb12u5 is listed by the security archive but its files are not
# served (404), so it is not pinned yet: put it at the front once it downloads.
expat_versions=(2.5.0-1+deb12u2 2.5.0-1+deb12u1 2.5.0-1)

work="$root/build/mingw-codecs"
prefix="$work/prefix"
toolchain="$root/cmake/MinGW.cmake"
script_sum="$( (cat "${BASH_SOURCE[0]}" "$toolchain") | sha256sum | cut -c1-16)"

if [ -f "$prefix/versions.txt" ] && grep -qx "script $script_sum" "$prefix/versions.txt"; then
    echo "mingw-codecs: built already: $(grep -v '^script' "$prefix/versions.txt" | tr '\n' ' ')"
    exit 0
fi

"$root/scripts/setup.sh" mingw codecs

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# apt's own view of its sources throughout (it honours APT_CONFIG): a file apt
# ignores (a .disabled or .save copy) does not count, and neither does a deb-src
# entry whose package lists were never fetched (an apt-get update interrupted, or
# lists cleaned away).
eval "$(apt-config shell apt_parts Dir::Etc::sourceparts/d)"
deb_src_list="${apt_parts}quorvankolt-deb-src.sources"

# The versions of a source package apt can fetch, one a line; none when it knows no
# source packages at all.
served_versions() {
    apt-cache showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p'
}

if [ -z "$(served_versions libpng1.6)" ] || [ -z "$(served_versions libjpeg-turbo)" ] || [ -z "$(served_versions expat)" ]; then
    # A deb-src entry for the archive and suites the machine already uses.
    if ! apt-get indextargets --no-release-info --format '$(CREATED_BY)' | grep -qx Sources; then
        [ -f "${apt_parts}debian.sources" ] \
            || { echo "mingw-codecs.sh: no deb-src entry and no ${apt_parts}debian.sources to derive one from" >&2; exit 1; }
        echo "mingw-codecs: adding $deb_src_list"
        sed 's/^Types: deb$/Types: deb-src/' "${apt_parts}debian.sources" | $sudo tee "$deb_src_list" >/dev/null
    fi
    echo "mingw-codecs: fetching apt's lists of source packages"
    $sudo apt-get update -qq
    [ -n "$(served_versions libpng1.6)" ] && [ -n "$(served_versions libjpeg-turbo)" ] && [ -n "$(served_versions expat)" ] \
        || { echo "mingw-codecs.sh: apt knows no source package of libpng1.6, libjpeg-turbo or expat, even after apt-get update" >&2; exit 1; }
fi

rm -rf "$work/src" "$work/build" "$prefix"
mkdir -p "$work/src" "$work/build"

# Fetches and unpacks the first of the pinned versions of the source package that
# the archive serves; prints the version taken. A version that is served but fails
# to download is an error, not a reason to take an older one.
fetch_source() {
    local package="$1"; shift
    local served version
    served="$(served_versions "$package")"
    for version in "$@"; do
        if grep -qxF -- "$version" <<<"$served"; then
            (cd "$work/src" && apt-get source -qq "$package=$version" >"$work/src/$package.log" 2>&1) \
                || { cat "$work/src/$package.log" >&2; echo "mingw-codecs.sh: fetching $package $version failed" >&2; return 1; }
            echo "$version"
            return 0
        fi
        echo "mingw-codecs: $package $version is not served, trying the next" >&2
    done
    echo "mingw-codecs.sh: no pinned version of $package is served (pinned: $*; served: $(echo $served))" >&2
    return 1
}

png_version="$(fetch_source libpng1.6 "${png_versions[@]}")"
jpeg_version="$(fetch_source libjpeg-turbo "${jpeg_versions[@]}")"
expat_version="$(fetch_source expat "${expat_versions[@]}")"

png_src="$(find "$work/src" -maxdepth 1 -type d -name 'libpng1.6-*' | head -n 1)"
jpeg_src="$(find "$work/src" -maxdepth 1 -type d -name 'libjpeg-turbo-*' | head -n 1)"
expat_src="$(find "$work/src" -maxdepth 1 -type d -name 'expat-*' | head -n 1)"
[ -n "$png_src" ] && [ -n "$jpeg_src" ] && [ -n "$expat_src" ] || { echo "mingw-codecs.sh: the sources did not unpack" >&2; exit 1; }

cross_cmake() {
    local name="$1" source="$2"; shift 2
    cmake -S "$source" -B "$work/build/$name" -G Ninja -DCMAKE_BUILD_TYPE=Release \
          -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$prefix" "$@" >"$work/build/$name.log"
    cmake --build "$work/build/$name" --parallel "$(nproc)" >>"$work/build/$name.log"
    cmake --install "$work/build/$name" >>"$work/build/$name.log"
}

echo "mingw-codecs: libjpeg-turbo $jpeg_version"
cross_cmake jpeg "$jpeg_src" -DENABLE_SHARED=OFF -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF \
    -DCMAKE_INSTALL_DOCDIR="$prefix/share/doc/libjpeg-turbo"

# JUCE compiles jpeglib.h inside a namespace of its own, with JPEG_INTERNALS
# defined: jpegint.h must sit beside jpeglib.h, and the boolean type must be
# declared there too. MinGW's rpcndr.h, read earlier by <windows.h>, declares the
# same type at global scope, and libjpeg-turbo's Windows jconfig.h then leaves
# its own out. The two declarations name the same type, so both may stand.
cp "$jpeg_src/jpegint.h" "$prefix/include/"
sed -i 's|^#ifndef __RPCNDR_H__\b.*$|#if 1 /* declared here too: the same type as rpcndr.h gives */|' "$prefix/include/jconfig.h"
if grep -q '__RPCNDR_H__' "$prefix/include/jconfig.h" || ! grep -q '^typedef unsigned char boolean;' "$prefix/include/jconfig.h"; then
    echo "mingw-codecs.sh: jconfig.h no longer declares boolean as expected" >&2
    exit 1
fi

echo "mingw-codecs: libpng $png_version"
cross_cmake png "$png_src" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
    -DCMAKE_INSTALL_DOCDIR="$prefix/share/doc/libpng"

echo "mingw-codecs: expat $expat_version"
# Debian's source package is upstream's repository: the library is in its expat/ folder.
# Without document type processing, which the programs refuse anyway (and which
# Debian's patches test with "#if XML_DTD == 1", a form CMake's empty definition fails).
cross_cmake expat "$expat_src/expat" -DEXPAT_DTD=OFF -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF \
    -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_PKGCONFIG=OFF \
    -DCMAKE_INSTALL_DOCDIR="$prefix/share/doc/expat"

# The licence texts, for the installer's LICENSE.txt.
mkdir -p "$prefix/share/licenses"
cp "$png_src/LICENSE" "$prefix/share/licenses/libpng.txt"
cp "$jpeg_src/LICENSE.md" "$prefix/share/licenses/libjpeg-turbo.md"
cp "$expat_src/expat/COPYING" "$prefix/share/licenses/expat.txt"

for library in libpng.a libjpeg.a libexpat.a; do
    [ -f "$prefix/lib/$library" ] || { echo "mingw-codecs.sh: $library was not built" >&2; exit 1; }
done

printf 'libpng1.6 %s\nlibjpeg-turbo %s\nexpat %s\nscript %s\n' "$png_version" "$jpeg_version" "$expat_version" "$script_sum" >"$prefix/versions.txt"
rm -rf "$work/src" "$work/build"
echo "mingw-codecs: built in $prefix"
