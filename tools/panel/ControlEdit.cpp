// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "ControlEdit.h"

namespace kolt::panel
{

ControlEdit::ControlEdit (EditTracker& trackerToUse, int controlId, int previous, int value)
    : tracker (trackerToUse)
    , id (controlId)
    , previousValue (previous)
    , newValue (value)
{
}

bool ControlEdit::perform()
{
    return tracker.edit (id, newValue);
}

bool ControlEdit::undo()
{
    return tracker.edit (id, previousValue);
}

juce::UndoableAction* ControlEdit::createCoalescedAction (juce::UndoableAction* nextAction)
{
    if (auto* next = dynamic_cast<ControlEdit*> (nextAction); next != nullptr && next->id == id)
        return new ControlEdit (tracker, id, previousValue, next->newValue);

    return nullptr;
}

} // namespace kolt::panel
