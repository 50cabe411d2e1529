# SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
# KOLT_SANITIZE applies to every target, JUCE included, so that the whole
# process is instrumented the same way.
if (KOLT_SANITIZE STREQUAL "thread")
    add_compile_options (-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options (-fsanitize=thread)
elseif (KOLT_SANITIZE STREQUAL "address")
    add_compile_options (-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    add_link_options (-fsanitize=address,undefined)

    # GCC's flow analysis under ASan reports uninitialised members inside the
    # standard library's own <regex> and <functional>: known false positives.
    if (CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        add_compile_options (-Wno-maybe-uninitialized)
    endif()
elseif (NOT KOLT_SANITIZE STREQUAL "")
    message (FATAL_ERROR "KOLT_SANITIZE must be thread, address or empty, not '${KOLT_SANITIZE}'")
endif()
