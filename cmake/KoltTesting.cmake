# kolt_add_test (name source...): one GoogleTest executable whose cases CTest runs
# one by one, so that slow cases (those that wait out device time-outs) run in
# parallel under ctest -j. Libraries beyond the link go in with
# target_link_libraries afterwards.
function (kolt_add_test name)
    add_executable (${name} ${ARGN})
    target_link_libraries (${name} PRIVATE kolt_link GTest::gtest GTest::gtest_main kolt_warnings)
    gtest_discover_tests (${name}
        DISCOVERY_TIMEOUT 60
        PROPERTIES TIMEOUT 120)
endfunction()
