// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "sim/SimulatedDevice.h"

#include "sim/AnswerPlan.h"
#include "sim/FrameTrace.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace kolt::sim
{

namespace
{
// Plays the device behind a port: a serving thread reads request frames, queues them and answers
// them in order of arrival, while other threads change settings or read results under lock. Bytes
// go from readInput through parseRequest to the queue, then through planAnswer to the paced or
// plain writer. The serving thread sleeps in waitOnce, which also takes input, so requests keep
// arriving while an answer is delayed. Terminal swaps and shutdown are requested by setting state
// under lock and then writing to the wake-up pipe; takeControlRequests carries them out between
// requests.
double nowMs() noexcept
{
    return juce::Time::getMillisecondCounterHiRes();
}

/** poll with a timeout finer than a millisecond where the system offers it;
    a negative timeout waits until something happens.
*/
int pollFor (pollfd* descriptors, nfds_t count, double timeoutMs)
{
#if defined(__linux__)
    if (timeoutMs < 0)
        return ::ppoll (descriptors, count, nullptr, nullptr);

    // Rounding up keeps the wait from ending before the deadline. 1500.5 ms becomes 1500500
    // microseconds, split into 1 s and 500500000 ns.
    const auto micros = static_cast<long long> (std::ceil (timeoutMs * 1000.0));
    const timespec timeout { static_cast<time_t> (micros / 1000000), static_cast<long> ((micros % 1000000) * 1000) };
    return ::ppoll (descriptors, count, &timeout, nullptr);
#else
    // Whole milliseconds are the finest step here, so 0.3 ms waits for 1 ms instead of spinning
    // with 0.
    return ::poll (descriptors, count, timeoutMs < 0 ? -1 : static_cast<int> (std::ceil (timeoutMs)));
#endif
}

void makeNonBlocking (int descriptor)
{
    const auto flags = ::fcntl (descriptor, F_GETFL);
    ::fcntl (descriptor, F_SETFL, flags | O_NONBLOCK);
    ::fcntl (descriptor, F_SETFD, FD_CLOEXEC);
}

constexpr std::size_t readChunkBytes = 4096;

[[maybe_unused]] constexpr unsigned long timerSlackNs = 1000;
} // namespace

SimulatedDevice::SimulatedDevice (DeviceSettings initial)
    : SimulatedDevice (std::move (initial), {})
{
}

SimulatedDevice::SimulatedDevice (DeviceSettings initial, const juce::String& existingTerminal)
    : existingTerminalPath (existingTerminal)
    , settings (std::move (initial))
    , settingsSetAtMs (juce::Time::getMillisecondCounterHiRes())
{
    terminal = existingTerminalPath.isEmpty() ? std::make_unique<PseudoTerminal>()
                                              : PseudoTerminal::openExisting (existingTerminalPath);
    portPath = terminal->getPath();

    int pipeEnds[2] = { -1, -1 };

    if (::pipe (pipeEnds) != 0)
        throw std::runtime_error (std::string ("Cannot create the wake-up pipe: ") + std::strerror (errno));

    wakeReader = FileDescriptor (pipeEnds[0]);
    wakeWriter = FileDescriptor (pipeEnds[1]);
    // A non-blocking read end lets the drain loop in waitOnce stop when the pipe is empty; a
    // non-blocking write end keeps wake() from stalling when it is full.
    makeNonBlocking (wakeReader.get());
    makeNonBlocking (wakeWriter.get());

    // Started last, because serve() uses the terminal and the pipe at once.
    servingThread = std::thread ([this] { serve(); });
}

SimulatedDevice::~SimulatedDevice()
{
    {
        // The flag is set before the wake-up byte is written. The other way round, the thread
        // could drain the byte, find no request and go back to sleep, and join() would not return.
        const std::lock_guard<std::mutex> hold (lock);
        stopRequested = true;
    }

    wake();
    servingThread.join();
}

juce::String SimulatedDevice::getPortPath() const
{
    const std::lock_guard<std::mutex> hold (lock);
    return portPath;
}

DeviceSettings SimulatedDevice::getSettings() const
{
    const std::lock_guard<std::mutex> hold (lock);
    return settings;
}

void SimulatedDevice::setSettings (const DeviceSettings& newSettings)
{
    const std::lock_guard<std::mutex> hold (lock);
    settings = newSettings;
    // The request count and the counters' clock restart together with the settings, under one
    // lock, so an answer is planned with either the old set or the new one.
    requestsSinceSettings = 0;
    settingsSetAtMs = juce::Time::getMillisecondCounterHiRes();
}

std::vector<ReceivedRequest> SimulatedDevice::getRequests() const
{
    const std::lock_guard<std::mutex> hold (lock);
    return requests;
}

void SimulatedDevice::clearRequests()
{
    const std::lock_guard<std::mutex> hold (lock);
    requests.clear();
}

bool SimulatedDevice::waitForRequests (std::size_t n, int timeoutMs) const
{
    std::unique_lock<std::mutex> hold (lock);
    // A negative timeout is taken as 0, which just tests the present state. The count is that of
    // the recorded list, dropped byte runs included, and clearRequests sets it back.
    return changed.wait_for (hold, std::chrono::milliseconds (std::max (0, timeoutMs)),
                             [&] { return requests.size() >= n; });
}

int SimulatedDevice::getControl (int id) const
{
    const std::lock_guard<std::mutex> hold (lock);
    return model.getControl (id);
}

void SimulatedDevice::setControl (int id, int value)
{
    const std::lock_guard<std::mutex> hold (lock);
    model.setControl (id, value);
}

ControlMap SimulatedDevice::getControlValues() const
{
    const std::lock_guard<std::mutex> hold (lock);
    return model.getControlValues();
}

void SimulatedDevice::hangUp()
{
    // With no replacement the device stays without a terminal until reappear() supplies one.
    requestTerminalChange (nullptr);
}

void SimulatedDevice::reappear()
{
    if (existingTerminalPath.isNotEmpty())
    {
        // The replacement is opened on the caller's thread before the change is requested, so if
        // opening throws, the caller gets the exception and the current terminal stays in place.
        requestTerminalChange (PseudoTerminal::openExisting (existingTerminalPath));
        return;
    }

    auto fresh = std::make_unique<PseudoTerminal>();

    // A number the old terminal freed may come back at once; a second terminal,
    // opened while the first is held, cannot have it.
    if (fresh->getPath() == getPortPath())
        fresh = std::make_unique<PseudoTerminal>();

    requestTerminalChange (std::move (fresh));
}

bool SimulatedDevice::isHungUp() const
{
    const std::lock_guard<std::mutex> hold (lock);
    return hungUp;
}

void SimulatedDevice::setTraceSink (std::function<void (const juce::String&)> sink)
{
    // emitTrace holds this lock while it runs the sink, so this call waits for a trace in
    // progress, and a sink must not call setTraceSink itself.
    const std::lock_guard<std::mutex> hold (traceLock);
    traceSink = std::move (sink);
}

//==============================================================================
void SimulatedDevice::requestTerminalChange (std::unique_ptr<PseudoTerminal> replacement)
{
    std::unique_lock<std::mutex> hold (lock);
    hangUpRequested = true;
    incomingTerminal = std::move (replacement);
    // The ticket identifies this change. If two callers get tickets 1 and 2 before the serving
    // thread looks, it handles both in one pass, sets changesDone to 2 and releases both; the
    // later caller's replacement is the one used.
    const auto ticket = ++changesRequested;
    hold.unlock();

    wake();

    hold.lock();
    // The wait is bounded, and its outcome is not reported: after a timeout the change is still
    // pending and the serving thread applies it when it gets there.
    changed.wait_for (hold, std::chrono::milliseconds (terminalChangeWaitMs), [&] { return changesDone >= ticket; });
}

void SimulatedDevice::wake() noexcept
{
    const std::uint8_t signal = 1;

    // A full pipe already holds a wake-up, so a failed write loses nothing.
    [[maybe_unused]] const auto written = ::write (wakeWriter.get(), &signal, 1);
}

bool SimulatedDevice::controlRequestPending() const
{
    // Looks without consuming anything. The waits use it to abandon an answer, and the request is
    // then carried out by takeControlRequests at the top of the serving loop.
    const std::lock_guard<std::mutex> hold (lock);
    return stopRequested || changesDone != changesRequested;
}

bool SimulatedDevice::takeControlRequests()
{
    std::unique_lock<std::mutex> hold (lock);

    if (stopRequested)
        return false;

    if (changesDone == changesRequested)
        return true;

    // If the terminal is already gone, dropTerminal has emptied the buffer and the queue.
    // Otherwise both go with it, so a half-received frame or an old request cannot carry over to
    // the next terminal.
    if (hangUpRequested && terminal != nullptr)
    {
        terminal.reset();
        inputBuffer.clear();
        queue.clear();
        hungUp = true;
    }

    hangUpRequested = false;

    if (incomingTerminal != nullptr)
    {
        terminal = std::move (incomingTerminal);
        // The path changes only when a new terminal is in place, so after a hang-up getPortPath()
        // still gives the last one.
        portPath = terminal->getPath();
        hungUp = false;
        // The request limits start afresh, but settingsSetAtMs is left alone, so raised loss and
        // error counters keep climbing across a reappearance.
        requestsSinceSettings = 0;
    }

    // Set after the swap and under the lock, so a caller whose ticket is reached finds the new
    // state complete.
    changesDone = changesRequested;
    hold.unlock();
    changed.notify_all();
    return true;
}

void SimulatedDevice::serve()
{
#if defined(__linux__)
    // Paced answers sleep for fractions of a millisecond; the default slack would stretch them.
    ::prctl (PR_SET_TIMERSLACK, timerSlackNs);
#endif

    while (takeControlRequests())
    {
        if (queue.empty())
        {
            waitOnce (-1.0, false);
            continue;
        }

        // Taken out of the queue before serving, because a wait inside serveRequest can append to
        // the queue or, if the terminal is lost, clear it.
        auto next = std::move (queue.front());
        queue.pop_front();
        serveRequest (next);
    }
}

void SimulatedDevice::serveRequest (const PendingRequest& pending)
{
    AnswerPlan plan;

    {
        const std::lock_guard<std::mutex> hold (lock);
        // Counters are raised for the time of arrival, not of answering: with raiseCountersMs at
        // 100, a request arriving 250 ms after the settings adds 2. If the settings changed after
        // it arrived, the difference is negative and nothing is added.
        const auto current = withRaisedCounters (settings, pending.timeMs - settingsSetAtMs);
        // The plan gets the count of earlier requests, 0 for the first. Requests that end up
        // unanswered are counted too.
        plan = planAnswer (model, current, pending.request, requestsSinceSettings++);
    }

    const auto requestText = juce::String (trace::commandName (pending.request.command)) + " seq "
                             + juce::String (static_cast<juce::uint32> (pending.request.sequence));

    switch (plan.action)
    {
        case AnswerPlan::Action::hangUp:
            dropTerminal ("hung up on " + requestText);
            return;

        case AnswerPlan::Action::noAnswer:
            emitTrace (trace::deviceToHost, "(no answer to " + requestText + ")");
            return;

        case AnswerPlan::Action::answer:
            break;
    }

    // The delay runs from the request's arrival, so time spent queueing behind another answer
    // counts towards it. A false result abandons the answer.
    if (! waitUntil (pending.timeMs + plan.delayMs))
        return;

    auto lineFreeAtMs = nowMs();

    for (std::size_t i = 0; i < plan.pieces.size(); ++i)
    {
        // The gap is measured from the end of writing the previous piece; the first piece has
        // none.
        if (i > 0 && plan.pieceGapMs > 0 && ! waitUntil (nowMs() + plan.pieceGapMs))
            return;

        if (! (plan.wireRate ? writePaced (plan.pieces[i], lineFreeAtMs) : writeAll (plan.pieces[i])))
            return;
    }

    // Reached only when every piece was written, so an answer cut short leaves no frame line in
    // the trace.
    emitTrace (trace::deviceToHost, trace::describeFrame (plan.joined()));
}

//==============================================================================
SimulatedDevice::WaitResult SimulatedDevice::waitOnce (double deadlineMs, bool wantWrite)
{
    double timeoutMs = -1.0;

    if (deadlineMs >= 0)
    {
        timeoutMs = deadlineMs - nowMs();

        // A deadline already past returns at once, without polling or reading input.
        if (timeoutMs <= 0 && ! wantWrite)
            return WaitResult::deadlinePassed;

        timeoutMs = std::max (0.0, timeoutMs);
    }

    const auto master = terminal != nullptr ? terminal->getMasterDescriptor() : -1;

    pollfd descriptors[2] = { { wakeReader.get(), POLLIN, 0 },
                              { master, static_cast<short> (POLLIN | (wantWrite ? POLLOUT : 0)), 0 } };

    // With no terminal only the wake-up pipe is polled, so the device can still be told to
    // reappear or stop.
    const auto ready = pollFor (descriptors, master >= 0 ? 2 : 1, timeoutMs);

    // An interrupted poll counts as a wake-up: callers check their condition again and wait on.
    if (ready < 0 && errno == EINTR)
        return WaitResult::woken;

    // Without its terminal the device only waits for the wake-up pipe, so a failing poll cannot repeat.
    if (ready < 0)
    {
        if (terminal != nullptr)
            dropTerminal ("poll failed");

        return WaitResult::terminalGone;
    }

    if (ready == 0)
        return WaitResult::deadlinePassed;

    // The pipe is looked at before the terminal. Terminal events are not lost by returning here,
    // since the next poll reports them again. Draining the pipe fully merges several wake-ups into
    // one.
    if ((descriptors[0].revents & POLLIN) != 0)
    {
        std::uint8_t drained[64];

        while (::read (wakeReader.get(), drained, sizeof (drained)) > 0)
        {
        }

        return WaitResult::woken;
    }

    if (master < 0)
        return WaitResult::terminalGone;

    // Input is read before the error flags are judged, so bytes that arrived just ahead of a
    // hang-up are still parsed and recorded.
    if ((descriptors[1].revents & POLLIN) != 0)
        readInput();

    // readInput drops the terminal itself on end of file or a read error.
    if (terminal == nullptr)
        return WaitResult::terminalGone;

    if ((descriptors[1].revents & (POLLERR | POLLNVAL)) != 0
        || ((descriptors[1].revents & POLLHUP) != 0 && (descriptors[1].revents & POLLIN) == 0))
    {
        dropTerminal ("terminal failed");
        return WaitResult::terminalGone;
    }

    if ((descriptors[1].revents & POLLOUT) != 0)
        return WaitResult::writable;

    return deadlineMs >= 0 && nowMs() >= deadlineMs ? WaitResult::deadlinePassed : WaitResult::woken;
}

bool SimulatedDevice::waitUntil (double deadlineMs)
{
    for (;;)
    {
        switch (waitOnce (deadlineMs, false))
        {
            case WaitResult::deadlinePassed:
                return true;

            case WaitResult::terminalGone:
                return false;

            case WaitResult::woken:
            case WaitResult::writable:
                // Arriving input also ends a single wait, and then the loop resumes with the same
                // deadline. A pending stop or terminal change gives up instead.
                if (controlRequestPending())
                    return false;

                break;
        }
    }
}

bool SimulatedDevice::writeAll (const Payload& bytes)
{
    std::size_t written = 0;

    while (written < bytes.size())
    {
        if (terminal == nullptr)
            return false;

        // The terminal may take only part of the data: if 64 of 110 bytes go, the next round
        // offers the remaining 46.
        const auto result = ::write (terminal->getMasterDescriptor(), bytes.data() + written, bytes.size() - written);

        if (result > 0)
        {
            written += static_cast<std::size_t> (result);
            continue;
        }

        // A full buffer or an interrupted call is temporary and falls through to the wait; other
        // errors mean that the terminal is lost.
        if (result < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        {
            dropTerminal ("terminal write failed");
            return false;
        }

        // The terminal's buffer is full: wait for room, still taking requests in.
        const auto waited = waitOnce (-1.0, true);

        // A wake-up caused by incoming requests just retries the write.
        if (waited == WaitResult::terminalGone || (waited == WaitResult::woken && controlRequestPending()))
            return false;
    }

    return true;
}

bool SimulatedDevice::writePaced (const Payload& bytes, double& lineFreeAtMs)
{
    // The caller keeps this time across pieces. After a gap the line has been idle, so pacing
    // restarts from now instead of catching up in a burst. Within the loop the chunk times add up
    // from one base, so one late wake-up does not push back the chunks after it.
    lineFreeAtMs = std::max (lineFreeAtMs, nowMs());

    for (std::size_t offset = 0; offset < bytes.size(); offset += wireChunkBytes)
    {
        const auto count = std::min (wireChunkBytes, bytes.size() - offset);

        // A chunk is handed over when its last byte would have left the line, never earlier.
        lineFreeAtMs += wireTimeMs (count);

        if (! waitUntil (lineFreeAtMs))
            return false;

        const Payload chunk (bytes.begin() + static_cast<std::ptrdiff_t> (offset),
                             bytes.begin() + static_cast<std::ptrdiff_t> (offset + count));

        if (! writeAll (chunk))
            return false;
    }

    return true;
}

void SimulatedDevice::readInput()
{
    std::uint8_t chunk[readChunkBytes];

    // Reads until the terminal has nothing left, so frames split over several reads are joined in
    // inputBuffer before parsing.
    for (;;)
    {
        const auto count = ::read (terminal->getMasterDescriptor(), chunk, sizeof (chunk));

        if (count > 0)
        {
            inputBuffer.insert (inputBuffer.end(), chunk, chunk + count);
            continue;
        }

        if (count < 0 && errno == EINTR)
            continue;

        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;

        // End of file or an error: nobody can reach this terminal any more.
        takeRequestsFromInput (nowMs());
        // This clears the queue, so requests completed by the last bytes are recorded and traced
        // but not answered.
        dropTerminal ("terminal read failed");
        return;
    }

    takeRequestsFromInput (nowMs());
}

void SimulatedDevice::takeRequestsFromInput (double arrivalMs)
{
    std::size_t start = 0;

    while (start < inputBuffer.size())
    {
        auto result = parseRequest (inputBuffer.data() + start, inputBuffer.size() - start);

        // The unfinished tail stays in the buffer and is judged again from its start when more
        // bytes arrive.
        if (result.kind == ParseResult::Kind::incomplete)
            break;

        // A bad or complete result consumes at least one byte, so the loop ends.
        start += result.consumed;

        ReceivedRequest received;
        received.command = result.request.command;
        received.sequence = result.request.sequence;
        // Copied, not moved, because the queue takes over the parsed request below.
        received.payload = result.request.payload;
        received.raw = result.request.raw;
        received.timeMs = arrivalMs;
        received.valid = result.kind == ParseResult::Kind::request;

        if (received.valid)
        {
            emitTrace (trace::hostToDevice, trace::describeFrame (received.raw));
            queue.push_back ({ std::move (result.request), arrivalMs });
        }
        else
        {
            emitTrace (trace::hostToDevice, "dropped (" + juce::String (describeFault (result.fault)) + ") "
                                                + trace::describeFrame (received.raw));
        }

        {
            // The lock covers just the append, so the trace sink above runs without it and may
            // call the getters.
            const std::lock_guard<std::mutex> hold (lock);
            requests.push_back (std::move (received));
        }

        changed.notify_all();
    }

    inputBuffer.erase (inputBuffer.begin(), inputBuffer.begin() + static_cast<std::ptrdiff_t> (start));
}

void SimulatedDevice::dropTerminal (const juce::String& reason)
{
    {
        // Other threads read hungUp, so it changes under the lock. The buffer and the queue belong
        // to the serving thread and need none, and the trace is sent after the lock is released.
        const std::lock_guard<std::mutex> hold (lock);
        terminal.reset();
        hungUp = true;
    }

    inputBuffer.clear();
    queue.clear();
    emitTrace ("dev", "port vanished (" + reason + ")");
}

void SimulatedDevice::emitTrace (const char* direction, const juce::String& text)
{
    // Held across the call, so that once setTraceSink returns the old sink is never called again.
    const std::lock_guard<std::mutex> hold (traceLock);

    // With no sink set, the timestamped line is not built.
    if (traceSink)
        traceSink (trace::line (direction, text));
}

} // namespace kolt::sim
