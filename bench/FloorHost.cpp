// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "bench/FloorHost.h"

#include "link/Frame.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace kolt::bench
{

namespace
{
// Opens a serial port in raw mode and runs one request and answer at a time over it. An exchange
// numbers its frame, has writeFrame send it, then gathers bytes in the member received until
// checkResponse returns the answer's payload. Both directions work on a non-blocking descriptor
// and wait in poll, each against its own deadline, so a silent device ends in an exception and not
// in a hang.
double nowMs() noexcept
{
    return juce::Time::getMillisecondCounterHiRes();
}

std::runtime_error systemError (const std::string& what)
{
    return std::runtime_error (what + ": " + std::strerror (errno));
}

constexpr std::size_t readChunkBytes = 1100;
} // namespace

FloorHost::FloorHost (const juce::String& portPath)
    : port (::open (portPath.toRawUTF8(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK))
{
    if (! port.isValid())
        throw systemError ("Cannot open " + portPath.toStdString());

    termios line {};

    if (::tcgetattr (port.get(), &line) != 0)
        throw systemError ("tcgetattr");

    ::cfmakeraw (&line);
    // CLOCAL ignores the modem control lines and CREAD turns the receiver on.
    line.c_cflag |= CLOCAL | CREAD;
    // With both at 0 a read returns at once with whatever is there; the waiting is left to poll.
    line.c_cc[VMIN] = 0;
    line.c_cc[VTIME] = 0;
    ::cfsetspeed (&line, B3000000);

    if (::tcsetattr (port.get(), TCSANOW, &line) != 0)
        throw systemError ("tcsetattr");

    ::tcflush (port.get(), TCIOFLUSH);
}

Payload FloorHost::exchange (int command, const Payload& payload)
{
    const auto requestSequence = sequence++;
    writeFrame (buildRequestFrame (command, requestSequence, payload));

    const auto deadline = nowMs() + answerWaitMs;
    std::array<std::uint8_t, readChunkBytes> chunk;
    // Drops what the previous exchange gathered, since checkResponse is given the whole buffer
    // each time round.
    received.clear();

    for (;;)
    {
        const auto leftMs = deadline - nowMs();

        if (leftMs <= 0)
            throw std::runtime_error ("No answer to command " + std::to_string (command) + " within "
                                      + std::to_string (answerWaitMs) + " ms");

        pollfd readable { port.get(), POLLIN, 0 };
        // Rounds up, because 0.4 ms cut down to 0 would make poll return at once and the loop spin
        // until the deadline.
        const auto ready = ::poll (&readable, 1, static_cast<int> (std::ceil (leftMs)));

        if (ready < 0 && errno != EINTR)
            throw systemError ("poll");

        // A timeout or an interrupted poll goes back to the deadline check above, which decides
        // whether to give up.
        if (ready <= 0)
            continue;

        const auto count = ::read (port.get(), chunk.data(), chunk.size());

        if (count < 0 && errno != EINTR && errno != EAGAIN)
            throw systemError ("read");

        if (count == 0 && (readable.revents & POLLHUP) != 0)
            throw std::runtime_error ("The port hung up");

        if (count > 0)
            received.insert (received.end(), chunk.begin(), chunk.begin() + count);

        // Throws for a rejected answer, just as the link's transaction does.
        if (auto answer = checkResponse (received, command, requestSequence))
            return std::move (*answer);
    }
}

double FloorHost::timeExchange (int command, const Payload& payload)
{
    const auto start = nowMs();
    exchange (command, payload);
    return nowMs() - start;
}

void FloorHost::writeFrame (const Payload& frame)
{
    const auto deadline = nowMs() + writeWaitMs;
    std::size_t written = 0;

    while (written < frame.size())
    {
        const auto count = ::write (port.get(), frame.data() + written, frame.size() - written);

        // write may take just a part of the frame, so the next call goes on from written.
        if (count > 0)
        {
            written += static_cast<std::size_t> (count);
            continue;
        }

        if (count < 0 && errno != EINTR && errno != EAGAIN)
            throw systemError ("write");

        const auto leftMs = deadline - nowMs();

        if (leftMs <= 0)
            throw std::runtime_error ("The request could not be written within " + std::to_string (writeWaitMs)
                                      + " ms");

        pollfd writable { port.get(), POLLOUT, 0 };
        ::poll (&writable, 1, static_cast<int> (std::ceil (leftMs)));
    }
}

} // namespace kolt::bench
