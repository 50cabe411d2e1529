// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include "link/KoltTypes.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace kolt
{

/** A pseudo-terminal pair standing in for a serial port in tests.

    The code under test opens the port end by its path, as it would open a USB
    serial device; the test plays the device on the other end through send()
    and receive(). The device end is raw and non-blocking, and every wait on it
    is bounded. The pair disappears with the object.
*/
class PseudoTerminal
{
public:
    PseudoTerminal()
        : deviceEnd (::posix_openpt (O_RDWR | O_NOCTTY | O_CLOEXEC))
    {
        if (deviceEnd < 0 || ::grantpt (deviceEnd) != 0 || ::unlockpt (deviceEnd) != 0)
            fail ("cannot create a pseudo-terminal");

        char name[128] = {};

        if (::ptsname_r (deviceEnd, name, sizeof (name)) != 0)
            fail ("cannot name the pseudo-terminal");

        portPath = name;

        termios settings {};

        if (::tcgetattr (deviceEnd, &settings) != 0)
            fail ("cannot read the device end's settings");

        ::cfmakeraw (&settings);

        if (::tcsetattr (deviceEnd, TCSANOW, &settings) != 0
            || ::fcntl (deviceEnd, F_SETFL, ::fcntl (deviceEnd, F_GETFL) | O_NONBLOCK) != 0)
            fail ("cannot make the device end raw and non-blocking");
    }

    ~PseudoTerminal() { closeDeviceEnd(); }

    /** The path the code under test opens, e.g. /dev/pts/3. */
    const juce::String& getPortPath() const noexcept { return portPath; }

    int getDeviceEnd() const noexcept { return deviceEnd; }

    /** Writes every byte to the port end within timeoutMs; false if it could not. */
    bool send (const Payload& bytes, int timeoutMs = 2000)
    {
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
        std::size_t sent = 0;

        while (sent < bytes.size())
        {
            const auto n = ::write (deviceEnd, bytes.data() + sent, bytes.size() - sent);

            if (n > 0)
            {
                sent += static_cast<std::size_t> (n);
                continue;
            }

            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return false;

            if (! waitFor (POLLOUT, deadline))
                return false;
        }

        return true;
    }

    /** Collects what the port end sent until count bytes are in or timeoutMs has passed. */
    Payload receive (std::size_t count, int timeoutMs = 2000)
    {
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
        Payload received;
        std::uint8_t chunk[4096];

        while (received.size() < count)
        {
            const auto wanted = std::min (sizeof (chunk), count - received.size());
            const auto n = ::read (deviceEnd, chunk, wanted);

            if (n > 0)
            {
                received.insert (received.end(), chunk, chunk + n);
                continue;
            }

            // EIO here means the port end is not open at the moment: nothing to collect.
            if (n == 0 || (errno != EAGAIN && errno != EINTR))
                break;

            if (! waitFor (POLLIN, deadline))
                break;
        }

        return received;
    }

    /** Closes the device end: to the port end the device has gone away. */
    void closeDeviceEnd() noexcept
    {
        if (deviceEnd >= 0)
            ::close (deviceEnd);

        deviceEnd = -1;
    }

private:
    [[noreturn]] void fail (const char* what)
    {
        closeDeviceEnd();
        throw std::runtime_error (what);
    }

    bool waitFor (short events, double deadline)
    {
        const auto left = deadline - juce::Time::getMillisecondCounterHiRes();

        if (left <= 0.0)
            return false;

        pollfd request { deviceEnd, events, 0 };
        const int ready = ::poll (&request, 1, static_cast<int> (left) + 1);
        return ready > 0 || (ready < 0 && errno == EINTR);
    }

    int deviceEnd = -1;
    juce::String portPath;

    JUCE_DECLARE_NON_COPYABLE (PseudoTerminal)
};

} // namespace kolt
