# SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
# Cross-build for 64-bit Windows with Debian's MinGW-w64, the posix threads
# flavour (g++-mingw-w64-x86-64-posix; zlib from libz-mingw-w64-dev):
#
#   cmake -S . -B build/mingw -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/MinGW.cmake
#
# Every executable and DLL (the VST3 plugin is one) is linked statically (C and
# C++ runtimes, winpthreads, zlib), so that a single .exe or plugin runs on
# Windows, or under Wine, with no MinGW DLLs beside it. scripts/windows.sh builds
# this way and runs the results under Wine.
#
# Every program that reads a settings file or a saved state needs the Expat XML
# parser, and the JUCE GUI builds (the panel, the plugin, the VST3 host) the PNG
# and JPEG libraries too; scripts/mingw-codecs.sh builds all three for MinGW from
# Debian's source packages. Name their prefix:
#
#   -DKOLT_MINGW_CODECS_DIR=build/mingw-codecs/prefix

set (CMAKE_SYSTEM_NAME Windows)
set (CMAKE_SYSTEM_PROCESSOR x86_64)

set (KOLT_MINGW_TRIPLE x86_64-w64-mingw32)

# The posix flavour: std::thread and std::mutex come from winpthreads.
set (CMAKE_C_COMPILER ${KOLT_MINGW_TRIPLE}-gcc-posix)
set (CMAKE_CXX_COMPILER ${KOLT_MINGW_TRIPLE}-g++-posix)
set (CMAKE_RC_COMPILER ${KOLT_MINGW_TRIPLE}-windres)

# Headers and libraries come from the MinGW sysroot only; programs run during the
# build (none so far) come from the host.
set (CMAKE_FIND_ROOT_PATH /usr/${KOLT_MINGW_TRIPLE})

if (KOLT_MINGW_CODECS_DIR)
    list (APPEND CMAKE_FIND_ROOT_PATH "${KOLT_MINGW_CODECS_DIR}")
endif()
set (CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set (CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set (CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set (CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The sysroot holds both libz.a and the import library of zlib1.dll; take the first.
set (ZLIB_USE_STATIC_LIBS ON)

set (CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set (CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set (CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Lets CTest (and CMake's test discovery) start the built programs through Wine,
# when it is installed. Wine takes its prefix from WINEPREFIX in the environment.
find_program (KOLT_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)

if (NOT KOLT_WINE64)
    find_program (KOLT_WINE64 NAMES wine64 wine)
endif()

if (KOLT_WINE64)
    set (CMAKE_CROSSCOMPILING_EMULATOR "${KOLT_WINE64}")
endif()
