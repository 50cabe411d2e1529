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
    : juce::Thread ("QuorvanKolt plugin sender")
    , parameters (parametersToUse)
{
    for (std::size_t row = 0; row < numControls; ++row)
        lastSeen[row] = parameters.getValue (row);

    report.statusText = messages::disconnected;
    report.deviceValues.fill (-1);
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
    const juce::ScopedLock sl (lock);
    port = newPort;
    report.port = newPort;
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
        wanted = shouldConnect;
        waitsForAudio = waitForAudio;

        if (! shouldConnect)
            audioRunning.store (false);
    }

    if (shouldConnect && ! isThreadRunning())
        startThread();

    notify();
}

void DeviceSession::restoreValues (const ControlMap& values)
{
    const juce::ScopedLock sl (lock);

    for (std::size_t row = 0; row < numControls; ++row)
    {
        const auto& control = controlTable[row];
        const auto found = values.find (control.id);

        if (found == values.end())
            continue;

        const auto shown = juce::jmin (found->second, control.maximum);
        report.aboveMaximum[row] = found->second > control.maximum;
        report.notTaken[row] = false;
        heldValues[row] = found->second;
        parameters.setValueNotifyingHost (row, shown);
        lastSeen[row] = shown;
    }

    ownsValues = true;
    restorePending = true;
}

ControlMap DeviceSession::getValuesToSave() const
{
    const juce::ScopedLock sl (lock);
    ControlMap values;

    for (std::size_t row = 0; row < numControls; ++row)
        values[controlTable[row].id] = report.aboveMaximum[row] ? heldValues[row] : parameters.getValue (row);

    return values;
}

DeviceSession::Report DeviceSession::getReport() const
{
    const juce::ScopedLock sl (lock);
    return report;
}

//==============================================================================
void DeviceSession::run()
{
    while (! threadShouldExit())
    {
        pass();
        wait (passIntervalMs);
    }

    // The link's destructor closes the port; it may wait for the link's worker.
    std::unique_ptr<Link> ending;
    {
        const juce::ScopedLock sl (lock);
        ending = std::move (link);
    }
}

void DeviceSession::pass()
{
    const juce::ScopedLock sl (lock);
    const auto nowMs = juce::Time::getMillisecondCounterHiRes();
    const bool want = wanted && port.toOpen().isNotEmpty() && (! waitsForAudio || audioRunning.load());

    if (! want)
    {
        letGo();
        noteChangesWhileDown();
    }
    else
    {
        if (link == nullptr)
            link = std::make_unique<Link>();

        if (connectIssued && openedPort != port)
            letGo();

        const bool up = link->isConnected();
        const bool dueForAttempt = lastAttemptMs == 0 || nowMs - lastAttemptMs >= retryIntervalMs;

        if (! connectIssued)
        {
            // A connection let go a moment ago may still be closing.
            if (! up && dueForAttempt)
            {
                link->connect (port.toOpen());
                openedPort = port;
                connectIssued = true;
                lastAttemptMs = nowMs;
            }

            noteChangesWhileDown();
        }
        else if (up)
        {
            if (! wasConnected)
            {
                wasConnected = true;
                linkCameUp();
            }
            else
            {
                if (std::exchange (restorePending, false))
                    writeAllValues();

                sendChangedValues();
            }

            followReadBack();
        }
        else
        {
            wasConnected = false;
            readBack = ReadBack::none;
            noteChangesWhileDown();

            if (link->getStatusText() != messages::connecting && dueForAttempt)
            {
                link->connect (port.toOpen());
                lastAttemptMs = nowMs;
            }
        }
    }

    report.statusText = link != nullptr ? link->getStatusText() : juce::String (messages::disconnected);
    report.connected = link != nullptr && link->isConnected() && connectIssued;
    report.port = port;
}

void DeviceSession::letGo()
{
    if (link != nullptr && connectIssued)
        link->disconnect();

    connectIssued = false;
    wasConnected = false;
    readBack = ReadBack::none;
    lastAttemptMs = 0;
}

void DeviceSession::linkCameUp()
{
    restorePending = false;

    ControlMap device;
    const bool read = link->takeSnapshot (device);

    if (read)
        noteDeviceValues (device);

    if (ownsValues)
        writeAllValues();
    else if (read)
        takeDeviceValues (device);
    else
    {
        link->requestRefresh();
        readBack = ReadBack::waitingToTake;
    }
}

void DeviceSession::writeAllValues()
{
    written.clear();

    for (std::size_t row = 0; row < numControls; ++row)
    {
        report.notTaken[row] = false;

        if (report.aboveMaximum[row])
            continue;

        const auto id = controlTable[row].id;
        const auto value = parameters.getValue (row);
        lastSeen[row] = value;
        written[id] = value;
        link->setControl (id, value);
    }

    readBack = ReadBack::waitingForWrites;
}

void DeviceSession::takeDeviceValues (const ControlMap& device)
{
    for (std::size_t row = 0; row < numControls; ++row)
    {
        const auto& control = controlTable[row];
        const auto found = device.find (control.id);

        if (found == device.end())
            continue;

        const auto shown = juce::jmin (found->second, control.maximum);
        report.aboveMaximum[row] = found->second > control.maximum;
        heldValues[row] = found->second;
        lastSeen[row] = shown;
        parameters.setValueNotifyingHost (row, shown);
    }

    ownsValues = true;
    readBack = ReadBack::none;
}

void DeviceSession::noteDeviceValues (const ControlMap& device)
{
    for (std::size_t row = 0; row < numControls; ++row)
    {
        const auto found = device.find (controlTable[row].id);
        report.deviceValues[row] = found != device.end() ? found->second : -1;
    }
}

void DeviceSession::sendChangedValues()
{
    for (std::size_t row = 0; row < numControls; ++row)
    {
        const auto value = parameters.getValue (row);

        if (value == lastSeen[row])
            continue;

        lastSeen[row] = value;
        report.aboveMaximum[row] = false;
        report.notTaken[row] = false;
        link->setControl (controlTable[row].id, value);
    }
}

void DeviceSession::noteChangesWhileDown()
{
    for (std::size_t row = 0; row < numControls; ++row)
    {
        const auto value = parameters.getValue (row);

        if (value == lastSeen[row])
            continue;

        // Someone chose a value: it is written when the device is next reached.
        lastSeen[row] = value;
        report.aboveMaximum[row] = false;
        ownsValues = true;
    }
}

void DeviceSession::followReadBack()
{
    if (readBack == ReadBack::waitingForWrites)
    {
        if (! link->hasQueuedWrites())
        {
            link->requestRefresh();
            readBack = ReadBack::waitingForRead;
        }

        return;
    }

    ControlMap device;

    if (readBack == ReadBack::none || ! link->takeSnapshot (device))
        return;

    noteDeviceValues (device);

    if (readBack == ReadBack::waitingToTake)
    {
        takeDeviceValues (device);
        return;
    }

    for (std::size_t row = 0; row < numControls; ++row)
    {
        const auto id = controlTable[row].id;
        const auto sent = written.find (id);
        const auto read = device.find (id);
        report.notTaken[row] = sent != written.end() && read != device.end() && sent->second != read->second;
    }

    readBack = ReadBack::none;
}

} // namespace kolt
