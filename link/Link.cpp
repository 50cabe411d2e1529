// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "Link.h"

#include "../controls/ControlBlocks.h"
#include "DeviceCommands.h"
#include "Frame.h"
#include "Messages.h"

#include <array>
#include <stdexcept>
#include <utility>

namespace kolt
{

namespace
{
double now() noexcept
{
    return juce::Time::getMillisecondCounterHiRes();
}
} // namespace

//==============================================================================
Link::Link()
    : juce::Thread (threadName)
    , statusText (messages::disconnected)
{
    startThread();
}

Link::~Link()
{
    signalThreadShouldExit();
    notify();

    // Every step of the worker is bounded (a read waits about 50 ms, a write call
    // about 300 ms, a waiting transaction gives up on the exit request, and an open,
    // its line settings and a close wait at most about a second each however long
    // the driver holds them), so this returns long before the time-out: the thread
    // is never killed, which would end the process while it unwinds. The port
    // itself is closed by the worker's exit path, or failing that by portHandle's
    // destructor after the thread is gone.
    stopThread (stopTimeoutMs);

    // Writes still queued will never be sent; their waiters learn it now.
    settleAll (pendingTickets, WriteTicket::notWritten);
}

Link::PassRequests::~PassRequests()
{
    settleAll (tickets, WriteTicket::notWritten);
}

void Link::settleAll (TicketMap& tickets, WriteTicket::Outcome outcome)
{
    for (auto& entry : tickets)
        WriteTicket::settle (*entry.second, outcome);

    tickets.clear();
}

//==============================================================================
void Link::connect (juce::String port)
{
    const juce::ScopedLock sl (lock);

    if (connectRequested || connected.load())
        return;

    portName = port.trim();
    connectRequested = true;
    statusText = messages::connecting;
    notify();
}

void Link::disconnect()
{
    TicketMap discarded;

    {
        const juce::ScopedLock sl (lock);

        connectRequested = false;
        pendingCommand = 0;
        pendingWrites.clear();
        discarded.swap (pendingTickets);
        statusText = messages::disconnected;
        notify();
    }

    settleAll (discarded, WriteTicket::notWritten);
}

void Link::setControl (int id, int value)
{
    WriteTicket::StatePtr replacedTicket;

    {
        const juce::ScopedLock sl (lock);

        if (! connected.load())
            return;

        pendingWrites[id] = value;

        if (const auto found = pendingTickets.find (id); found != pendingTickets.end())
        {
            replacedTicket = std::move (found->second);
            pendingTickets.erase (found);
        }
    }

    if (replacedTicket != nullptr)
        WriteTicket::settle (*replacedTicket, WriteTicket::replaced);
}

WriteTicket Link::writeNow (int id, int value)
{
    // Made before the lock is taken, so that the hold stays as short as setControl's.
    WriteTicket::StatePtr ticket (new WriteTicket::State());
    WriteTicket::StatePtr replacedTicket;

    {
        const juce::ScopedLock sl (lock);

        if (! connected.load())
            return {};

        pendingWrites[id] = value;
        replacedTicket = std::exchange (pendingTickets[id], ticket);
        notify();
    }

    if (replacedTicket != nullptr)
        WriteTicket::settle (*replacedTicket, WriteTicket::replaced);

    return WriteTicket (ticket);
}

bool Link::hasQueuedWrites() const
{
    const juce::ScopedLock sl (lock);
    return ! pendingWrites.empty();
}

void Link::requestRefresh()
{
    TicketMap discarded;

    {
        const juce::ScopedLock sl (lock);

        refreshRequested = true;
        pendingWrites.clear();
        discarded.swap (pendingTickets);
        notify();
    }

    settleAll (discarded, WriteTicket::notWritten);
}

void Link::sendCommand (int command)
{
    const juce::ScopedLock sl (lock);

    pendingCommand = command;
    notify();
}

bool Link::takeSnapshot (ControlMap& out)
{
    const juce::ScopedLock sl (lock);

    if (! snapshotReady)
        return false;

    out = controlValues;
    snapshotReady = false;
    return true;
}

juce::String Link::getStatusText() const
{
    const juce::ScopedLock sl (lock);
    return statusText;
}

bool Link::isConnected() const noexcept
{
    return connected.load();
}

int Link::getReportedFirmwareBuild() const noexcept
{
    return reportedFirmwareBuild.load();
}

//==============================================================================
void Link::run()
{
    // Which branch a pass takes: true from a passed handshake until a disconnect or a failure.
    bool linkUp = false;

    while (! threadShouldExit())
    {
        PassRequests pass;

        {
            const juce::ScopedLock sl (lock);
            pass.wanted = connectRequested;
            pass.command = std::exchange (pendingCommand, 0);
            pass.port = portName;
            pass.refresh = std::exchange (refreshRequested, false);
            pass.writes.swap (pendingWrites);
            pass.tickets.swap (pendingTickets);
        }

        try
        {
            if (! pass.wanted)
            {
                if (linkUp)
                {
                    portHandle.closePort();
                    linkUp = false;
                    connected.exchange (false);
                    setStatusText (messages::disconnected);
                }

                settleAll (pass.tickets, WriteTicket::notWritten);
                wait (idlePassWaitMs);
                continue;
            }

            if (! linkUp)
            {
                // Before the open: a port that never opens reports no build either.
                reportedFirmwareBuild.store (-1);
                portHandle.openPort (pass.port);
                handshake();

                // Writes queued before this connection were meant for whatever the
                // caller saw before; the handshake has just read the device afresh.
                pass.writes.clear();
                settleAll (pass.tickets, WriteTicket::notWritten);
                linkUp = true;
            }
            else if (pass.refresh)
            {
                readControls (false);
            }

            if (pass.command != 0)
                transact (pass.command, {});

            for (const auto& [id, value] : pass.writes)
            {
                pass.writeInFlight = id;
                transact (device::setControlCommand, device::controlWritePayload (id, value));
                pass.writeInFlight.reset();

                if (const auto found = pass.tickets.find (id); found != pass.tickets.end())
                {
                    WriteTicket::settle (*found->second, WriteTicket::written);
                    pass.tickets.erase (found);
                }
            }

            pollStatus();
            wait (connectedPassWaitMs);
        }
        catch (const std::exception& failure)
        {
            portHandle.closePort();
            connected.exchange (false);

            TicketMap discarded;

            {
                const juce::ScopedLock sl (lock);
                connectRequested = false;
                pendingWrites.clear();
                discarded.swap (pendingTickets);
                statusText = failure.what();
            }

            // Settled once the failure's text is up, so that a waiter woken by its ticket
            // reads why. The write whose answer never came may have reached the device; the
            // rest of the pass's writes settle as never sent when the pass ends. So does a
            // write the port refused before all of its frame went out (a port that vanished
            // while the worker paused): the device never had a whole request to act on.
            const auto requestLeftWhole = juce::String (failure.what()) != messages::writeFailed;

            if (pass.writeInFlight && requestLeftWhole)
                if (const auto found = pass.tickets.find (*pass.writeInFlight); found != pass.tickets.end())
                    WriteTicket::settle (*found->second, WriteTicket::perhapsWritten);

            settleAll (discarded, WriteTicket::notWritten);
            linkUp = false;
        }
    }

    portHandle.closePort();
    connected.exchange (false);
}

//==============================================================================
void Link::handshake()
{
    portHandle.purgePort();
    sequence = 0;

    device::checkIdentity (transact (device::identifyCommand, {}));

    const auto statusRecord = transact (device::statusCommand, {});
    reportedFirmwareBuild.store (device::firmwareBuildOf (statusRecord));
    device::checkFirmware (statusRecord);

    readControls (true);
    setStatusText (messages::handshakeDone);
}

void Link::pollStatus()
{
    const auto record = transact (device::statusCommand, {});

    const juce::ScopedLock sl (lock);
    statusText = device::describeStatus (record);
}

void Link::readControls (bool raiseConnected)
{
    const auto controlBlock = transact (controlBlocks::readControlsCommand, {});
    const auto expandedBlock = transact (controlBlocks::readExpandedControlsCommand, {});
    auto values = decodeControlBlocks (controlBlock, expandedBlock);

    const juce::ScopedLock sl (lock);
    controlValues = std::move (values);
    snapshotReady = true;

    // Raised inside the hold that publishes the handshake's read, so that no caller
    // can take that read while the link still reads as not connected.
    if (raiseConnected)
        connected.exchange (true);
}

void Link::setStatusText (const juce::String& text)
{
    const juce::ScopedLock sl (lock);
    statusText = text;
}

//==============================================================================
Payload Link::transact (int command, const Payload& payload)
{
    // The number is used up even if the call fails.
    const auto requestSequence = sequence++;

    portHandle.writeAll (buildRequestFrame (command, requestSequence, payload));

    const auto deadline = now() + responseBudgetMs;
    Payload received;
    std::array<std::uint8_t, SerialPort::readChunkSize> chunk;

    if (threadShouldExit())
        throw std::runtime_error (messages::responseTimeout);

    for (;;)
    {
        if (now() >= deadline)
            throw std::runtime_error (messages::responseTimeout);

        const auto count = portHandle.readChunk (chunk.data());
        received.insert (received.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t> (count));

        if (auto response = checkResponse (received, command, requestSequence))
            return std::move (*response);

        if (count == 0)
            juce::Thread::sleep (emptyReadPauseMs);

        if (threadShouldExit())
            throw std::runtime_error (messages::responseTimeout);
    }
}

} // namespace kolt
