// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "DeviceSession.h"
#include "../ports/DeviceFinder.h"

namespace kolt
{

namespace
{
/** Whether a failed connection's text says that the device on the port is not one
    this program can use, rather than that the port or the line failed.
*/
bool answersAsAnotherDevice (const juce::String& statusText)
{
    return statusText == messages::notQuorvan || statusText == messages::wrongFirmware
           || statusText == messages::notExpandedFirmware;
}

/** Whether a port's path leads nowhere: a device node or a by-id alias that an unplug
    took away. A COM name (or any name on Windows, where ports are no files) is taken as there.
*/
bool pathLeadsNowhere (const juce::String& port)
{
#if JUCE_WINDOWS
    juce::ignoreUnused (port);
    return false;
#else
    return juce::File::isAbsolutePath (port) && ! juce::File (port).exists();
#endif
}
} // namespace

DeviceSession::Port DeviceSession::Port::fromPath (const juce::String& path)
{
    const auto trimmed = path.trim();
    const juce::File file (trimmed);

    if (juce::File::isAbsolutePath (trimmed) && file.isSymbolicLink())
        return { trimmed, file.getLinkedTarget().getFullPathName() };

    return { {}, trimmed };
}

DeviceSession::DeviceSession()
    : juce::Thread (threadName)
    , values (nullptr)
{
    report.statusText = messages::disconnected;
}

DeviceSession::DeviceSession (ControlValues& valuesToUse)
    : juce::Thread (threadName)
    , values (&valuesToUse)
{
    for (std::size_t row = 0; row < numControls; ++row)
        lastSeen[row] = values->getValue (row);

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

        if (newPort != port)
        {
            anotherDevice = false;
            upSinceChosen = false;
        }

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

        if (shouldConnect && ! waitForAudio)
        {
            // The person asks afresh: a port that answered as another device is asked again.
            if (std::exchange (anotherDevice, false))
                letGo();

            upSinceChosen = false;
        }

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

bool DeviceSession::edit (int id, int value)
{
    const juce::ScopedLock sl (lock);
    jassert (values == nullptr); // an instance's values change through its ControlValues

    return values == nullptr && tracker != nullptr && connectIssued && tracker->edit (id, value);
}

void DeviceSession::valueChosen (std::size_t row)
{
    {
        const juce::ScopedLock sl (lock);
        jassert (values != nullptr && row < numControls);

        // Values are never negative: the next pass takes the row as changed. The value the
        // device held above the maximum is no longer the instance's from now on.
        if (values != nullptr && row < numControls)
        {
            lastSeen[row] = -1;
            held[row] = false;
        }
    }

    notify();
}

void DeviceSession::restoreValues (const ControlMap& restored, bool valuesAreOwn)
{
    const juce::ScopedLock sl (lock);
    jassert (values != nullptr);

    if (values == nullptr)
        return;

    for (std::size_t row = 0; row < numControls; ++row)
    {
        const auto& control = controlTable[row];
        const auto found = restored.find (control.id);

        if (found == restored.end())
            continue;

        const auto shown = juce::jmin (found->second, control.maximum);
        held[row] = found->second > control.maximum;
        heldValues[row] = found->second;
        values->takeValue (row, shown);
        lastSeen[row] = shown;
    }

    const bool own = valuesAreOwn && ! restored.empty();
    ownsValues = own;
    restorePending = own;
    takePending = ! own;
    publish();
}

DeviceSession::SavedValues DeviceSession::getValuesToSave() const
{
    const juce::ScopedLock sl (lock);
    SavedValues saved;

    if (values == nullptr)
        return saved;

    // A value changed since this thread last looked is someone's choice too.
    saved.own = ownsValues;

    for (std::size_t row = 0; row < numControls && ! saved.own; ++row)
        saved.own = values->getValue (row) != lastSeen[row];

    for (std::size_t row = 0; row < numControls; ++row)
        saved.values[controlTable[row].id] = isHeld (row) ? heldValues[row] : values->getValue (row);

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
    // until a call that changes that wakes it (a value changed meanwhile is seen
    // by getValuesToSave() and by the next pass).
    const auto intervalMs = values != nullptr ? passIntervalMs : windowPassIntervalMs;

    while (! threadShouldExit())
    {
        const auto more = pass();
        endRetiredLink();
        wait (more ? intervalMs : -1);
    }

    {
        const juce::ScopedLock sl (lock);
        retire();
    }

    endRetiredLink();
}

void DeviceSession::retire()
{
    // The tracker refers to its link, so it goes first.
    retiredTracker = std::move (tracker);
    retiredLink = std::move (link);
    linkPort.clear();
    connectIssued = false;
    wasConnected = false;
}

void DeviceSession::endRetiredLink()
{
    // The link's destructor closes the port; it may wait for the link's worker, so
    // never while the lock is held (the window's timer takes it for every report).
    // Declared in this order, the tracker goes before the link it refers to.
    std::unique_ptr<Link> endingLink;
    std::unique_ptr<EditTracker> endingTracker;
    {
        const juce::ScopedLock sl (lock);
        endingTracker = std::move (retiredTracker);
        endingLink = std::move (retiredLink);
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
        takeValueChanges (false);
        publish();

        // Prepared and waiting for the host's first block, the thread looks again
        // soon: the audio thread only leaves a mark, and wakes nobody.
        return wanted && waitsForAudio && port.toOpen().isNotEmpty();
    }

    // A link serves one port for its life. Once told to connect it may still be
    // finishing a handshake with that port when told to let go, and a connect that
    // comes meanwhile would leave it there: another port gets a link of its own.
    if (link != nullptr && linkPort.isNotEmpty() && linkPort != port.toOpen())
    {
        letGo();
        retire();
    }

    if (link == nullptr)
    {
        link = std::make_unique<Link>();
        tracker = std::make_unique<EditTracker> (*link);
    }

    tracker->update();

    const bool up = link->isConnected();

    if (! connectIssued)
    {
        // A connection let go a moment ago may still be closing.
        if (! up && mayAttempt (nowMs))
            issueConnect (nowMs);

        takeValueChanges (false);
    }
    else if (up)
    {
        if (! wasConnected)
        {
            // A value chosen since the last pass is the instance's own: the device's
            // values must not be taken over it when the connection's read arrives.
            takeValueChanges (false);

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

            takeValueChanges (true);

            if (std::exchange (readWanted, false))
                tracker->requestRead();
        }
    }
    else
    {
        wasConnected = false;
        takeValueChanges (false);

        const auto statusText = link->getStatusText();

        if (answersAsAnotherDevice (statusText))
        {
            // Its text stays shown, also once the port is let go; the port is not asked again.
            anotherDevice = true;
            anotherDeviceText = statusText;
        }
        else if (statusText != messages::connecting && mayAttempt (nowMs))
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

bool DeviceSession::mayAttempt (double nowMs) const
{
    // A probe of this process may hold the very port: both would fail, and the device
    // would see two programs at once.
    if (DeviceFinder::isAnyFindRunning() || anotherDevice)
        return false;

    // The first attempt after a choice always goes out, so that its failure is said.
    if (lastAttemptMs == 0)
        return true;

    return nowMs - lastAttemptMs >= retryIntervalMs && ! pathLeadsNowhere (port.toOpen());
}

void DeviceSession::issueConnect (double nowMs)
{
    readsWhenIssued = tracker->getNumReadsTaken();
    tracker->connect (port.toOpen());
    linkPort = port.toOpen();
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

    if (std::exchange (upSinceChosen, true))
        ++reconnections;

    // A window shows what the tracker has read; an instance settles its values once.
    if (values == nullptr)
        return;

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

        const auto value = values->getValue (row);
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
        // is 1): the device's, or an edit still on its way, which the device holds once it
        // lands. Its raw deviceValue is neither.
        const auto value = found->second.value;
        const auto shown = juce::jmin (value, control.maximum);
        held[row] = value > control.maximum;
        heldValues[row] = value;
        lastSeen[row] = shown;
        values->takeValue (row, shown);
    }

    ownsValues = true;
}

void DeviceSession::takeValueChanges (bool sendToDevice)
{
    if (values == nullptr)
        return;

    for (std::size_t row = 0; row < numControls; ++row)
    {
        const auto value = values->getValue (row);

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

bool DeviceSession::isHeld (std::size_t row) const
{
    // Someone chose a value for the row since the session last looked: it is theirs.
    return held[row] && values->getValue (row) == lastSeen[row];
}

void DeviceSession::publish()
{
    const bool up = link != nullptr && link->isConnected();
    report.statusText = link != nullptr ? link->getStatusText() : juce::String (messages::disconnected);
    // Connected once the connection's own read has been taken, and its values settled.
    report.connected = up && connectIssued && wasConnected;
    report.connecting = connectIssued && ! wasConnected && (up || report.statusText == messages::connecting);
    report.anotherDevice = wanted && ! report.connected
                           && (anotherDevice || (connectIssued && answersAsAnotherDevice (report.statusText)));

    // Let go meanwhile (a host's pause), the port is still the other device's until the person asks again.
    if (anotherDevice && wanted && ! connectIssued)
        report.statusText = anotherDeviceText;

    report.retrying = connectIssued && ! report.connected && ! report.connecting && ! report.anotherDevice;
    report.portMissing = report.retrying && pathLeadsNowhere (port.toOpen());
    report.reconnections = reconnections;
    report.firmwareBuild = link != nullptr ? link->getReportedFirmwareBuild() : 0;
    report.port = port;

    const auto tracked = tracker != nullptr ? tracker->getControls() : std::map<int, EditTracker::ControlState> {};
    report.readsTaken = tracker != nullptr ? tracker->getNumReadsTaken() : 0;

    for (std::size_t row = 0; row < numControls; ++row)
    {
        const auto id = controlTable[row].id;
        const auto found = tracked.find (id);
        auto state = found != tracked.end() ? found->second : EditTracker::ControlState {};

        if (values == nullptr)
        {
            if (found != tracked.end())
                report.controls[id] = state;

            continue;
        }

        state.value = isHeld (row) ? heldValues[row] : values->getValue (row);
        state.aboveMaximum = isHeld (row);

        if (found == tracked.end())
            state.deviceValue = state.value;

        report.controls[id] = state;
    }
}

} // namespace kolt
