// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include "KoltTypes.h"
#include "SerialPort.h"
#include "WriteTicket.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>

namespace kolt
{

/**
    The device link: one object through which a program reaches a QUORVAN device
    on a serial port.

    A link owns a background worker thread, started by the constructor, which
    alone opens the port and talks to the device. Callers never wait for the
    device: every operation below takes the link's lock for a moment, leaves a
    request or copies a published result, and returns. None of them throws.

    The usual order of use:
    @code
    kolt::Link link;
    link.connect ("COM14");                 // or "/dev/ttyACM0", "ttyACM0"

    std::map<int, int> controls;
    while (! link.takeSnapshot (controls))  // the read made by the handshake
        juce::Thread::sleep (20);

    link.setControl (3, 1234);              // sent on the worker's next pass
    while (link.hasQueuedWrites())          // until the worker has taken it (within about 50 ms)
        juce::Thread::sleep (10);

    link.requestRefresh();                  // a fresh snapshot follows, showing the write

    auto ticket = link.writeNow (3, 4321);  // the worker wakes and sends it at once
    ticket.waitUntilSettled (2000);         // answered, or why not: ticket.getOutcome()

    DBG (link.getStatusText());             // "Connected / LINE-IN ON / losses 0 / errors 0"
    link.disconnect();
    @endcode

    When connecting, the worker opens the port exclusively, checks the device's
    identity and firmware and reads all 44 controls. While connected it sends
    queued writes and polls the device status every 50 ms, keeping the status
    text up to date. Any failure closes the port, clears the connected flag and
    leaves the failure's message as the status text; the link then waits for
    the next connect and never retries by itself.

    Destroying the link stops the worker (waiting at most 4000 ms; every step
    of the worker is bounded well below that) and closes the port.

    @see ControlMap, controlTable
*/
class Link : public juce::Thread
{
public:
    /** Creates the link and starts its worker, which stays idle until connect(). */
    Link();

    /** Stops the worker and closes the port if it is still open. */
    ~Link() override;

    //==============================================================================
    /** Asks the worker to open the named port and connect.

        The name is trimmed of surrounding whitespace. Ignored, without any sign,
        while a connection is requested or the link is still up, whatever port it
        names; accepted again once the link is idle, after a failure too.
    */
    void connect (juce::String port);

    /** Drops the connection request. The worker closes the port on its next pass;
        until then isConnected() may still return true. Queued writes are discarded;
        a read already published stays takeable.
    */
    void disconnect();

    /** Queues a write of a control, replacing any value still queued for the same id.

        Only while the link is connected; otherwise the write is dropped. Neither id
        nor value is range-tested. The worker sends queued writes in ascending id
        order at the start of its next pass, within about 50 ms.
    */
    void setControl (int id, int value);

    /** Queues a write of a control as setControl() does, and wakes the worker so that
        it is sent at once rather than at the next pass.

        The same rules hold as for setControl(): a value still queued for the same id
        is replaced (its ticket settles as WriteTicket::replaced, as it does when a
        later setControl() for that id comes first), and a write on a link that is not
        connected is dropped (its ticket is settled already, as notWritten). Writes
        queued before the worker wakes, by either operation, go out together in one
        pass in ascending id order.

        The ticket tells when the device has answered the write, or that the link failed
        first: WriteTicket::perhapsWritten for the write in flight at that moment,
        notWritten for those never sent. Writes discarded by requestRefresh() or
        disconnect() settle as notWritten. A caller may ignore the ticket: the link lets go
        of its own reference as soon as the outcome is known.

        Takes the lock for a moment; never waits for the device.
    */
    WriteTicket writeNow (int id, int value);

    /** True while writes queued by setControl() or writeNow() wait for the worker to take them.

        The worker takes all queued writes at the start of a pass (within about 50 ms
        while connected) and sends them before it reads any refresh asked for later.
        So once this returns false, a following requestRefresh() can no longer discard
        them, and the snapshot it brings comes after they were sent (unless the link
        failed meanwhile, which shows as isConnected() false). Writes discarded by
        requestRefresh(), disconnect() or a failure also leave nothing queued.
        Takes the lock for a moment; never waits for the device.
    */
    bool hasQueuedWrites() const;

