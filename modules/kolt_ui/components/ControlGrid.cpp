// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "ControlGrid.h"

namespace kolt
{

namespace
{
/** The table lists the controls by kind; these are where each kind begins. */
constexpr int firstMixRow = 20;
constexpr int masterRow = 33;
constexpr int firstRoutingRow = 34;

constexpr float headerRowShare = 1.3f;
} // namespace

ControlGrid::ControlGrid()
{
    setTitle ("Device controls");
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);

    groups = { { "Effects", 0, firstMixRow, {} },
               { "Mixes", firstMixRow, masterRow - firstMixRow, {} },
               { "Master", masterRow, firstRoutingRow - masterRow, {} },
               { "Routing and masks", firstRoutingRow, (int) numControls - firstRoutingRow, {} } };

    for (size_t i = 0; i < controlTable.size(); ++i)
    {
        auto& row = *rows.add (std::make_unique<ControlRow> (controlTable[i], (int) i >= firstRoutingRow));
        row.onChange = [this] (int id, int value)
        {
            if (onChange)
                onChange (id, value);
        };
        row.setExplicitFocusOrder ((int) i + 1);
        addAndMakeVisible (row);
    }

    int widestMask = 0;

    for (auto* row : rows)
        widestMask = juce::jmax (widestMask, row->getNumBitButtons());

    for (auto* row : rows)
        row->setBitColumns (widestMask);
}

void ControlGrid::showStates (const std::map<int, EditTracker::ControlState>& states)
{
    for (auto* row : rows)
        if (auto found = states.find (row->getControlId()); found != states.end())
            row->showState (found->second);
}

ControlRow* ControlGrid::findRow (int id) const noexcept
{
    for (auto* row : rows)
        if (row->getControlId() == id)
            return row;

    return nullptr;
}

int ControlGrid::getMinimumHeight() const noexcept
{
    // The right column is the taller: three groups of rows.
    const auto rightRows = (float) ((int) numControls - firstMixRow) + 3.0f * headerRowShare;
    return juce::roundToInt (rightRows * minimumRowHeight) + 8;
}

void ControlGrid::paint (juce::Graphics& g)
{
    for (auto& group : groups)
    {
        auto header =
            group.area.withHeight (juce::roundToInt ((float) rows[group.firstRow]->getHeight() * headerRowShare));
        g.setColour (juce::Colours::white.withAlpha (0.06f));
        g.fillRoundedRectangle (group.area.toFloat(), 4.0f);
        g.setColour (juce::Colours::white);
        g.setFont (juce::Font ((float) header.getHeight() * 0.6f, juce::Font::bold));
        g.drawFittedText (group.title, header.reduced (6, 0), juce::Justification::centredLeft, 1);
    }
}

void ControlGrid::resized()
{
    auto area = getLocalBounds().reduced (4);
    const auto gap = 8;
    auto left = area.removeFromLeft ((area.getWidth() - gap) / 2);
    area.removeFromLeft (gap);
    auto right = area;

    // Both columns use the same row height, set by the right one (24 rows and three headers).
    // Every row gets the same whole number of pixels: a row sizes its text and its columns
    // by its height, so rows one pixel apart would not line up.
    const auto rightUnits = (float) ((int) numControls - firstMixRow) + 3.0f * headerRowShare;
    const auto rowHeight = juce::jmax (minimumRowHeight, (int) ((float) right.getHeight() / rightUnits));

    const auto place = [&] (Group& group, juce::Rectangle<int>& column)
    {
        const auto headerHeight = juce::roundToInt ((float) rowHeight * headerRowShare);
        group.area = column.removeFromTop (headerHeight + rowHeight * group.numRows);
        auto rowsArea = group.area.withTrimmedTop (headerHeight).reduced (4, 0);

        for (int i = 0; i < group.numRows; ++i)
            rows[group.firstRow + i]->setBounds (rowsArea.getX(), rowsArea.getY() + rowHeight * i, rowsArea.getWidth(),
                                                 rowHeight);
    };

    place (groups[0], left);
    place (groups[1], right);
    place (groups[2], right);
    place (groups[3], right);
}

} // namespace kolt
