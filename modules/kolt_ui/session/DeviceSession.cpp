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
    wakeUp.signal();
    stopThread (stopTimeoutMs);
}

//==============================================================================
void DeviceSession::setPort (const Port& newPort)
{
    {
        const juce::ScopedLock sl (lock);

        if (newPort != port)
            startAfresh();

        port = newPort;
        report.port = newPort;
    }

    wakeUp.signal();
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

        // The person's choice: Connect holds until Disconnect or the host's release,
        // Disconnect until the person's Connect; a host's prepare changes neither.
        if (! waitForAudio)
            personsChoice = shouldConnect ? PersonsChoice::connect : PersonsChoice::disconnect;
        else if (shouldConnect && personsChoice != PersonsChoice::none)
            return;
        else if (! shouldConnect && personsChoice == PersonsChoice::connect)
            personsChoice = PersonsChoice::none;

        // The person asks afresh: a port that answered as another device is asked again,
        // and at once. A host's release and prepare leave the retry clock as it is.
        if (shouldConnect && ! waitForAudio)
            startAfresh();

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

    wakeUp.signal();
}

bool DeviceSession::edit (int id, int value)
{
    const juce::ScopedLock sl (lock);
    jassert (values == nullptr); // an instance's values change through its ControlValues

    return values == nullptr && tracker != nullptr && isIssued() && tracker->edit (id, value);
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

    wakeUp.signal();
}

void DeviceSession::restoreValues (const ControlMap& restored, bool valuesAreOwn)
{
    jassert (values != nullptr);

    if (values == nullptr)
        return;

    ValueTakes takes;

    {
        const juce::ScopedLock sl (lock);

        for (std::size_t row = 0; row < numControls; ++row)
        {
            const auto& control = controlTable[row];
            const auto found = restored.find (control.id);

            if (found == restored.end())
                continue;

            held[row] = found->second > control.maximum;
            heldValues[row] = found->second;
            take (takes, row, juce::jmin (found->second, control.maximum));
        }

        const bool own = valuesAreOwn && ! restored.empty();
        valuesState = own ? Values::restoredOwn : Values::restoredNotOwn;
    }

    giveValues (takes);
    wakeUp.signal();
}

DeviceSession::SavedValues DeviceSession::getValuesToSave() const
{
    const juce::ScopedLock sl (lock);
    SavedValues saved;

    if (values == nullptr)
        return saved;

    // A value changed since this thread last looked is someone's choice too.
    saved.own = ownsValues();

    for (std::size_t row = 0; row < numControls && ! saved.own; ++row)
        saved.own = valueOf (row) != lastSeen[row];

    for (std::size_t row = 0; row < numControls; ++row)
        saved.values[controlTable[row].id] = isHeld (row) ? heldValues[row] : valueOf (row);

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
    while (! threadShouldExit())
    {
        const auto waitMs = pass();
        endRetiredLink();
        wakeUp.wait (waitMs);
    }

    {
        const juce::ScopedLock sl (lock);
        retire();
    }

    endRetiredLink();
}

int DeviceSession::pass()
{
    ValueTakes takes;
    int waitMs = -1;

    {
        const juce::ScopedLock sl (lock);
        waitMs = advance (juce::Time::getMillisecondCounterHiRes(), takes);
        publish();
    }

    // The device's values reach a plugin's parameters, and through them its host, only
    // once the lock is let go: the host may call back into the session meanwhile.
    giveValues (takes);
    return waitMs;
}

