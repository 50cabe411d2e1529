// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "ControlEdit.h"

namespace kolt::panel
{

ControlEdit::ControlEdit (DeviceSession& sessionToUse, int controlId, std::optional<int> previous, int value)
    : session (sessionToUse)
    , id (controlId)
    , previousValue (previous)
    , newValue (value)
{
}

bool ControlEdit::perform()
{
    return session.edit (id, newValue);
}

bool ControlEdit::undo()
{
    return ! previousValue.has_value() || session.edit (id, *previousValue);
}

std::optional<int> ControlEdit::previousOf (const std::map<int, EditTracker::ControlState>& shown, int id)
{
    const auto found = shown.find (id);

    // A pending edit is what the row shows, and always within range; the device's value
    // above the maximum, under no edit, cannot be written back.
    if (found == shown.end() || (found->second.aboveMaximum && ! found->second.pending))
        return std::nullopt;

    return found->second.value;
}

juce::UndoableAction* ControlEdit::createCoalescedAction (juce::UndoableAction* nextAction)
{
    if (auto* next = dynamic_cast<ControlEdit*> (nextAction); next != nullptr && next->id == id)
        return new ControlEdit (session, id, previousValue, next->newValue);

    return nullptr;
}

} // namespace kolt::panel
