// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include "../SerialPort.h"

namespace kolt::native
{

/** The platform's side of SerialPort: one small set of calls per platform,
    implemented in SerialPort_posix.cpp and SerialPort_windows.cpp.

    The time budgets, the messages and the write loop are SerialPort's; these
    calls only wrap the operating system.
*/
using Handle = SerialPort::NativeHandle;

/** Opens the port for exclusive use; returns SerialPort::invalidHandle when it cannot.
    Throws "Port busy: the search for other programs holding it could not finish"
    where the look-up for other holders of a terminal could not finish.
*/
Handle openExclusive (const juce::String& portName);

/** Sets the line to raw 8N1 at SerialPort::baudRate, no flow control, DTR and RTS off,
    and the read and write waits. Throws "Serial configuration failed" or
    "Cannot configure 3 Mbaud"; the handle stays open either way.
*/
void configure (Handle handle);

void purge (Handle handle) noexcept;

/** For tests of a machine at its thread limit: after startsBefore more threads of the
    port's own (an open, the line settings, a close) have started, the next one fails
    to start as pthread_create() does there (EAGAIN). A negative count refuses none.
    Does nothing where the port starts no threads of its own.
*/
void refuseThreadStartForTesting (int startsBefore) noexcept;

/** One write call, waiting at most about SerialPort::writeCallWaitMs.
    Returns the bytes taken (0 is normal), or -1 when the call failed.
*/
long writeSome (Handle handle, const std::uint8_t* data, std::size_t count);

/** One read call: returns at once with what has arrived, or waits at most about
    SerialPort::readWaitMs and returns 0. Returns -1 when the call failed or the
    port has gone away.
*/
long readSome (Handle handle, std::uint8_t* buffer, std::size_t count);

void close (Handle handle) noexcept;

} // namespace kolt::native
