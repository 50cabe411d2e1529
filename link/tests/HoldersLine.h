// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include <string>

#include <sys/ioctl.h>
#include <termios.h>

namespace kolt::test
{

/** Sets the line as a holder left it: 9600 baud, canonical input with echo. Through
    any descriptor of the terminal: on Linux the device end of a pseudo-terminal reads
    and sets its terminal side's settings too.
*/
inline bool setHoldersLine (int fd)
{
    termios line {};

    if (::tcgetattr (fd, &line) != 0)
        return false;

    line.c_lflag |= ICANON | ECHO;
    ::cfsetspeed (&line, B9600);
    return ::tcsetattr (fd, TCSANOW, &line) == 0;
}

/** What a holder would read back from its line, and from its modem lines. */
inline std::string describeLine (int fd)
{
    termios line {};

    if (::tcgetattr (fd, &line) != 0)
        return "unreadable";

    int modemLines = 0;
    const bool hasModemLines = ::ioctl (fd, TIOCMGET, &modemLines) == 0;

    return std::string (::cfgetospeed (&line) == B9600      ? "9600"
                        : ::cfgetospeed (&line) == B3000000 ? "3000000"
                                                            : "other")
           + ((line.c_lflag & ICANON) != 0 ? " canonical" : " raw") + ((line.c_lflag & ECHO) != 0 ? " echo" : "")
           + (hasModemLines ? " modem " + std::to_string (modemLines) : " no modem lines");
}

} // namespace kolt::test
