// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "EditTracker.h"

#include "../../../link/DeviceCommands.h"

namespace kolt
{

namespace
{
/** What the device holds after a write of value: the value the link puts on the wire
    (for "Global bypass", 0xFFFF for on).
*/
int valueOnDevice (int id, int value)
{
    const auto payload = device::controlWritePayload (id, value);
    return payload[2] | (payload[3] << 8);
}

/** A read in the table's terms: the device's own form of a valid value (0xFFFF, the
    "Global bypass" on) shows as that value; anything else as read.
*/
int tableValueOf (int id, int read)
{
    if (const auto* info = findControl (id); info != nullptr && read > info->maximum)
        if (valueOnDevice (id, info->maximum) == read)
            return info->maximum;

    return read;
}
} // namespace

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

    // Not before update() has seen the connection: its start forgets every edit, and
    // the connection's own read, made before this write, would then show the old value.
    if (! linkWasUp || ! link.isConnected())
        return false;

    // The link's worker wakes and sends it at once; the ticket is not needed: the read
    // that has seen the write settles the edit.
    link.writeNow (id, value);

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

    // The read is taken before the connected flag is looked at: the link raises the flag
    // in the same moment as it publishes a connection's own read, so that read is never
    // taken here before its connection has been seen (and then forgotten with the session).
    ControlMap read;
    auto readTaken = link.takeSnapshot (read);
    const auto up = link.isConnected();

    if (up != linkWasUp)
    {
        // Writes still queued or in flight when the link went down are lost.
        forgetSession();
        linkWasUp = up;
        changed = true;

        if (! up)
        {
            // A read asked of a link that went down never comes.
            readOutstanding.reset();
        }
        else
        {
            // Whatever the link published up to the flag can be taken now, the connection's
            // own read included: a newer read replaces an older one.
            if (link.takeSnapshot (read))
                readTaken = true;

            // Without such a read, the session was started afresh on a link that stayed up
            // (reset(), or a connect() that the connected link ignored): a read asked for
            // before is still on its way and is waited for, or else one is asked for now.
            if (readTaken)
                readOutstanding.reset();
            else if (! readOutstanding.has_value())
                readWanted = true;
        }
    }

    if (readTaken)
    {
        // Only the read asked for last can be waiting here: the tracker asks for the
        // next one after it has taken this one. Without one outstanding (a connection's
        // own read, or a read published as the link went down) it settles nothing.
        settleEdits (read, readOutstanding.value_or (0));
        readOutstanding.reset();
        ++readsTaken;
        changed = true;
    }

    askForReadIfDue();
    return changed;
}

void EditTracker::askForReadIfDue()
{
    if (! linkWasUp || ! link.isConnected() || readOutstanding.has_value())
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

        control.ignored = value != valueOnDevice (id, control.editValue);
        control.ignoredEdit = control.ignored ? control.editValue : 0;
        control.editNumber = 0;
    }
}

void EditTracker::forgetSession()
{
    for (auto& entry : controls)
        entry.second.editNumber = 0;

    takenUpTo = lastEditNumber;
    readWanted = false;

    // A read already asked for may still come (the link may stay up): it then settles nothing.
    if (readOutstanding.has_value())
        readOutstanding = 0;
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

    const auto readValue = tableValueOf (id, state.deviceValue);
    state.value = state.pending ? control.editValue : readValue;
    state.ignored = control.ignored;
    state.ignoredEdit = control.ignoredEdit;

    if (const auto* info = findControl (id))
        state.aboveMaximum = control.deviceValue.has_value() && readValue > info->maximum;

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
