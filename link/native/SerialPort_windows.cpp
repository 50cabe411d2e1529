// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "SerialPortNative.h"

#include "../Messages.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace kolt::native
{
namespace
{

HANDLE handleOf (Handle handle) noexcept
{
    return reinterpret_cast<HANDLE> (handle);
}

static_assert (sizeof (DCB) == 28, "DCBlength must be the 28 bytes of the documented layout");

/** The DCB's bitfields share one 32-bit word that follows DCBlength and BaudRate;
    wReserved is the first member after it.
*/
constexpr std::size_t dcbFlagWordOffset = offsetof (DCB, BaudRate) + sizeof (DWORD);
static_assert (offsetof (DCB, wReserved) == dcbFlagWordOffset + sizeof (std::uint32_t),
               "the DCB flag word must sit between BaudRate and wReserved");

/** Bits of the DCB flag word that are cleared: fParity (1), fOutxCtsFlow (2),
    fOutxDsrFlow (3), fDtrControl (4-5, DTR_CONTROL_DISABLE), fDsrSensitivity (6),
    fOutX (8), fInX (9), fErrorChar (10), fNull (11), fRtsControl (12-13,
    RTS_CONTROL_DISABLE) and fAbortOnError (14). fTXContinueOnXoff (7) and the
    reserved bits 15-31 keep what the port reported.
*/
constexpr std::uint32_t dcbFlagsKept = 0xFFFF8081u;

/** fBinary (bit 0): raw bytes, no end-of-file character. */
constexpr std::uint32_t dcbBinaryFlag = 0x00000001u;

/** Raw 8N1 at the link's rate with no flow control and DTR and RTS held inactive;
    every other member keeps what the port reported.
*/
void makeRawLine (DCB& line) noexcept
{
    line.BaudRate = static_cast<DWORD> (SerialPort::baudRate);
    line.ByteSize = 8;
    line.Parity = NOPARITY;
    line.StopBits = ONESTOPBIT;

    auto* const lineBytes = reinterpret_cast<unsigned char*> (&line);
    std::uint32_t flags = 0;
    std::memcpy (&flags, lineBytes + dcbFlagWordOffset, sizeof (flags));
    flags = (flags & dcbFlagsKept) | dcbBinaryFlag;
    std::memcpy (lineBytes + dcbFlagWordOffset, &flags, sizeof (flags));
}

/** A call's byte count, kept small enough for the long it is reported back in. */
DWORD clampedCount (std::size_t count) noexcept
{
    constexpr auto largestReportable = static_cast<std::size_t> (std::numeric_limits<long>::max());
    return static_cast<DWORD> (std::min (count, largestReportable));
}

} // namespace

//==============================================================================
Handle openExclusive (const juce::String& portName)
{
    const auto path = juce::String ("\\\\.\\") + portName;

    // Share mode 0: no other open of the device may exist while this one does.
    const HANDLE port =
        ::CreateFileW (path.toWideCharPointer(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);

    if (port == INVALID_HANDLE_VALUE)
        return SerialPort::invalidHandle;

    return reinterpret_cast<Handle> (port);
}

void configure (Handle handle)
{
    const HANDLE port = handleOf (handle);

    DCB line;
    std::memset (&line, 0, sizeof (line));
    line.DCBlength = sizeof (DCB);

    if (! ::GetCommState (port, &line))
        throw std::runtime_error (messages::configurationFailed);

    makeRawLine (line);

    if (! ::SetCommState (port, &line))
        throw std::runtime_error (messages::cannotConfigureRate);

    // A read returns at once with what has arrived, or after readWaitMs with
    // nothing; a write call gives up after writeCallWaitMs.
    COMMTIMEOUTS waits;
    waits.ReadIntervalTimeout = MAXDWORD;
    waits.ReadTotalTimeoutMultiplier = 0;
    waits.ReadTotalTimeoutConstant = static_cast<DWORD> (SerialPort::readWaitMs);
    waits.WriteTotalTimeoutMultiplier = 0;
    waits.WriteTotalTimeoutConstant = static_cast<DWORD> (SerialPort::writeCallWaitMs);

    if (! ::SetCommTimeouts (port, &waits))
        throw std::runtime_error (messages::cannotConfigureRate);
}

void refuseThreadStartForTesting (int) noexcept
{
}

void purge (Handle handle) noexcept
{
    ::PurgeComm (handleOf (handle), PURGE_TXCLEAR | PURGE_RXCLEAR);
}

long writeSome (Handle handle, const std::uint8_t* data, std::size_t count)
{
    DWORD written = 0;

    if (! ::WriteFile (handleOf (handle), data, clampedCount (count), &written, nullptr))
        return -1;

    return static_cast<long> (written);
}

long readSome (Handle handle, std::uint8_t* buffer, std::size_t count)
{
    DWORD received = 0;

    if (! ::ReadFile (handleOf (handle), buffer, clampedCount (count), &received, nullptr))
        return -1;

    return static_cast<long> (received);
}

void close (Handle handle) noexcept
{
    ::CloseHandle (handleOf (handle));
}

} // namespace kolt::native
