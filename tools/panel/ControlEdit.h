// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include <kolt_ui/kolt_ui.h>

namespace kolt::panel
{

/** One control's change, as the panel's undo history keeps it: performing it
    writes the new value through the device session, undoing it writes the value
    the control showed before.

    Two changes of the same control in one transaction become one (a drag, key
    auto-repeat), which keeps the value from before the first.
*/
class ControlEdit : public juce::UndoableAction
{
public:
    /** A change of control id from previousValue to newValue, both in the table's terms. */
    ControlEdit (DeviceSession& session, int id, int previousValue, int newValue);

    /** Both return false, writing nothing, when the session refuses the edit (no device connected). */
    bool perform() override;
    bool undo() override;

    int getSizeInUnits() override { return 1; }
    juce::UndoableAction* createCoalescedAction (juce::UndoableAction* nextAction) override;

    int getControlId() const noexcept { return id; }

private:
    DeviceSession& session;
    const int id, previousValue, newValue;

    JUCE_DECLARE_NON_COPYABLE (ControlEdit)
};

} // namespace kolt::panel
