// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include "KoltTypes.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>

namespace kolt
{

/** The owning holder of one serial port handle, and the five operations the
    link performs on it.

    The port is opened for exclusive use and run raw at 3,000,000 baud 8N1 with
    no flow control and DTR and RTS inactive. Every call is bounded: a read
    returns what has arrived, waiting at most about readWaitMs when nothing
    has; a single write call gives up after about writeCallWaitMs, and
    writeAll gives a whole frame writeBudgetMs.

    Failures are thrown as std::runtime_error with the port's fixed messages.
    A holder owns at most one port and closes it when it is destroyed or
    before it opens another. It is not thread-safe: the link's worker thread
    alone uses it.

    The platform calls live in link/native, one file per platform.
*/
class SerialPort
{
public:
    SerialPort() = default;
    ~SerialPort();

    static constexpr int baudRate = 3000000;
    static constexpr int readWaitMs = 50;
    static constexpr int writeCallWaitMs = 300;
    static constexpr int writeBudgetMs = 500;
    static constexpr int emptyWritePauseMs = 1;

    /** On POSIX systems openPort waits at most this long for the look-ups for other
        holders and the driver's open together, and as long again for the driver to take
        the line settings; a driver that takes longer is left to finish in the
        background, and the port reads as busy. The look-up for other processes, whose
        cost grows with the machine, may take longer on a busy machine with many open
        descriptors: up to native::PortHolders::lookUpWaitMs, after which the driver's
        open still has 300 ms. One that cannot finish in its time leaves the port
        closed, with its own message.
    */
    static constexpr int openWaitMs = 1000;

    /** closePort waits at most this long for the driver to let the port go; a
        driver that takes longer finishes the close in the background.
    */
    static constexpr int closeWaitMs = 1000;

    /** One read asks for this much: more than the largest response frame (1036). */
    static constexpr std::size_t readChunkSize = 1100;

    /** Opens and configures the named port, closing any port held before.

        On Windows the name is a device name such as COM14. Elsewhere a name
        containing a '/' is a path used as given, and a bare name such as
        ttyUSB0 means /dev/ttyUSB0.

        A port that cannot be opened (busy, missing, refused) throws
        "Port busy/unavailable. Disconnect web or other plugin instance." and
        leaves the holder closed. On Linux a port is busy before it is opened when
        another process has it open or locked, or a live UUCP lock file names it;
        while the holder has it, it writes its own lock file (see
        native::UucpLockFile). Where the look-up for other processes could not
        finish, the port is not opened either: openPort throws "Port busy: the
        search for other programs holding it could not finish". The call returns
        within about twice openWaitMs whatever the driver does, plus what the
        look-up for other processes took beyond its share (on a busy machine with
        many open descriptors: up to native::PortHolders::lookUpWaitMs in all).
        A failure while configuring throws "Serial configuration failed" or
        "Cannot configure 3 Mbaud" and leaves the port open, for the caller to close.
    */
    void openPort (const juce::String& portName);

    /** Discards whatever the port holds in its input and output buffers. */
    void purgePort() noexcept;

    /** Hands every byte of the frame to the port, in order, within writeBudgetMs.
        Throws "Serial write failed" or "Serial write timeout".
    */
    void writeAll (const Payload& frame);

    /** Reads once into a buffer of readChunkSize bytes and returns how many arrived,
        0 when nothing did within the read wait. Throws "Serial read failed",
        also at once for a port that has gone away.
    */
    std::size_t readChunk (std::uint8_t* buffer);

    /** Closes the port if one is open; harmless on a closed holder.

        On POSIX systems this returns within about closeWaitMs whatever the driver
        does, also while its device is being removed or has stopped taking data; a
        port whose driver is still closing it then reads as busy to the next
        openPort in this process, and its lock file stays until the close is done.
    */
    void closePort() noexcept;

    bool isOpen() const noexcept;

    /** The platform handle: a HANDLE on Windows, a file descriptor elsewhere; -1 when closed. */
    using NativeHandle = std::intptr_t;
    static constexpr NativeHandle invalidHandle = -1;

    NativeHandle getNativeHandle() const noexcept { return handle; }

private:
    NativeHandle handle = invalidHandle;

    JUCE_DECLARE_NON_COPYABLE (SerialPort)
};

} // namespace kolt