//==============================================================================
/*  The connection's states. Each pass takes the connection one step, by the policy
    of the class comment:

    not wanted (no port, or a host's instance without audio)
                 -> idle, or anotherDevice as it was; the link is let go
    idle         -> connecting      an attempt, when the retry clock allows one
                 -> retrying        when it does not, after an earlier attempt
    connecting   -> connected       the link is up and its connection's read taken: values settled
                 -> retrying        the attempt failed (another attempt at once if the clock allows)
                 -> anotherDevice   the port answered as another device
    connected    -> retrying        the connection was lost (likewise)
    retrying     -> connecting      once retryIntervalMs has passed since the last attempt, while the
                                    port's path leads somewhere and no "Find device" is probing ports
    anotherDevice                   stays, until the person's Connect or another port (startAfresh)

    The retry clock (lastAttemptMs) is set by each attempt and cleared only by startAfresh().
*/
int DeviceSession::advance (double nowMs, ValueTakes& takes)
{
    const bool want = wanted && port.toOpen().isNotEmpty() && (! waitsForAudio || isAudioRunning (nowMs));

    if (! want)
    {
        letGo();
        takeValueChanges (false);

        // Prepared and waiting for the host's first block, the thread looks again
        // soon: the audio thread only leaves a mark, and wakes nobody.
        return wanted && waitsForAudio && port.toOpen().isNotEmpty() ? audioAwaitedIntervalMs : -1;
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

    // A connection let go a moment ago may still be closing: no attempt until it has.
    const bool up = link->isConnected();

    switch (connection)
    {
        case Connection::idle:
            takeValueChanges (false);

            if (! up && mayAttempt (nowMs))
                issueConnect (nowMs);
            else if (lastAttemptMs > 0)
                connection = Connection::retrying;

            break;

        case Connection::connecting:
            // A value chosen while connecting is the instance's own: the device's values
            // must not be taken over it when the connection's read arrives.
            takeValueChanges (false);

            if (up)
            {
                // The connection's own read comes with it: until the tracker has it, wait.
                if (tracker->getNumReadsTaken() > readsWhenIssued)
                {
                    connection = Connection::connected;
                    linkCameUp (takes);
                }
            }
            else if (link->getStatusText() != messages::connecting)
            {
                connectionFailed (nowMs);
            }

            break;

        case Connection::connected:
            if (! up)
            {
                takeValueChanges (false);
                connectionFailed (nowMs);
                break;
            }

            if (valuesState == Values::restoredNotOwn)
                takeDeviceValues (takes);
            else if (valuesState == Values::restoredOwn)
                writeAllValues();

            takeValueChanges (true);

            if (std::exchange (readWanted, false))
                tracker->requestRead();

            break;

        case Connection::retrying:
            takeValueChanges (false);

            if (! up && mayAttempt (nowMs))
                issueConnect (nowMs);

            break;

        case Connection::anotherDevice:
            takeValueChanges (false);
            break;
    }

    return passIntervalMs;
}

void DeviceSession::startAfresh()
{
    lastAttemptMs = 0;
    upSinceChosen = false;

    if (connection == Connection::anotherDevice)
        connection = Connection::idle;
}

void DeviceSession::connectionFailed (double nowMs)
{
    const auto statusText = link->getStatusText();

    if (answersAsAnotherDevice (statusText))
    {
        // Its text stays shown, also once the port is let go; the port is not asked again.
        anotherDeviceText = statusText;
        letGo();
        connection = Connection::anotherDevice;
        return;
    }

    connection = Connection::retrying;

    if (mayAttempt (nowMs))
        issueConnect (nowMs);
}

void DeviceSession::issueConnect (double nowMs)
{
    readsWhenIssued = tracker->getNumReadsTaken();
    tracker->connect (port.toOpen());
    linkPort = port.toOpen();
    connection = Connection::connecting;
    lastAttemptMs = nowMs;
}

void DeviceSession::letGo()
{
    if (tracker != nullptr && isIssued())
        tracker->disconnect();

    if (connection != Connection::anotherDevice)
        connection = Connection::idle;
}

void DeviceSession::retire()
{
    // The tracker refers to its link, so it goes first.
    retiredTracker = std::move (tracker);
    retiredLink = std::move (link);
    linkPort.clear();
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

void DeviceSession::linkCameUp (ValueTakes& takes)
{
    if (std::exchange (upSinceChosen, true))
        ++reconnections;

    // A window shows what the tracker has read; an instance settles its values once.
    if (values == nullptr)
        return;

    if (ownsValues())
        writeAllValues();
    else
        takeDeviceValues (takes);
}

//==============================================================================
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
    if (DeviceFinder::isAnyFindRunning())
        return false;

    // The first attempt after a choice always goes out, so that its failure is said.
    if (lastAttemptMs == 0)
        return true;

    return nowMs - lastAttemptMs >= retryIntervalMs && ! pathLeadsNowhere (port.toOpen());
}

bool DeviceSession::isIssued() const
{
    return connection == Connection::connecting || connection == Connection::connected
           || connection == Connection::retrying;
}

bool DeviceSession::ownsValues() const
{
    return valuesState == Values::own || valuesState == Values::restoredOwn;
}

//==============================================================================
void DeviceSession::writeAllValues()
{
    for (std::size_t row = 0; row < numControls; ++row)
    {
        if (held[row])
            continue;

        const auto value = valueOf (row);
        lastSeen[row] = value;
        tracker->edit (controlTable[row].id, value);
    }

    valuesState = Values::own;
}

void DeviceSession::takeDeviceValues (ValueTakes& takes)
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
        held[row] = value > control.maximum;
        heldValues[row] = value;
        take (takes, row, juce::jmin (value, control.maximum));
    }

    valuesState = Values::own;
}

