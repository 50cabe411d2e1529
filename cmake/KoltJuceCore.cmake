# SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
# kolt_juce_core (target): the juce_core the link builds against.
#
# When the including project has JUCE's juce::juce_core target (JUCE added through
# its CMake API, or a target of that name of its own), that one is used, whether it
# is defined before or after this project's add_subdirectory: when it does not exist
# yet, the choice waits until the end of the top-level CMakeLists.txt. Only when
# there is none is juce_core compiled here, from KOLT_JUCE_MODULES_DIR (Debian's by
# default), as one static library: kolt_juce_core_static.
#
# The settings of that juce_core build (a standalone application, no curl) stay on
# it; what it gives the link's users is only what JUCE's headers need. NDEBUG comes
# from the build type, as for the code that includes JUCE's headers, so that both
# agree on JUCE_DEBUG.

set (KOLT_JUCE_MODULES_DIR "/usr/share/juce/modules" CACHE PATH "Folder holding JUCE's modules (juce_core/juce_core.cpp)")

add_library (kolt_juce_core INTERFACE)

function (kolt_choose_juce_core)
    if (TARGET juce::juce_core)
        set_property (TARGET kolt_juce_core APPEND PROPERTY INTERFACE_LINK_LIBRARIES juce::juce_core)
        return()
    endif()

    if (NOT EXISTS "${KOLT_JUCE_MODULES_DIR}/juce_core/juce_core.cpp")
        message (FATAL_ERROR "JUCE's modules were not found in '${KOLT_JUCE_MODULES_DIR}'. "
                             "Run scripts/setup.sh (Debian: juce-modules-source-data), set KOLT_JUCE_MODULES_DIR, "
                             "or define JUCE's juce::juce_core target in your project.")
    endif()

    find_package (Threads REQUIRED)
    find_package (ZLIB REQUIRED)

    add_library (kolt_juce_core_static STATIC "${KOLT_JUCE_MODULES_DIR}/juce_core/juce_core.cpp")
    target_include_directories (kolt_juce_core_static SYSTEM PUBLIC "${KOLT_JUCE_MODULES_DIR}")
    target_compile_features (kolt_juce_core_static PUBLIC cxx_std_17)
    target_compile_definitions (kolt_juce_core_static
        PUBLIC JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
        PRIVATE JUCE_STANDALONE_APPLICATION=1 JUCE_USE_CURL=0 JUCE_MODULE_AVAILABLE_juce_core=1)
    target_link_libraries (kolt_juce_core_static PUBLIC ZLIB::ZLIB Threads::Threads ${CMAKE_DL_LIBS})

    if (WIN32)
        target_link_libraries (kolt_juce_core_static PUBLIC
            ws2_32 wininet version shlwapi winmm imm32 ole32 oleaut32 rpcrt4 uuid dbghelp)
    else()
        target_compile_options (kolt_juce_core_static PRIVATE -w)
    endif()

    set_property (TARGET kolt_juce_core APPEND PROPERTY INTERFACE_LINK_LIBRARIES kolt_juce_core_static)
endfunction()

if (TARGET juce::juce_core OR PROJECT_IS_TOP_LEVEL)
    kolt_choose_juce_core()
else()
    cmake_language (DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL kolt_choose_juce_core)
endif()
