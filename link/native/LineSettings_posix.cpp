// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "LineSettings.h"

#include "../Messages.h"
#include "../SerialPort.h"

#include <cerrno>
#include <stdexcept>

#include <sys/ioctl.h>

namespace kolt::native
{

void LineSettings::makeRaw (termios& settings) noexcept
{
    settings.c_iflag &= ~static_cast<tcflag_t> (IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF
                                                | IXANY | INPCK);
    settings.c_oflag &= ~static_cast<tcflag_t> (OPOST);
    settings.c_lflag &= ~static_cast<tcflag_t> (ECHO | ECHONL | ICANON | ISIG | IEXTEN);

    settings.c_cflag &= ~static_cast<tcflag_t> (CSIZE | PARENB | CSTOPB);
#ifdef CRTSCTS
    settings.c_cflag &= ~static_cast<tcflag_t> (CRTSCTS);
#endif
    settings.c_cflag |= CS8 | CLOCAL | CREAD;

    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
}

void LineSettings::apply (int fd, const std::atomic<bool>& givenUp)
{
    const auto goOn = [&givenUp]
    {
        if (givenUp.load())
            throw std::runtime_error (messages::cannotConfigureRate);
    };

    termios settings {};

    if (::tcgetattr (fd, &settings) != 0)
        throw std::runtime_error (messages::configurationFailed);

    makeRaw (settings);

#ifdef B3000000
    static_assert (SerialPort::baudRate == 3000000, "the speed constant below must match the link's rate");
    constexpr speed_t lineSpeed = B3000000;

    if (::cfsetospeed (&settings, lineSpeed) != 0 || ::cfsetispeed (&settings, lineSpeed) != 0)
        throw std::runtime_error (messages::cannotConfigureRate);

    goOn();

    if (::tcsetattr (fd, TCSANOW, &settings) != 0)
        throw std::runtime_error (messages::cannotConfigureRate);

    // tcsetattr succeeds when any part of the request was applied, so the rate
    // is only trusted once it reads back.
    termios applied {};
    goOn();

    if (::tcgetattr (fd, &applied) != 0 || ::cfgetospeed (&applied) != lineSpeed
        || ::cfgetispeed (&applied) != lineSpeed)
        throw std::runtime_error (messages::cannotConfigureRate);
#else
    throw std::runtime_error (messages::cannotConfigureRate);
#endif

    // A pseudo-terminal has no modem lines and refuses the request; a real port
    // that refuses it would leave DTR or RTS raised.
    int modemLines = TIOCM_DTR | TIOCM_RTS;
    goOn();

    if (::ioctl (fd, TIOCMBIC, &modemLines) != 0 && errno != ENOTTY && errno != EINVAL)
        throw std::runtime_error (messages::cannotConfigureRate);
}

} // namespace kolt::native
