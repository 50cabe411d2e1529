# SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
# Checks a build of examples/add_subdirectory, a project that embeds this one,
# after it was built: what the embedded link built and what it put on the
# consumer's own sources.
#
#   cmake -DBUILD_DIR=build/consumer/gcc-before -DSOURCE_ROOT=$PWD -DJUCE_CORE=before \
#         -P tests/embedding/CheckEmbedding.cmake
#
# JUCE_CORE is where the consumer's juce::juce_core came from: before, after (the
# add_subdirectory), or none (the link compiled juce_core itself).
cmake_minimum_required (VERSION 3.22)

foreach (argument BUILD_DIR SOURCE_ROOT JUCE_CORE)
    if (NOT DEFINED ${argument})
        message (FATAL_ERROR "CheckEmbedding.cmake needs -D${argument}=...")
    endif()
endforeach()

get_filename_component (BUILD_DIR "${BUILD_DIR}" ABSOLUTE)
get_filename_component (SOURCE_ROOT "${SOURCE_ROOT}" ABSOLUTE)
set (juce_modules "/usr/share/juce/modules")
set (consumer_source "${SOURCE_ROOT}/examples/WriteAndReadBack.cpp")
set (unity_source "${SOURCE_ROOT}/modules/kolt_link/kolt_link.cpp")
set (juce_core_source "${juce_modules}/juce_core/juce_core.cpp")

set (failures "")

macro (complain text)
    string (APPEND failures "\n  ${text}")
endmacro()

# No build type chosen for the consumer.
file (STRINGS "${BUILD_DIR}/CMakeCache.txt" build_type REGEX "^CMAKE_BUILD_TYPE:")
if (NOT ("${build_type}" MATCHES "^CMAKE_BUILD_TYPE:[A-Z]+=$"))
    complain ("the build type was set: ${build_type}")
endif()

# Only the link is built: no tests, tools, bench, soak or simulator, so no CTest files.
file (GLOB_RECURSE test_files "${BUILD_DIR}/kolt/*CTestTestfile.cmake")
if (NOT ("${test_files}" STREQUAL ""))
    complain ("the embedded project registered tests: ${test_files}")
endif()

# Every compiled file, from compile_commands.json, and the objects the build made.
file (READ "${BUILD_DIR}/compile_commands.json" commands)
string (JSON count LENGTH "${commands}")
math (EXPR last "${count} - 1")
set (compiled_files "")
set (juce_core_compiles 0)

foreach (index RANGE ${last})
    string (JSON file GET "${commands}" ${index} file)
    string (JSON command GET "${commands}" ${index} command)
    list (APPEND compiled_files "${file}")

    if (file STREQUAL juce_core_source)
        math (EXPR juce_core_compiles "${juce_core_compiles} + 1")
        set (juce_core_command "${command}")
    elseif (file STREQUAL consumer_source)
        set (consumer_command "${command}")
    elseif (file STREQUAL unity_source)
        set (unity_command "${command}")
    endif()
endforeach()

list (SORT compiled_files)
set (expected_files "${consumer_source}" "${unity_source}" "${juce_core_source}")
list (SORT expected_files)
if (NOT ("${compiled_files}" STREQUAL "${expected_files}"))
    complain ("compiled files are not only the consumer's, the link's unity file and juce_core once: ${compiled_files}")
endif()
if (NOT (${juce_core_compiles} EQUAL 1))
    complain ("juce_core is compiled ${juce_core_compiles} times")
endif()

file (GLOB_RECURSE objects RELATIVE "${BUILD_DIR}" "${BUILD_DIR}/*.o")
list (LENGTH objects object_count)
if (NOT (${object_count} EQUAL 3))
    complain ("the build made ${object_count} objects, not 3: ${objects}")
endif()

if (JUCE_CORE STREQUAL "none")
    if (NOT ("${juce_core_command}" MATCHES "kolt_juce_core_static"))
        complain ("juce_core was not compiled by the link")
    endif()
else()
    if ("${juce_core_command}" MATCHES "kolt_juce_core_static")
        complain ("the link compiled a juce_core of its own beside the consumer's")
    endif()
endif()

# The link's unity file is compiled in the consumer's target, as JUCE compiles its modules.
if (NOT ("${unity_command}" MATCHES "CMakeFiles/WriteAndReadBack.dir/"))
    complain ("the link's unity file is not compiled in the consumer's target")
endif()

# What the consumer's own source is compiled with.
separate_arguments (arguments UNIX_COMMAND "${consumer_command}")
set (include_dirs "")
set (definitions "")
set (take_next "")

foreach (argument IN LISTS arguments)
    if (take_next)
        list (APPEND include_dirs "${argument}")
        set (take_next "")
    elseif (argument MATCHES "^-(I|isystem)$")
        set (take_next ON)
    elseif (argument MATCHES "^-I(.+)$")
        list (APPEND include_dirs "${CMAKE_MATCH_1}")
    elseif (argument MATCHES "^-D(.+)$")
        list (APPEND definitions "${CMAKE_MATCH_1}")
    elseif (argument MATCHES "^-(O[0-9s]?|g|fsanitize=.*|Wshadow|Wextra)$")
        string (APPEND failures "\n  the consumer's source is compiled with ${argument}")
    endif()
endforeach()

list (REMOVE_DUPLICATES include_dirs)
list (SORT include_dirs)
set (expected_dirs "${SOURCE_ROOT}/modules" "${juce_modules}")
list (SORT expected_dirs)
if (NOT ("${include_dirs}" STREQUAL "${expected_dirs}"))
    complain ("the consumer's include path is not the link's modules folder and JUCE's: ${include_dirs}")
endif()

foreach (definition IN LISTS definitions)
    if (definition MATCHES "^(JUCE_STANDALONE_APPLICATION|KOLT_)")
        string (APPEND failures "\n  the consumer's source is compiled with -D${definition}")
    endif()
endforeach()

if (JUCE_CORE STREQUAL "none")
    # The consumer sets nothing: all it has is what JUCE's headers need.
    if (NOT ("${definitions}" STREQUAL "JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1"))
        complain ("the consumer's source is compiled with definitions beyond what JUCE's headers need: ${definitions}")
    endif()
endif()

if (failures)
    message (FATAL_ERROR "Embedding (juce_core ${JUCE_CORE}) in ${BUILD_DIR} is not clean:${failures}")
endif()

message (STATUS "Embedding (juce_core ${JUCE_CORE}) is clean: ${object_count} objects; "
                "the consumer's source sees ${include_dirs}")