    /** Asks for all controls to be read again on the worker's next connected pass.
        Discards writes still queued (not those the worker has already taken): wait for
        hasQueuedWrites() to return false first to see your writes in the fresh read.
    */
    void requestRefresh();

    /** Asks the worker to send a device command once, with an empty payload, on its
        next connected pass (before queued writes). The answer is not read. A command
        taken by a pass of a link that is not up is dropped; 0 cancels.
    */
    void sendCommand (int command);

    /** If a read of all controls has been published and not yet handed out, replaces
        the content of out with it and returns true; otherwise returns false and
        leaves out untouched. Each read is handed out once.

        A snapshot of the read made while connecting is never seen with
        isConnected() false, unless the link failed or was disconnected since.
    */
    bool takeSnapshot (ControlMap& out);

    /** A text for people: "Disconnected", "Connecting...", the handshake's
        "Connected / Line-In 48 kHz / USB control" until the first status poll has
        been answered (a moment; up to a second for a slow device), then the device
        status line ("Connected / LINE-IN ON / losses 0 / errors 0") while connected,
        or the message of the last failure.
    */
    juce::String getStatusText() const;

    /** True while the link is up. Reads an atomic flag; takes no lock. */
    bool isConnected() const noexcept;

    /** The firmware build the device reported in the latest handshake, whether or not
        the link accepts it; -1 before a device has reported one in this connection.
        Tells a person which build a refused device runs. Takes no lock.
    */
    int getReportedFirmwareBuild() const noexcept;

    //==============================================================================
    /** The name of the worker thread. */
    static constexpr const char* threadName = "QUORVAN Kolt USB";

    /** How long the worker waits between passes: connected, and idle. */
    static constexpr int connectedPassWaitMs = 50;
    static constexpr int idlePassWaitMs = 250;

    /** How long a transaction waits for its answer after the request was written. */
    static constexpr int responseBudgetMs = 1000;

    /** The pause after a read that returned nothing. */
    static constexpr int emptyReadPauseMs = 2;

    /** How long the destructor waits for the worker to return. */
    static constexpr int stopTimeoutMs = 4000;

private:
    //==============================================================================
    /** The tickets of queued writes that came from writeNow(), by control id. */
    using TicketMap = std::map<int, WriteTicket::StatePtr>;

    /** What one pass of the worker takes from the callers, in one hold of the lock.
        Tickets the pass has not settled by its end, however it ends, were never sent.
    */
    struct PassRequests
    {
        PassRequests() = default;
        ~PassRequests();

        bool wanted = false;
        int command = 0;
        juce::String port;
        bool refresh = false;
        ControlMap writes;
        TicketMap tickets;
        std::optional<int> writeInFlight; // the id whose write has been sent and not yet answered

        JUCE_DECLARE_NON_COPYABLE (PassRequests)
    };

    /** Settles every ticket of the map with the outcome and empties it. */
    static void settleAll (TicketMap& tickets, WriteTicket::Outcome outcome);

    void run() override;

    /** Qualifies a freshly opened port: identity, firmware, all controls; then connected. */
    void handshake();

    /** One status transaction, turned into the status text. */
    void pollStatus();

    /** Reads both control blocks and publishes all 44 controls as the next snapshot.
        With raiseConnected, the connected flag goes up in the same hold of the lock.
    */
    void readControls (bool raiseConnected);

    void setStatusText (const juce::String& text);

    /** Sends one request and returns the payload of the response that answers it.
        Throws std::runtime_error with the port's, the frame's or the time-out's message.
    */
    Payload transact (int command, const Payload& payload);

    //==============================================================================
    SerialPort portHandle;      // the worker's alone while the thread runs
    std::uint32_t sequence = 0; // the worker's alone: the next request's sequence value

    juce::CriticalSection lock; // guards the fields below, up to connected
    juce::String portName;
    juce::String statusText;
    bool connectRequested = false;
    bool refreshRequested = false;
    int pendingCommand = 0;
    ControlMap pendingWrites;
    TicketMap pendingTickets; // for those of pendingWrites that writeNow() queued
    ControlMap controlValues;
    bool snapshotReady = false;

    std::atomic<bool> connected { false };
    std::atomic<int> reportedFirmwareBuild { -1 }; // written by the worker alone

    JUCE_DECLARE_NON_COPYABLE (Link)
};

} // namespace kolt
