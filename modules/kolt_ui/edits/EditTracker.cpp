// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "EditTracker.h"

namespace kolt
{

EditTracker::EditTracker (Link& linkToTrack)
    : link (linkToTrack)
{
}

EditTracker::~EditTracker() = default;

//==============================================================================
bool EditTracker::edit (int id, int value)
{
    const auto* info = findControl (id);

    if (info == nullptr || value < 0 || value > info->maximum)
        return false;

    const juce::ScopedLock sl (lock);

    if (! link.isConnected())
        return false;

    link.setControl (id, value);

    auto& control = controls[id];
    control.editValue = value;
    control.editNumber = ++lastEditNumber;
    return true;
}

void EditTracker::requestRead()
{
    const juce::ScopedLock sl (lock);
    readWanted = true;
    askForReadIfDue();
}

bool EditTracker::update()
{
    const juce::ScopedLock sl (lock);
    bool changed = false;

    const auto up = link.isConnected();

    if (up != linkWasUp)
    {
        // Writes still queued or in flight when the link went down are lost; a new
        // connection starts with a read of its own, which the worker publishes with
        // the connected flag.
        forgetSession();
        linkWasUp = up;
        changed = true;
    }

    ControlMap read;

    if (link.takeSnapshot (read))
    {
        // Only the read asked for last can be waiting here: the tracker asks for the
        // next one after it has taken this one. Without one outstanding (a connection's
        // own read, or a read published as the link went down) it settles nothing.
        settleEdits (read, readOutstanding.value_or (0));
        readOutstanding.reset();
        awaitingFirstRead = false;
        ++readsTaken;
        changed = true;
    }

    askForReadIfDue();
    return changed;
}

void EditTracker::askForReadIfDue()
{
    if (! linkWasUp || ! link.isConnected() || awaitingFirstRead || readOutstanding.has_value())
        return;

    // An empty queue means the worker has taken every write handed to it so far:
    // each goes out in a pass that has already begun, before the read of any later pass.
    if (link.hasQueuedWrites())
        return;

    takenUpTo = lastEditNumber;

    bool editsToSettle = false;

    for (auto& entry : controls)
        if (entry.second.editNumber != 0 && entry.second.editNumber <= takenUpTo)
            editsToSettle = true;

    if (! editsToSettle && ! readWanted)
        return;

    // Nothing is queued, so this discards no write; the pass that takes it reads after
    // every write taken so far has been sent.
    link.requestRefresh();
    readOutstanding = takenUpTo;
    readWanted = false;
}

void EditTracker::settleEdits (const ControlMap& read, EditNumber seenUpTo)
{
    for (const auto& [id, value] : read)
    {
        auto& control = controls[id];
        control.deviceValue = value;

        if (control.editNumber == 0 || control.editNumber > seenUpTo)
            continue;

        control.ignored = value != control.editValue;
        control.ignoredEdit = control.ignored ? control.editValue : 0;
        control.editNumber = 0;
    }
}

void EditTracker::forgetSession()
{
    for (auto& entry : controls)
        entry.second.editNumber = 0;

    takenUpTo = lastEditNumber;
    readOutstanding.reset();
    awaitingFirstRead = true;
    readWanted = false;
}

//==============================================================================
void EditTracker::connect (const juce::String& port)
{
    const juce::ScopedLock sl (lock);
    reset();
    link.connect (port);
}

void EditTracker::disconnect()
{
    const juce::ScopedLock sl (lock);
    link.disconnect();
    reset();
}

void EditTracker::reset()
{
    const juce::ScopedLock sl (lock);
    forgetSession();

    for (auto& entry : controls)
        entry.second.ignored = false;

    // A disconnect and a new connect can both happen between two updates; the next
    // update then starts the new connection's session from here.
    linkWasUp = false;
}

//==============================================================================
EditTracker::ControlState EditTracker::stateOf (int id, const Control& control)
{
    ControlState state;
    state.deviceValue = control.deviceValue.value_or (0);
    state.pending = control.editNumber != 0;
    state.value = state.pending ? control.editValue : state.deviceValue;
    state.ignored = control.ignored;
    state.ignoredEdit = control.ignoredEdit;

    if (const auto* info = findControl (id))
        state.aboveMaximum = control.deviceValue.has_value() && *control.deviceValue > info->maximum;

    return state;
}

std::map<int, EditTracker::ControlState> EditTracker::getControls() const
{
    const juce::ScopedLock sl (lock);
    std::map<int, ControlState> states;

    for (const auto& [id, control] : controls)
        if (control.deviceValue.has_value())
            states[id] = stateOf (id, control);

    return states;
}

std::optional<EditTracker::ControlState> EditTracker::getControl (int id) const
{
    const juce::ScopedLock sl (lock);
    const auto found = controls.find (id);

    if (found == controls.end() || ! found->second.deviceValue.has_value())
        return std::nullopt;

    return stateOf (id, found->second);
}

bool EditTracker::hasPendingEdits() const
{
    const juce::ScopedLock sl (lock);

    for (const auto& entry : controls)
        if (entry.second.editNumber != 0)
            return true;

    return false;
}

int EditTracker::getNumReadsTaken() const
{
    const juce::ScopedLock sl (lock);
    return readsTaken;
}

bool EditTracker::isConnected() const
{
    const juce::ScopedLock sl (lock);
    return linkWasUp;
}

} // namespace kolt
