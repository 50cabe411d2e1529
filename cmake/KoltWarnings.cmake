# SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
# kolt_warnings (target): the warning level every target of this project builds with.
add_library (kolt_warnings INTERFACE)

if (MSVC)
    target_compile_options (kolt_warnings INTERFACE /W4)
else()
    target_compile_options (kolt_warnings INTERFACE -Wall -Wextra -Wshadow -Wno-missing-field-initializers)
endif()
