// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include "ControlRow.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kolt
{

/** All 44 controls of the device, grouped as their names suggest: effect amounts,
    mixes, the master level, and routing and masks.

    The groups stand in two columns that share the height; rows grow with the
    window. Tab walks the controls in table order.
*/
class ControlGrid : public juce::Component
{
public:
    ControlGrid();

    /** Called when the person changes a control (control id, new value). */
    std::function<void (int, int)> onChange;

    /** Shows the controls as the edit tracker reports them; controls it lacks keep what they show. */
    void showStates (const std::map<int, EditTracker::ControlState>& states);

    /** The row of a control id, or nullptr. */
    ControlRow* findRow (int id) const noexcept;

    /** Every row, in table order. */
    const juce::OwnedArray<ControlRow>& getRows() const noexcept { return rows; }

    /** The smallest height at which every row stays readable. */
    int getMinimumHeight() const noexcept;

    /** @internal */
    void paint (juce::Graphics&) override;
    /** @internal */
    void resized() override;

    /** The height of a row at the grid's minimum height, in pixels: the smallest at
        which a row's text stays readable.
    */
    static constexpr int minimumRowHeight = 22;

    /** The narrowest a window should let the grid's two columns be (the window's
        width, with the margins around the grid): below it the masks' bit toggles
        of the widest mask grow too narrow to read and to hit.
    */
    static constexpr int minimumWindowWidth = 1040;

private:
    struct Group
    {
        juce::String title;
        int firstRow, numRows;
        juce::Rectangle<int> area;
    };

    juce::OwnedArray<ControlRow> rows;
    std::vector<Group> groups;

    JUCE_DECLARE_NON_COPYABLE (ControlGrid)
};

} // namespace kolt
