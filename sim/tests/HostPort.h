// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include "link/Frame.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <termios.h>
#include <vector>
#include <unistd.h>

namespace kolt::sim::test
{

/** The host's end of a simulated device's terminal, opened raw the way a serial
    port would be, with bounded reads for tests.

    It deliberately uses plain POSIX calls rather than the link's SerialPort, so
    that the device is tested on its own.
*/
class HostPort
{
public:
    /** How one request fared, judged with the host's own response checks. */
    struct Exchange
    {
        enum class Outcome
        {
            answered, // a whole answer passed the checks
            rejected, // the checks failed: message says how
            noAnswer, // nothing decided within the time limit
            hungUp    // the port vanished
        };

        Outcome outcome = Outcome::noAnswer;
        Payload payload;      // answered: the answer's payload
        std::string message;  // rejected: the failed check's message
        Payload received;     // every byte that arrived
        double elapsedMs = 0; // from the request's write to the decision
    };

    explicit HostPort (const juce::String& path)
    {
        descriptor = ::open (path.toRawUTF8(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);

        if (descriptor < 0)
            throw std::runtime_error ("cannot open " + path.toStdString() + ": " + std::strerror (errno));

        termios settings {};
        ::tcgetattr (descriptor, &settings);
        ::cfmakeraw (&settings);
        ::tcsetattr (descriptor, TCSANOW, &settings);
    }

    ~HostPort() { close(); }

    int getDescriptor() const noexcept { return descriptor; }

    void close() noexcept
    {
        if (descriptor >= 0)
            ::close (descriptor);

        descriptor = -1;
    }

    /** Writes every byte; throws when the port refuses them. */
    void send (const Payload& bytes)
    {
        std::size_t written = 0;
        const auto deadline = now() + writeBudgetMs;

        while (written < bytes.size() && now() < deadline)
        {
            const auto result = ::write (descriptor, bytes.data() + written, bytes.size() - written);

            if (result > 0)
                written += static_cast<std::size_t> (result);
            else if (result < 0 && errno != EAGAIN && errno != EINTR)
                throw std::runtime_error (std::string ("write failed: ") + std::strerror (errno));
            else
                waitFor (POLLOUT, 10);
        }
    }

    /** Sends one request and reads until the host's checks decide, the port
        vanishes, or timeoutMs passes. An answer that passed is watched for
        settleMs more, so that bytes behind it are caught as the host would.
    */
    Exchange transact (int command, std::uint32_t sequence, const Payload& payload = {}, int timeoutMs = answerWaitMs)
    {
        const auto start = now();
        send (buildRequestFrame (command, sequence, payload));
        return awaitAnswer (command, sequence, start, timeoutMs);
    }

    Exchange awaitAnswer (int command, std::uint32_t sequence, double start, int timeoutMs = answerWaitMs)
    {
        Exchange exchange;
        const auto deadline = start + timeoutMs;

        for (;;)
        {
            if (! readSome (exchange.received, deadline))
            {
                exchange.outcome = lastReadHungUp ? Exchange::Outcome::hungUp : Exchange::Outcome::noAnswer;
                exchange.elapsedMs = now() - start;
                return exchange;
            }

            try
            {
                if (auto answer = checkResponse (exchange.received, command, sequence))
                {
                    exchange.elapsedMs = now() - start;

                    // Anything behind the frame fails the whole answer, as it does for the link.
                    if (readSome (exchange.received, now() + settleMs))
                    {
                        exchange.outcome = Exchange::Outcome::rejected;
                        exchange.message = "bytes behind the frame";
                        checkResponse (exchange.received, command, sequence);
                        return exchange;
                    }

                    exchange.outcome = Exchange::Outcome::answered;
                    exchange.payload = std::move (*answer);
                    return exchange;
                }
            }
            catch (const std::runtime_error& e)
            {
                exchange.outcome = Exchange::Outcome::rejected;
                exchange.message = e.what();
                exchange.elapsedMs = now() - start;
                return exchange;
            }
        }
    }

    /** Reads everything that arrives: the first bytes within timeoutMs (a bound for a
        hang: a device thread on a busy machine may take far longer than quietMs to
        start its answer), then more until nothing has come for quietMs.
    */
    Payload readUntilQuiet (int quietMs, int timeoutMs = 2000)
    {
        Payload received;
        const auto deadline = now() + timeoutMs;

        if (! readSome (received, deadline))
            return received;

        while (readSome (received, std::min (deadline, now() + quietMs)))
        {
        }

        return received;
    }

    /** One read's worth of bytes and when it arrived. */
    struct Arrival
    {
        double timeMs = 0;
        Payload bytes;
    };

    /** Reads until total bytes have arrived (or timeoutMs passes), read by read. */
    std::vector<Arrival> readArrivals (std::size_t total, int timeoutMs = answerWaitMs)
    {
        std::vector<Arrival> arrivals;
        std::size_t count = 0;
        const auto deadline = now() + timeoutMs;

        for (Payload bytes; count < total && readSome (bytes, deadline); bytes.clear())
        {
            count += bytes.size();
            arrivals.push_back ({ now(), bytes });
        }

        return arrivals;
    }

    /** Waits for the port to vanish: a hang-up or a failing read. */
    bool waitForHangUp (int timeoutMs)
    {
        Payload ignored;
        const auto deadline = now() + timeoutMs;

        while (readSome (ignored, deadline))
        {
        }

        return lastReadHungUp;
    }

    static double now() { return juce::Time::getMillisecondCounterHiRes(); }

    /** Generous: only a device that never answers uses it up, even on a loaded machine. */
    static constexpr int answerWaitMs = 3000;

    static constexpr int writeBudgetMs = 1000;
    static constexpr int settleMs = 30;

private:
    /** Appends what arrives before the deadline; false when nothing did or the port vanished. */
    bool readSome (Payload& into, double deadlineMs)
    {
        lastReadHungUp = false;

        for (;;)
        {
            const auto remaining = deadlineMs - now();

            if (remaining <= 0)
                return false;

            const auto events = waitFor (POLLIN, static_cast<int> (remaining) + 1);

            if ((events & POLLIN) != 0)
            {
                std::uint8_t buffer[2048];
                const auto count = ::read (descriptor, buffer, sizeof (buffer));

                if (count > 0)
                {
                    into.insert (into.end(), buffer, buffer + count);
                    return true;
                }

                if (count < 0 && (errno == EAGAIN || errno == EINTR))
                    continue;

                lastReadHungUp = true;
                return false;
            }

            if ((events & (POLLHUP | POLLERR | POLLNVAL)) != 0)
            {
                lastReadHungUp = true;
                return false;
            }
        }
    }

    short waitFor (short wanted, int timeoutMs)
    {
        pollfd entry { descriptor, wanted, 0 };
        return ::poll (&entry, 1, timeoutMs) > 0 ? entry.revents : 0;
    }

    int descriptor = -1;
    bool lastReadHungUp = false;

    JUCE_DECLARE_NON_COPYABLE (HostPort)
};

} // namespace kolt::sim::test
