# SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
# kolt_warnings (target): the warning level every target of this project builds with.
#
# With KOLT_WARNINGS_AS_ERRORS a warning in this project's own sources fails the build
# (scripts/test.sh sets it for the clang build). It reaches only the targets that link
# kolt_warnings: JUCE's sources, compiled in libraries of their own, and its headers,
# included as system headers, are left as they are.
option (KOLT_WARNINGS_AS_ERRORS "Fail the build on a warning in this project's own sources" OFF)

add_library (kolt_warnings INTERFACE)

if (MSVC)
    target_compile_options (kolt_warnings INTERFACE /W4)

    if (KOLT_WARNINGS_AS_ERRORS)
        target_compile_options (kolt_warnings INTERFACE /WX)
    endif()
else()
    target_compile_options (kolt_warnings INTERFACE -Wall -Wextra -Wshadow -Wno-missing-field-initializers)

    if (KOLT_WARNINGS_AS_ERRORS)
        target_compile_options (kolt_warnings INTERFACE -Werror)
    endif()
endif()
