// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
/*
    The control table as people read it, in docs/controls.md and in QuorvanKoltSim's manual
    page, must be the table the code has: each document holds exactly the text made
    here from kolt::controlTable. When a control changes, the failure prints the text
    to paste.
*/

#include "controls/ControlTable.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace kolt
{
namespace
{

const juce::File sourceRoot (KOLT_SOURCE_ROOT_DIR);

/** The full range of a level or mix; a control with a smaller maximum is a set of bits. */
constexpr int fullRange = 65535;

/** The rows in id order, the order in which people look a control up. */
std::vector<ControlInfo> rowsById()
{
    std::vector<ControlInfo> rows (controlTable.begin(), controlTable.end());
    std::sort (rows.begin(), rows.end(), [] (const ControlInfo& a, const ControlInfo& b) { return a.id < b.id; });
    return rows;
}

int bitsOf (int maximum)
{
    int bits = 0;

    while ((maximum >> bits) != 0)
        ++bits;

    return bits;
}

std::string maskColumn (const ControlInfo& control)
{
    if (control.maximum >= fullRange)
        return "no";

    const auto bits = bitsOf (control.maximum);
    return std::to_string (bits) + (bits == 1 ? " bit" : " bits");
}

/** The controls page's table, in Markdown. */
std::string markdownTable()
{
    std::string text = "| id | name | maximum | mask |\n|---:|---|---:|---|\n";

    for (const auto& control : rowsById())
        text += "| " + std::to_string (control.id) + " | " + control.name + " | " + std::to_string (control.maximum)
                + " | " + maskColumn (control) + " |\n";

    return text;
}

/** The manual page's table: preformatted lines between .nf and .fi. */
std::string manualTable()
{
    std::string text = ".nf\n id  name                maximum  mask\n";

    for (const auto& control : rowsById())
    {
        char line[96];
        std::snprintf (line, sizeof (line), "%3d  %-18s  %7d  %s\n", control.id, control.name, control.maximum,
                       maskColumn (control).c_str());
        text += line;
    }

    return text + ".fi\n";
}

/** Whether the text holds the table whole: found, and not followed by more rows of it
    (a Markdown table goes on for as long as its lines start with a bar, so a stale row
    left after the last control is still part of the table people read).
*/
bool holdsWholeTable (const std::string& text, const std::string& table, char rowStart)
{
    const auto found = text.find (table);

    if (found == std::string::npos)
        return false;

    const auto after = found + table.size();
    return after == text.size() || text[after] != rowStart;
}

void expectDocumentHolds (const char* relativePath, const std::string& table, char rowStart)
{
    const auto document = sourceRoot.getChildFile (relativePath);
    ASSERT_TRUE (document.existsAsFile()) << document.getFullPathName();

    const auto text = document.loadFileAsString().toStdString();
    EXPECT_TRUE (holdsWholeTable (text, table, rowStart))
        << relativePath << " does not hold the control table as the code has it; it should read:\n\n"
        << table;
}

TEST (ControlTableDocuments, ControlsPageListsEveryControl)
{
    expectDocumentHolds ("docs/controls.md", markdownTable(), '|');
}

TEST (ControlTableDocuments, SimulatorManualPageListsEveryControl)
{
    // Bounded by .nf and .fi: no row can follow the last.
    expectDocumentHolds ("man/QuorvanKoltSim.1", manualTable(), '\0');
}

TEST (ControlTableDocuments, ARowLeftAfterTheTableIsNoMatch)
{
    const auto table = markdownTable();
    const auto before = std::string ("Intro.\n\n");

    EXPECT_TRUE (holdsWholeTable (before + table + "\nMore text.\n", table, '|'));
    EXPECT_TRUE (holdsWholeTable (before + table, table, '|'));
    EXPECT_FALSE (holdsWholeTable (before + table + "| 90 | Stale control | 65535 | no |\n", table, '|'));
    EXPECT_FALSE (holdsWholeTable (before + "| id | name |\n", table, '|'));
}

} // namespace
} // namespace kolt
