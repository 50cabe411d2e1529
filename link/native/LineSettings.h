// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include <atomic>

#include <termios.h>

namespace kolt::native
{

/** The terminal settings a port is used with: raw 8N1 at the link's rate, no flow
    control, DTR and RTS off.
*/
struct LineSettings
{
    /** Raw 8N1 with the receiver on and the modem lines ignored: every byte passes
        untouched in both directions, nothing is echoed or turned into a signal, and
        there is no flow control of either kind. Reads never block in the driver
        (VMIN 0, VTIME 0); the waits are done with poll().
    */
    static void makeRaw (termios& settings) noexcept;

    /** Applies the settings to the descriptor on the calling thread, the rate checked
        by reading it back. Once givenUp is set (the caller has stopped waiting and
        closed the port, or is about to), no further request goes to the driver.
        Throws "Serial configuration failed" when the terminal's settings cannot be
        read, otherwise "Cannot configure 3 Mbaud".
    */
    static void apply (int fd, const std::atomic<bool>& givenUp);
};

} // namespace kolt::native
