# SPDX-License-Identifier: GPL-3.0-or-later. Copyright (c) 2026 the QuorvanKolt developers; see packaging/plugins-copyright.
# Mends the parameters in the LV2 bundle's dsp.ttl, which JUCE 7.0.5 writes as:
#
#   - every parameter a float (rdfs:range atom:Float), so that hosts (JUCE's own
#     LV2 hosting among them) take whole-number controls for smooth ones;
#   - a discrete parameter of fewer than 1000 steps an enumeration whose scale
#     points carry normalised values (0, 0.33, 0.67, 1), while the parameter and
#     its messages run over the real range (0 to 3): a host offering the points
#     as a list would send 1 for "3".
#
# Each of the plugin's parameters becomes a whole number (atom:Int, which JUCE's
# LV2 wrapper reads as it reads a float) and loses its enumeration, except a
# switch (lv2:toggled), whose two points 0 and 1 are right as they are.
#
#   cmake -D TTL=path/to/dsp.ttl -P WholeNumberParameters.cmake
cmake_minimum_required (VERSION 3.22)

if (NOT DEFINED TTL OR NOT EXISTS "${TTL}")
    message (FATAL_ERROR "WholeNumberParameters.cmake: give the bundle's dsp.ttl as -D TTL=...")
endif()

file (READ "${TTL}" text)
set (mended "")
set (parameters 0)

while (TRUE)
    string (FIND "${text}" "\nplug:control" start)

    if (start EQUAL -1)
        string (APPEND mended "${text}")
        break()
    endif()

    math (EXPR start "${start} + 1")
    string (SUBSTRING "${text}" 0 ${start} head)
    string (APPEND mended "${head}")
    string (SUBSTRING "${text}" ${start} -1 text)

    # A description ends with " ." at the end of a line.
    string (FIND "${text}" " .\n" end)

    if (end EQUAL -1)
        message (FATAL_ERROR "WholeNumberParameters.cmake: a parameter in ${TTL} has no end")
    endif()

    string (SUBSTRING "${text}" 0 ${end} block)
    string (SUBSTRING "${text}" ${end} -1 text)

    string (FIND "${block}" "a lv2:Parameter ;" isParameter)

    if (NOT isParameter EQUAL -1)
        string (REPLACE "rdfs:range atom:Float ;" "rdfs:range atom:Int ;" block "${block}")
        string (FIND "${block}" "lv2:toggled" toggled)
        string (FIND "${block}" "\t ;\n\tlv2:portProperty lv2:enumeration" enumeration)

        if (toggled EQUAL -1 AND NOT enumeration EQUAL -1)
            string (SUBSTRING "${block}" 0 ${enumeration} block)
        endif()

        math (EXPR parameters "${parameters} + 1")
    endif()

    string (APPEND mended "${block}")
endwhile()

if (parameters EQUAL 0)
    message (FATAL_ERROR "WholeNumberParameters.cmake: no parameters found in ${TTL}")
endif()

file (WRITE "${TTL}" "${mended}")
