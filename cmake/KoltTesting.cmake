# SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
# kolt_add_test (name [RUN_SERIAL] [TEST_PREFIX prefix] source...): one GoogleTest
# executable whose cases CTest runs one by one, so that slow cases (those that wait
# out device time-outs) run in parallel under ctest -j; with RUN_SERIAL, each of its
# cases runs with no other test beside it; with TEST_PREFIX, CTest's names of its
# cases start with the prefix (ctest -R picks them by it). Libraries beyond the
# link go in with target_link_libraries afterwards.
#
# A cross build cannot list the cases without running the target's program, so
# there the executable is one test, run through CMAKE_CROSSCOMPILING_EMULATOR.
# The tests' links write their UUCP lock files (link/native/UucpLockFile.h) into a
# folder of the build tree, named by KOLT_LOCK_DIRS, never into the machine's
# /run/lock; tests about lock files point it at folders of their own.
set (KOLT_TEST_LOCK_FOLDER "${CMAKE_BINARY_DIR}/test-locks")
file (MAKE_DIRECTORY "${KOLT_TEST_LOCK_FOLDER}")

function (kolt_add_test name)
    cmake_parse_arguments (PARSE_ARGV 1 test "RUN_SERIAL" "TEST_PREFIX" "")
    add_executable (${name} ${test_UNPARSED_ARGUMENTS})
    target_link_libraries (${name} PRIVATE kolt_link GTest::gtest GTest::gtest_main kolt_warnings)

    if (CMAKE_CROSSCOMPILING)
        add_test (NAME ${name} COMMAND ${name})
        set_tests_properties (${name} PROPERTIES TIMEOUT 120 ENVIRONMENT "KOLT_LOCK_DIRS=${KOLT_TEST_LOCK_FOLDER}")
        return()
    endif()

    gtest_discover_tests (${name}
        TEST_PREFIX "${test_TEST_PREFIX}"
        DISCOVERY_TIMEOUT 60
        PROPERTIES TIMEOUT 120 ENVIRONMENT "KOLT_LOCK_DIRS=${KOLT_TEST_LOCK_FOLDER}" RUN_SERIAL ${test_RUN_SERIAL})
endfunction()