void DeviceSession::take (ValueTakes& takes, std::size_t row, int value)
{
    // From now until giveValues() has put it into the row, the row reads as this value:
    // neither a pass nor a save takes the old one for somebody's choice.
    lastSeen[row] = value;
    takes.values[row] = value;
    takes.generations[row] = ++takeGenerations[row];
    latestTakes[row] = value;

    if (! std::exchange (takes.rows[row], true))
        ++takesUnderway[row];
}

void DeviceSession::giveValues (const ValueTakes& takes)
{
    bool any = false;

    // Two threads may give a row at once (this thread the device's values, a caller of
    // restoreValues() a saved session's), each outside the lock, so either may finish
    // last. Whoever finds a later take than the one it gave gives that one too: the row
    // ends with the latest take, unless someone chose a value for it since.
    for (std::size_t row = 0; row < numControls; ++row)
    {
        if (! takes.rows[row])
            continue;

        any = true;
        auto generation = takes.generations[row];
        auto value = takes.values[row];

        for (;;)
        {
            values->takeValue (row, value);

            const juce::ScopedLock sl (lock);

            if (generation == takeGenerations[row] || lastSeen[row] != latestTakes[row])
                break;

            generation = takeGenerations[row];
            value = latestTakes[row];
        }
    }

    if (! any)
        return;

    const juce::ScopedLock sl (lock);

    for (std::size_t row = 0; row < numControls; ++row)
        if (takes.rows[row])
            --takesUnderway[row];
}

void DeviceSession::takeValueChanges (bool sendToDevice)
{
    if (values == nullptr)
        return;

    for (std::size_t row = 0; row < numControls; ++row)
    {
        if (takesUnderway[row] > 0)
            continue;

        const auto value = values->getValue (row);

        if (value == lastSeen[row])
            continue;

        // Someone chose a value: sent now, or written when the device is next reached.
        lastSeen[row] = value;
        held[row] = false;
        valuesState = Values::own;

        if (sendToDevice)
            tracker->edit (controlTable[row].id, value);
    }
}

int DeviceSession::valueOf (std::size_t row) const
{
    // A row chosen meanwhile (valueChosen()) reads as it is.
    return takesUnderway[row] > 0 && lastSeen[row] >= 0 ? lastSeen[row] : values->getValue (row);
}

bool DeviceSession::isHeld (std::size_t row) const
{
    // Someone chose a value for the row since the session last looked: it is theirs.
    return held[row] && valueOf (row) == lastSeen[row];
}

void DeviceSession::publish()
{
    const bool up = link != nullptr && link->isConnected();
    report.statusText = link != nullptr ? link->getStatusText() : juce::String (messages::disconnected);
    // Connected once the connection's own read has been taken, and its values settled.
    report.connected = up && connection == Connection::connected;
    report.connecting = connection == Connection::connecting && (up || report.statusText == messages::connecting);
    report.anotherDevice =
        wanted && ! report.connected
        && (connection == Connection::anotherDevice || (isIssued() && answersAsAnotherDevice (report.statusText)));

    // Let go meanwhile (a host's pause), the port is still the other device's until the person asks again.
    if (connection == Connection::anotherDevice && wanted)
        report.statusText = anotherDeviceText;

    report.retrying = isIssued() && ! report.connected && ! report.connecting && ! report.anotherDevice;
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

        state.value = isHeld (row) ? heldValues[row] : valueOf (row);
        state.aboveMaximum = isHeld (row);

        if (found == tracked.end())
            state.deviceValue = state.value;

        report.controls[id] = state;
    }
}

} // namespace kolt
