// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "sim/PseudoTerminal.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <stdlib.h>
#include <termios.h>

namespace kolt::sim
{

namespace
{
// Opens the descriptors through which the simulated device reaches its port, either a new
// pseudo-terminal pair or one existing terminal device, and sets the line raw. Both constructors
// throw on the failures they check, with the system's error text; descriptors opened by then are
// closed by their FileDescriptor members. Afterwards the master descriptor is non-blocking, as a
// caller that polls it needs.
[[noreturn]] void fail (const char* what)
{
    throw std::runtime_error (std::string ("Cannot create a pseudo-terminal: ") + what + ": " + std::strerror (errno));
}
} // namespace

PseudoTerminal::PseudoTerminal()
{
    master = FileDescriptor (::posix_openpt (O_RDWR | O_NOCTTY));

    if (! master.isValid())
        fail ("posix_openpt");

    if (::grantpt (master.get()) != 0)
        fail ("grantpt");

    // The terminal side cannot be opened until the master has been unlocked, so this comes before
    // the open below.
    if (::unlockpt (master.get()) != 0)
        fail ("unlockpt");

    char name[128] = {};

    if (::ptsname_r (master.get(), name, sizeof (name)) != 0)
        fail ("ptsname");

    path = name;

    terminalSide = FileDescriptor (::open (name, O_RDWR | O_NOCTTY | O_CLOEXEC));

    if (! terminalSide.isValid())
        fail ("open");

    // No echo, no line editing, no character translation: bytes pass as they are.
    termios settings {};

    if (::tcgetattr (terminalSide.get(), &settings) != 0)
        fail ("tcgetattr");

    ::cfmakeraw (&settings);
    // CLOCAL ignores modem control lines, and CREAD enables receiving.
    settings.c_cflag |= CLOCAL | CREAD;
    // A blocking read on the terminal side returns as soon as one byte is there, with no timer.
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;

    if (::tcsetattr (terminalSide.get(), TCSANOW, &settings) != 0)
        fail ("tcsetattr");

    // The current flags are read first so that adding O_NONBLOCK keeps the others.
    const auto flags = ::fcntl (master.get(), F_GETFL);

    if (flags < 0 || ::fcntl (master.get(), F_SETFL, flags | O_NONBLOCK) != 0)
        fail ("fcntl");

    ::fcntl (master.get(), F_SETFD, FD_CLOEXEC);
}

std::unique_ptr<PseudoTerminal> PseudoTerminal::openExisting (const juce::String& devicePath)
{
    return std::unique_ptr<PseudoTerminal> (new PseudoTerminal (Existing {}, devicePath));
}

PseudoTerminal::PseudoTerminal (Existing, const juce::String& devicePath)
    : path (devicePath)
{
    // O_NONBLOCK also keeps the open itself from waiting for a carrier on a serial device.
    // terminalSide stays empty in this mode.
    master = FileDescriptor (::open (devicePath.toRawUTF8(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));

    if (! master.isValid())
        throw std::runtime_error ("Cannot open " + devicePath.toStdString() + ": " + std::strerror (errno));

    termios settings {};

    if (::tcgetattr (master.get(), &settings) != 0)
        throw std::runtime_error (devicePath.toStdString() + " is not a terminal: " + std::strerror (errno));

    ::cfmakeraw (&settings);
    settings.c_cflag |= CLOCAL | CREAD;

    if (::tcsetattr (master.get(), TCSANOW, &settings) != 0)
        throw std::runtime_error ("Cannot make " + devicePath.toStdString() + " raw: " + std::strerror (errno));
}

void PseudoTerminal::close() noexcept
{
    master.reset();
    terminalSide.reset();
}

} // namespace kolt::sim
