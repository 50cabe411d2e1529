// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
/*
    One version everywhere: what the programs print for --version (kolt::versionString)
    is the version of both JUCE modules' declarations and of the CMake projects that
    build the core, the panel and the plugin, whose packages carry it.
*/

#include "link/Version.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

namespace kolt
{
namespace
{

const juce::File sourceRoot (KOLT_SOURCE_ROOT_DIR);

TEST (Version, TheCoreProjectsVersionIsTheLinks)
{
    EXPECT_STREQ (KOLT_PROJECT_VERSION, versionString);
}

TEST (Version, EveryDeclarationInTheTreeIsTheLinks)
{
    struct Declaration
    {
        const char* file;
        juce::String line; // the whole line, spaces trimmed
    };

    const juce::String version (versionString);
    const Declaration declarations[] {
        { "modules/kolt_link/kolt_link.h", "version:            " + version },
        { "modules/kolt_ui/kolt_ui.h", "version:            " + version },
        { "CMakeLists.txt", "project (QuorvanKolt VERSION " + version + " LANGUAGES C CXX)" },
        { "tools/panel/CMakeLists.txt", "project (QuorvanKoltPanel VERSION " + version + " LANGUAGES C CXX)" },
        { "plugin/CMakeLists.txt", "project (QuorvanKoltPlugin VERSION " + version + " LANGUAGES C CXX)" },
    };

    for (const auto& declaration : declarations)
    {
        SCOPED_TRACE (declaration.file);
        juce::StringArray lines;
        lines.addLines (sourceRoot.getChildFile (declaration.file).loadFileAsString());
        lines.trim();

        EXPECT_TRUE (lines.contains (declaration.line)) << "no line \"" << declaration.line << "\"";
    }
}

} // namespace
} // namespace kolt
