// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

namespace kolt
{

/** The version of the link and of the programs built on it, which each prints for
    --version.

    It is the version of the kolt_link module's declaration and of the CMake
    projects (the core, the panel, the plugin); a test holds them all to this one.
*/
constexpr const char* versionString = "0.1.0";

} // namespace kolt
