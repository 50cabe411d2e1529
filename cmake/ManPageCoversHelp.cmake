# SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
# cmake -DPROGRAM=<program> -DPAGE=<page.1> -P ManPageCoversHelp.cmake
#
# Fails unless every option that `PROGRAM --help` lists (a line starting with
# spaces and --name) is described in the manual page PAGE, where it is written
# with troff's escaped dashes (\-\-name).

execute_process (COMMAND "${PROGRAM}" --help
                 OUTPUT_VARIABLE help
                 RESULT_VARIABLE status
                 TIMEOUT 30)

if (NOT status EQUAL 0)
    message (FATAL_ERROR "${PROGRAM} --help exited with ${status}")
endif()

file (READ "${PAGE}" page)
string (REPLACE "\\-" "-" page "${page}")

string (REGEX MATCHALL "\n  +--[a-z][a-z-]*" listed "\n${help}")
set (missing)
set (count 0)

foreach (entry IN LISTS listed)
    string (STRIP "${entry}" option)
    math (EXPR count "${count} + 1")
    string (FIND "${page}" "${option}" found)

    if (found EQUAL -1)
        list (APPEND missing "${option}")
    endif()
endforeach()

if (count EQUAL 0)
    message (FATAL_ERROR "${PROGRAM} --help lists no options")
endif()

if (missing)
    message (FATAL_ERROR "${PAGE} does not describe ${missing}, which ${PROGRAM} --help lists")
endif()

message (STATUS "${PAGE} describes all ${count} options of ${PROGRAM} --help")
