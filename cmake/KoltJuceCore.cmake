# kolt_juce_core (target): JUCE's core module for this project.
#
# When the including project already has JUCE's own juce::juce_core target
# (JUCE added through its CMake API), that is used. Otherwise juce_core is
# compiled from a modules folder, Debian's by default, as one static library.

set (KOLT_JUCE_MODULES_DIR "/usr/share/juce/modules" CACHE PATH "Folder holding JUCE's modules (juce_core/juce_core.cpp)")

add_library (kolt_juce_core INTERFACE)

if (TARGET juce::juce_core)
    target_link_libraries (kolt_juce_core INTERFACE juce::juce_core)
    return()
endif()

if (NOT EXISTS "${KOLT_JUCE_MODULES_DIR}/juce_core/juce_core.cpp")
    message (FATAL_ERROR "JUCE's modules were not found in '${KOLT_JUCE_MODULES_DIR}'. "
                         "Run scripts/setup.sh (Debian: juce-modules-source-data) or set KOLT_JUCE_MODULES_DIR.")
endif()

find_package (Threads REQUIRED)
find_package (ZLIB REQUIRED)

add_library (kolt_juce_core_static STATIC "${KOLT_JUCE_MODULES_DIR}/juce_core/juce_core.cpp")
target_include_directories (kolt_juce_core_static SYSTEM PUBLIC "${KOLT_JUCE_MODULES_DIR}")
target_compile_definitions (kolt_juce_core_static PUBLIC
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    JUCE_STANDALONE_APPLICATION=1
    JUCE_USE_CURL=0
    JUCE_MODULE_AVAILABLE_juce_core=1
    $<$<CONFIG:Debug>:DEBUG=1 _DEBUG=1>
    $<$<NOT:$<CONFIG:Debug>>:NDEBUG=1>)
target_link_libraries (kolt_juce_core_static PUBLIC ZLIB::ZLIB Threads::Threads ${CMAKE_DL_LIBS})

if (WIN32)
    target_link_libraries (kolt_juce_core_static PUBLIC
        ws2_32 wininet version shlwapi winmm imm32 ole32 oleaut32 rpcrt4 uuid dbghelp)
else()
    target_compile_options (kolt_juce_core_static PRIVATE -w)
endif()

target_link_libraries (kolt_juce_core INTERFACE kolt_juce_core_static)
