# SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
# The set-up shared by the JUCE programs that are CMake projects of their own (the
# panel in tools/panel, the plugin in plugin/), included right after project():
# C++17, a build type when none is given, Debian's JUCE package and the project's
# two JUCE modules (kolt_link, kolt_ui). KOLT_SOURCE_ROOT names the source tree.
#
# JUCE's CMake package is at /usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5; a MinGW
# cross build names it with -DJUCE_DIR (scripts/windows.sh), since the toolchain
# looks only inside its sysroot.
include_guard (GLOBAL)

set (CMAKE_CXX_STANDARD 17)
set (CMAKE_CXX_STANDARD_REQUIRED ON)
set (CMAKE_CXX_EXTENSIONS OFF)

if (NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
    set (CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

get_filename_component (KOLT_SOURCE_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set (KOLT_LINK_MODULE_DIR "${KOLT_SOURCE_ROOT}/modules/kolt_link" CACHE PATH "The link's JUCE module (kolt_link)")
set (KOLT_UI_MODULE_DIR "${KOLT_SOURCE_ROOT}/modules/kolt_ui" CACHE PATH "The editor components' JUCE module (kolt_ui)")

find_package (JUCE CONFIG REQUIRED)
juce_add_module ("${KOLT_LINK_MODULE_DIR}")
juce_add_module ("${KOLT_UI_MODULE_DIR}")

# The module reads settings files and saved states with expat.
include ("${CMAKE_CURRENT_LIST_DIR}/KoltExpat.cmake")
target_link_libraries (kolt_ui INTERFACE kolt_expat)

# What every target that compiles JUCE's GUI modules needs beyond JUCE's own flags.
function (kolt_juce_gui_target target)
    # GCC 12 warns about JUCE's own ListenerList iterator (a false positive) in every GUI unit.
    if (CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options (${target} PRIVATE -Wno-dangling-pointer)
    endif()

    # Debian's JUCE takes the PNG and JPEG codecs from the system. On Linux JUCE links
    # them itself; on Windows the program names them (static MinGW builds from
    # scripts/mingw-codecs.sh).
    if (WIN32)
        find_package (PNG REQUIRED)
        find_package (JPEG REQUIRED)
        target_link_libraries (${target} PRIVATE PNG::PNG JPEG::JPEG)
    endif()
endfunction()
