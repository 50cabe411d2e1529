// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include "link/KoltTypes.h"
#include "sim/DeviceModel.h"
#include "sim/DeviceSettings.h"
#include "sim/FileDescriptor.h"
#include "sim/PseudoTerminal.h"
#include "sim/RequestParser.h"

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kolt::sim
{

/** One run of bytes the device took off the line: a request, or bytes it dropped. */
struct ReceivedRequest
{
    int command = 0; // request command byte
    std::uint32_t sequence = 0;
    Payload payload;
    Payload raw;       // every byte of the request as received
    double timeMs = 0; // juce::Time::getMillisecondCounterHiRes() when its last byte arrived
    bool valid = true; // false: a bad request (checksum/header) that was recorded and dropped
};

/** A QUORVAN device living on a pseudo-terminal, served by its own thread.

    Construction opens the terminal and starts serving; a host opens
    getPortPath() as it would open the real device's serial port. The device
    answers identify, status, setControl and both control reads from a
    DeviceModel, and records every request it receives. Settings, and the
    faults among them, can be changed at any time and apply from the next
    request.

    The serving thread waits on the terminal (and on a wake-up pipe) with
    poll, so an answer leaves within a millisecond of the request's last byte
    unless a delay, pieces or wire-rate pacing were asked for. Every wait can
    be cut short, so destruction, hangUp and reappear return promptly.
*/
class SimulatedDevice
{
public:
    /** Opens the terminal and starts serving. Throws std::runtime_error when no
        pseudo-terminal can be had.
    */
    explicit SimulatedDevice (DeviceSettings initial = {});

    /** Serves the existing terminal device at existingTerminal (for example a USB
        gadget's serial port, /dev/ttyGS0) instead of a pseudo-terminal of its own;
        reappear() opens the same path again. Throws std::runtime_error when it
        cannot be opened.
    */
    SimulatedDevice (DeviceSettings initial, const juce::String& existingTerminal);

    /** Stops serving and closes the terminal; a host still holding it sees a hang-up. */
    ~SimulatedDevice();

    /** The terminal's path, e.g. "/dev/pts/7"; a new one after reappear(). */
    juce::String getPortPath() const;

    DeviceSettings getSettings() const;

    /** Replaces the settings from the next request on, and restarts the request
        counts of answerLimit and hangUpAfter.
    */
    void setSettings (const DeviceSettings& newSettings);

    /** Every request and every dropped run of bytes, in arrival order. */
    std::vector<ReceivedRequest> getRequests() const;
    void clearRequests();

    /** Waits (bounded) until at least n requests have been recorded; returns whether they were. */
    bool waitForRequests (std::size_t n, int timeoutMs) const;

    /** The stored value of an id (any id; its distinct default until written). */
    int getControl (int id) const;

    /** Sets a stored value as if the device had changed it (16 bits; 8 for control 32). */
    void setControl (int id, int value);

    /** The 44 controls of the control table as the blocks would report them. */
    ControlMap getControlValues() const;

    /** The port vanishes now: both sides of the terminal are closed, and a host
        still holding it sees a hang-up. Requests in the queue are dropped.
    */
    void hangUp();

    /** A fresh pseudo-terminal with a new path, the stored values unchanged; or,
        for a device serving an existing terminal, that terminal opened again.
        Closes the current one first if the port has not vanished yet.
        Throws std::runtime_error when no terminal can be had.
    */
    void reappear();

    bool isHungUp() const;

    /** Receives one line of text for every request and answer (and every
        unanswered request, dropped run or hang-up), called on the serving
        thread. An empty function turns tracing off. Once this returns, the
        previous sink is no longer called; a sink must not call this itself.
    */
    void setTraceSink (std::function<void (const juce::String&)> sink);

    /** How long hangUp and reappear wait for the serving thread to act. */
    static constexpr int terminalChangeWaitMs = 2000;

    /** Paced answers are written in chunks of at most this many bytes, each when
        its last byte would have left the line.
    */
    static constexpr std::size_t wireChunkBytes = 32;

private:
    struct PendingRequest
    {
        ParsedRequest request;
        double timeMs = 0;
    };

    enum class WaitResult
    {
        deadlinePassed,
        writable,
        woken,
        terminalGone
    };

    void serve();
    bool takeControlRequests();
    bool controlRequestPending() const;
    void requestTerminalChange (std::unique_ptr<PseudoTerminal> replacement);
    void wake() noexcept;

    void serveRequest (const PendingRequest& pending);
    WaitResult waitOnce (double deadlineMs, bool wantWrite);
    bool waitUntil (double deadlineMs);
    bool writeAll (const Payload& bytes);
    bool writePaced (const Payload& bytes, double& lineFreeAtMs);
    void readInput();
    void takeRequestsFromInput (double arrivalMs);
    void dropTerminal (const juce::String& reason);
    void emitTrace (const char* direction, const juce::String& text);

    const juce::String existingTerminalPath; // empty: a pseudo-terminal of its own

    // Shared with callers, under lock
    mutable std::mutex lock;
    mutable std::condition_variable changed;
    DeviceSettings settings;
    int requestsSinceSettings = 0;
    double settingsSetAtMs = 0; // when settings were last set: the counters rise from here
    DeviceModel model;
    std::vector<ReceivedRequest> requests;
    juce::String portPath;
    bool hungUp = false;
    bool stopRequested = false;
    bool hangUpRequested = false;
    std::unique_ptr<PseudoTerminal> incomingTerminal;
    std::uint64_t changesRequested = 0, changesDone = 0;

    // The trace sink has a lock of its own, held while it is called.
    std::mutex traceLock;
    std::function<void (const juce::String&)> traceSink;

    // The serving thread's own
    std::unique_ptr<PseudoTerminal> terminal;
    Payload inputBuffer;
    std::deque<PendingRequest> queue;

    FileDescriptor wakeReader, wakeWriter;
    std::thread servingThread;

    JUCE_DECLARE_NON_COPYABLE (SimulatedDevice)
};

} // namespace kolt::sim
