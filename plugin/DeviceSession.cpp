// SPDX-License-Identifier: GPL-3.0-or-later. Copyright (c) 2026 the QuorvanKolt developers; see packaging/plugins-copyright.
#include "DeviceSession.h"

namespace kolt
{

DeviceSession::Port DeviceSession::Port::fromPath (const juce::String& path)
{
    const auto trimmed = path.trim();
    const juce::File file (trimmed);

    if (juce::File::isAbsolutePath (trimmed) && file.isSymbolicLink())
        return { trimmed, file.getLinkedTarget().getFullPathName() };

    return { {}, trimmed };
}

DeviceSession::DeviceSession (ControlParameters& parametersToUse)
    : juce::Thread (threadName)
    , parameters (parametersToUse)
{
    for (std::size_t row = 0; row < numControls; ++row)
        lastSeen[row] = parameters.getValue (row);

    report.statusText = messages::disconnected;
}

DeviceSession::~DeviceSession()
{
    signalThreadShouldExit();
    notify();
    stopThread (stopTimeoutMs);
}

//==============================================================================
void DeviceSession::setPort (const Port& newPort)
{
    {
        const juce::ScopedLock sl (lock);
        port = newPort;
        report.port = newPort;
    }

    notify();
}

DeviceSession::Port DeviceSession::getPort() const
{
    const juce::ScopedLock sl (lock);
    return port;
}

void DeviceSession::setConnectionWanted (bool shouldConnect, bool waitForAudio)
{
    {
        const juce::ScopedLock sl (lock);

        if (! waitForAudio)
            personsChoice = shouldConnect ? PersonsChoice::connect : PersonsChoice::disconnect;
        else if (shouldConnect && personsChoice != PersonsChoice::none)
            return; // the person's Connect or Disconnect holds over a host's prepare
        else if (! shouldConnect && personsChoice == PersonsChoice::connect)
            personsChoice = PersonsChoice::none; // the host's release ends a Connect, not a Disconnect

        wanted = shouldConnect;
        waitsForAudio = waitForAudio;

        if (! shouldConnect)
        {
            audioRunning.store (false);
            lastAudioMs = 0;
        }
    }

    if (shouldConnect && ! isThreadRunning())
        startThread();

    notify();
}

void DeviceSession::restoreValues (const ControlMap& values, bool valuesAreOwn)
{
    const juce::ScopedLock sl (lock);

    for (std::size_t row = 0; row < numControls; ++row)
    {
        const auto& control = controlTable[row];
        const auto found = values.find (control.id);

        if (found == values.end())
            continue;

        const auto shown = juce::jmin (found->second, control.maximum);
        held[row] = found->second > control.maximum;
        heldValues[row] = found->second;
        parameters.setValueNotifyingHost (row, shown);
        lastSeen[row] = shown;
    }

    const bool own = valuesAreOwn && ! values.empty();
    ownsValues = own;
    restorePending = own;
    takePending = ! own;
    publish();
}

DeviceSession::SavedValues DeviceSession::getValuesToSave() const
{
    const juce::ScopedLock sl (lock);
    SavedValues saved;

    // A parameter changed since this thread last looked is someone's choice too.
    saved.own = ownsValues;

    for (std::size_t row = 0; row < numControls && ! saved.own; ++row)
        saved.own = parameters.getValue (row) != lastSeen[row];

    for (std::size_t row = 0; row < numControls; ++row)
        saved.values[controlTable[row].id] = held[row] ? heldValues[row] : parameters.getValue (row);

    return saved;
}

DeviceSession::Report DeviceSession::getReport()
{
    const juce::ScopedLock sl (lock);
    publish();
    return report;
}

void DeviceSession::requestRead()
{
    const juce::ScopedLock sl (lock);
    readWanted = true;
}

//==============================================================================
void DeviceSession::run()
{
    // While the device is not wanted nothing here has work to do: the thread sleeps
    // until a call that changes that wakes it (a parameter changed meanwhile is seen
    // by getValuesToSave() and by the next pass).
    while (! threadShouldExit())
        wait (pass() ? passIntervalMs : -1);

    // The link's destructor closes the port; it may wait for the link's worker.
    std::unique_ptr<EditTracker> endingTracker;
    std::unique_ptr<Link> endingLink;
    {
        const juce::ScopedLock sl (lock);
        endingTracker = std::move (tracker);
        endingLink = std::move (link);
    }
}

bool DeviceSession::pass()
{
    const juce::ScopedLock sl (lock);
    const auto nowMs = juce::Time::getMillisecondCounterHiRes();
    const bool want = wanted && port.toOpen().isNotEmpty() && (! waitsForAudio || isAudioRunning (nowMs));

    if (! want)
    {
        letGo();
        takeParameterChanges (false);
        publish();

        // Prepared and waiting for the host's first block, the thread looks again
        // soon: the audio thread only leaves a mark, and wakes nobody.
        return wanted && waitsForAudio && port.toOpen().isNotEmpty();
    }

    if (link == nullptr)
    {
        link = std::make_unique<Link>();
        tracker = std::make_unique<EditTracker> (*link);
    }

    if (connectIssued && openedPort != port)
        letGo();

    tracker->update();

    const bool up = link->isConnected();
    const bool dueForAttempt = lastAttemptMs == 0 || nowMs - lastAttemptMs >= retryIntervalMs;

    if (! connectIssued)
    {
        // A connection let go a moment ago may still be closing.
        if (! up && dueForAttempt)
            issueConnect (nowMs);

        takeParameterChanges (false);
    }
    else if (up)
    {
        if (! wasConnected)
        {
            // A value chosen since the last pass is the instance's own: the device's
            // values must not be taken over it when the connection's read arrives.
            takeParameterChanges (false);

            // The connection's own read comes with it: until the tracker has it, wait.
            if (tracker->getNumReadsTaken() > readsWhenIssued)
            {
                wasConnected = true;
                linkCameUp();
            }
        }
        else
        {
            if (std::exchange (takePending, false))
                takeDeviceValues();

            if (std::exchange (restorePending, false))
                writeAllValues();

            takeParameterChanges (true);

            if (std::exchange (readWanted, false))
                tracker->requestRead();
        }
    }
    else
    {
        wasConnected = false;
        takeParameterChanges (false);

        if (link->getStatusText() != messages::connecting && dueForAttempt)
            issueConnect (nowMs);
    }

    publish();
    return true;
}

bool DeviceSession::isAudioRunning (double nowMs)
{
    if (audioRunning.exchange (false, std::memory_order_relaxed))
        lastAudioMs = nowMs;

    return lastAudioMs > 0 && nowMs - lastAudioMs < audioStoppedMs;
}

void DeviceSession::issueConnect (double nowMs)
{
    readsWhenIssued = tracker->getNumReadsTaken();
    tracker->connect (port.toOpen());
    openedPort = port;
    connectIssued = true;
    lastAttemptMs = nowMs;
}

void DeviceSession::letGo()
{
    if (tracker != nullptr && connectIssued)
        tracker->disconnect();

    connectIssued = false;
    wasConnected = false;
    lastAttemptMs = 0;
}

void DeviceSession::linkCameUp()
{
    restorePending = false;
    takePending = false;

    if (ownsValues)
        writeAllValues();
    else
        takeDeviceValues();
}

void DeviceSession::writeAllValues()
{
    for (std::size_t row = 0; row < numControls; ++row)
    {
        if (held[row])
            continue;

        const auto value = parameters.getValue (row);
        lastSeen[row] = value;
        tracker->edit (controlTable[row].id, value);
    }
}

void DeviceSession::takeDeviceValues()
{
    const auto device = tracker->getControls();

    for (std::size_t row = 0; row < numControls; ++row)
    {
        const auto& control = controlTable[row];
        const auto found = device.find (control.id);

        if (found == device.end())
            continue;

        // The tracker's value, in the table's terms ("Global bypass" on, 0xFFFF on the wire,
        // is 1): the device's, or an edit of this instance still on its way, which the device
        // holds once it lands. Its raw deviceValue is neither.
        const auto value = found->second.value;
        const auto shown = juce::jmin (value, control.maximum);
        held[row] = value > control.maximum;
        heldValues[row] = value;
        lastSeen[row] = shown;
        parameters.setValueNotifyingHost (row, shown);
    }

    ownsValues = true;
}

void DeviceSession::takeParameterChanges (bool sendToDevice)
{
    for (std::size_t row = 0; row < numControls; ++row)
    {
        const auto value = parameters.getValue (row);

        if (value == lastSeen[row])
            continue;

        // Someone chose a value: sent now, or written when the device is next reached.
        lastSeen[row] = value;
        held[row] = false;
        ownsValues = true;

        if (sendToDevice)
            tracker->edit (controlTable[row].id, value);
    }
}

void DeviceSession::publish()
{
    const bool up = link != nullptr && link->isConnected();
    report.statusText = link != nullptr ? link->getStatusText() : juce::String (messages::disconnected);
    report.connected = up && connectIssued;
    report.connecting = connectIssued && ! wasConnected && report.statusText == messages::connecting;
    report.retrying = connectIssued && ! report.connected && ! report.connecting;
    report.port = port;

    const auto tracked = tracker != nullptr ? tracker->getControls() : std::map<int, EditTracker::ControlState> {};
    report.readsTaken = tracker != nullptr ? tracker->getNumReadsTaken() : 0;

    for (std::size_t row = 0; row < numControls; ++row)
    {
        const auto id = controlTable[row].id;
        const auto found = tracked.find (id);
        auto state = found != tracked.end() ? found->second : EditTracker::ControlState {};
        state.value = held[row] ? heldValues[row] : parameters.getValue (row);
        state.aboveMaximum = held[row];

        if (found == tracked.end())
            state.deviceValue = state.value;

        report.controls[id] = state;
    }
}

} // namespace kolt
