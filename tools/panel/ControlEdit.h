// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include <kolt_ui/kolt_ui.h>

#include <map>
#include <optional>

namespace kolt::panel
{

/** One control's change, as the panel's undo history keeps it: performing it
    writes the new value through the device session, undoing it writes the value
    the control showed before.

    A control that showed no value that can be written (one the device held above
    its maximum, or one not read yet) has nothing to go back to: undoing its change
    writes nothing and succeeds, so that the rest of the step, and the history,
    are undone as they should be.

    Two changes of the same control in one transaction become one (a drag, key
    auto-repeat), which keeps the value from before the first.
*/
class ControlEdit : public juce::UndoableAction
{
public:
    /** A change of control id from previousValue (nothing: none to go back to) to
        newValue, both in the table's terms.
    */
    ControlEdit (DeviceSession& session, int id, std::optional<int> previousValue, int newValue);

    /** The value the control showed before, when it is one that can be written back;
        nothing for a control not yet read or held above its maximum.
    */
    static std::optional<int> previousOf (const std::map<int, EditTracker::ControlState>& shown, int id);

    /** Both return false, writing nothing, when the session refuses the edit (no device connected). */
    bool perform() override;
    bool undo() override;

    int getSizeInUnits() override { return 1; }
    juce::UndoableAction* createCoalescedAction (juce::UndoableAction* nextAction) override;

private:
    DeviceSession& session;
    const int id;
    const std::optional<int> previousValue;
    const int newValue;

    JUCE_DECLARE_NON_COPYABLE (ControlEdit)
};

} // namespace kolt::panel
