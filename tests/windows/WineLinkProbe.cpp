// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
/*
    WineLinkProbe: drives the Win32 serial port and kolt::Link end to end against
    a device on a COM port, on Windows or under Wine (scripts/windows.sh runs it
    there against QuorvanKoltSim).

    Usage: WineLinkProbe COM14

    First the port on its own, through kolt::SerialPort and the Win32 calls: the
    line settings and waits read back with GetCommState and GetCommTimeouts, an
    idle read, one identify exchange, and a second open of the held port. Then a
    kolt::Link: the handshake with all 44 controls, a write of control 3 read
    back, the old value restored and read back, and a disconnect.

    Each passed step prints a PASS line on standard output; lines starting with
    NOTE report what the platform did where Windows and Wine may differ (the
    wait of a read that finds bytes waiting, a second open of a held port). A
    failure prints one line on standard error. Exit status: 0 all passed,
    1 a step failed, 2 wrong number of arguments.

    Writes to control 3 go to the device: the probe restores the old value, as
    QuorvanKoltCheck does.
*/

#include "controls/ControlTable.h"
#include "link/DeviceCommands.h"
#include "link/Frame.h"
#include "link/Link.h"
#include "link/Messages.h"
#include "link/SerialPort.h"
#include "tests/probe/ProbeSteps.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <array>
#include <cstdint>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>

namespace
{
using namespace kolt::probe;

enum ExitCode
{
    allPassed = 0,
    stepFailed = 1,
    wrongArguments = 2
};

namespace timing
{
/** Bounds that only a hang, a spin or a missing wait breaks. */
constexpr double shortestIdleReadMs = 40.0;
constexpr double longestCallMs = 2000.0;

/** Time the device is given to answer before the answer is read. */
constexpr int answerSettleMs = 30;
constexpr double answerLimitMs = 1000.0;

constexpr int connectLimitMs = 5000;
constexpr int writeSettleMs = 300;
constexpr int readBackLimitMs = 3000;
constexpr double disconnectLimitMs = 2000.0;
} // namespace timing

constexpr int testedControlId = 3; // "Delay feedback", 0 to 65535

juce::String milliseconds (double ms)
{
    return juce::String (juce::roundToInt (ms)) + " ms";
}

//==============================================================================
/** The DCB and COMMTIMEOUTS the port reports while the link's SerialPort holds it. */
void requireLineSettings (HANDLE port)
{
    DCB line {};
    line.DCBlength = sizeof (DCB);
    require (::GetCommState (port, &line) != 0, "GetCommState failed on the open port");

    require (line.BaudRate == static_cast<DWORD> (kolt::SerialPort::baudRate),
             "the port reports " + juce::String (line.BaudRate) + " baud");
    require (line.ByteSize == 8 && line.Parity == NOPARITY && line.StopBits == ONESTOPBIT,
             "the port does not report 8N1");
    require (line.fBinary == 1 && line.fParity == 0, "the port does not report raw bytes without parity checking");
    require (line.fOutxCtsFlow == 0 && line.fOutxDsrFlow == 0 && line.fOutX == 0 && line.fInX == 0,
             "the port reports flow control");
    require (line.fErrorChar == 0 && line.fNull == 0 && line.fAbortOnError == 0,
             "the port replaces, drops or aborts on bytes");

    // A port without modem lines (a pseudo-terminal under Wine) can neither drop DTR
    // and RTS nor report them, and GetCommState then shows both enabled.
    DWORD modemStatus = 0;

    if (::GetCommModemStatus (port, &modemStatus) != 0)
        require (line.fDtrControl == DTR_CONTROL_DISABLE && line.fRtsControl == RTS_CONTROL_DISABLE,
                 "the port does not report DTR and RTS disabled");
    else
        note ("the port has no modem lines: DTR and RTS can be neither set nor read back");

    COMMTIMEOUTS waits {};
    require (::GetCommTimeouts (port, &waits) != 0, "GetCommTimeouts failed on the open port");
    require (waits.ReadIntervalTimeout == MAXDWORD && waits.ReadTotalTimeoutMultiplier == 0
                 && waits.ReadTotalTimeoutConstant == static_cast<DWORD> (kolt::SerialPort::readWaitMs)
                 && waits.WriteTotalTimeoutMultiplier == 0
                 && waits.WriteTotalTimeoutConstant == static_cast<DWORD> (kolt::SerialPort::writeCallWaitMs),
             "the port does not report the read and write waits");
}

/** Reads until the bytes received make a whole answer to the request, or the limit
    passes. Notes how long the first read took: the answer was already waiting.
*/
kolt::Payload readAnswer (kolt::SerialPort& port, int command, std::uint32_t sequence)
{
    std::array<std::uint8_t, kolt::SerialPort::readChunkSize> chunk {};
    kolt::Payload received;
    const auto start = now();
    std::optional<double> firstReadMs;

    while (now() - start < timing::answerLimitMs)
    {
        const auto readStart = now();
        const auto count = port.readChunk (chunk.data());

        if (! firstReadMs.has_value())
            firstReadMs = now() - readStart;

        received.insert (received.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t> (count));

        if (auto payload = kolt::checkResponse (received, command, sequence))
        {
            note ("a read that found the answer waiting took " + milliseconds (*firstReadMs));
            return *payload;
        }
    }

    throw ProbeFailure (("no answer to the request within " + milliseconds (timing::answerLimitMs)).toStdString());
}

/** The Win32 backend on its own: open and configure, idle read, one exchange, and a
    second open while the port is held.
*/
void probePort (const juce::String& portName)
{
    kolt::SerialPort port;
    port.openPort (portName);
    requireLineSettings (reinterpret_cast<HANDLE> (port.getNativeHandle()));
    pass (portName + " open: 3000000 baud 8N1, raw, no flow control, read and write waits set");

    port.purgePort();
    std::array<std::uint8_t, kolt::SerialPort::readChunkSize> chunk {};
    const auto idleStart = now();
    const auto idleCount = port.readChunk (chunk.data());
    const auto idleMs = now() - idleStart;
    require (idleCount == 0, "a read on an idle port returned " + juce::String (idleCount) + " bytes");
    require (idleMs >= timing::shortestIdleReadMs && idleMs < timing::longestCallMs,
             "a read on an idle port returned after " + milliseconds (idleMs));
    pass ("a read on an idle port returned nothing after " + milliseconds (idleMs));

    constexpr std::uint32_t sequence = 1;
    port.writeAll (kolt::buildRequestFrame (kolt::device::identifyCommand, sequence, {}));
    juce::Thread::sleep (timing::answerSettleMs);
    kolt::device::checkIdentity (readAnswer (port, kolt::device::identifyCommand, sequence));
    pass ("identify answered \"" + juce::String (kolt::device::identity) + "\" through WriteFile and ReadFile");

    // Windows refuses this open (share mode 0); the check tool's ownership check
    // stands on it. Whatever happens is reported, not judged: scripts/windows.sh
    // holds the check tool to it.
    kolt::SerialPort second;

    try
    {
        second.openPort (portName);
        note ("a second open of the held port: not refused");
    }
    catch (const std::runtime_error& failure)
    {
        require (juce::String (failure.what()) == kolt::messages::portBusy,
                 "a second open of the held port failed with \"" + juce::String (failure.what()) + "\"");
        note ("a second open of the held port: refused");
    }
}

//==============================================================================
/** Queues a write of the tested control, lets the worker send it, asks for a fresh read
    and requires the value in it.
*/
void writeAndReadBack (kolt::Link& link, int value)
{
    require (link.isConnected(), "the link dropped: " + link.getStatusText());
    link.setControl (testedControlId, value);
    juce::Thread::sleep (timing::writeSettleMs);
    link.requestRefresh();

    kolt::ControlMap readBack;
    const auto waited = waitForSnapshot (link, readBack, timing::readBackLimitMs);
    require (waited.has_value(), "no read of all controls after the write: " + link.getStatusText());
    require (valueOf (readBack, testedControlId) == value,
             "control 3 reads " + juce::String (valueOf (readBack, testedControlId)) + ", not " + juce::String (value));
    note ("a refresh (two transactions) reached the caller after " + milliseconds (*waited));
}

void probeLink (const juce::String& portName)
{
    kolt::Link link;
    link.connect (portName);

    kolt::ControlMap snapshot;
    const auto waited = waitForSnapshot (link, snapshot, timing::connectLimitMs);
    require (waited.has_value() && link.isConnected(), "the link did not connect: " + link.getStatusText());
    require (snapshot.size() == kolt::numControls, "the link read " + juce::String (snapshot.size()) + " controls");

    for (const auto& control : kolt::controlTable)
        valueOf (snapshot, control.id);

    pass ("link connected after " + milliseconds (*waited) + ": identity, firmware and all 44 controls read ("
          + link.getStatusText() + ")");

    const auto saved = valueOf (snapshot, testedControlId);
    const auto testValue = saved == 0xFFFF ? 0xFFFE : saved + 1;

    writeAndReadBack (link, testValue);
    pass ("control 3 written as " + juce::String (testValue) + " and read back");

    writeAndReadBack (link, saved);
    pass ("control 3 restored to " + juce::String (saved) + " and read back");

    require (link.isConnected(), "the link dropped: " + link.getStatusText());
    link.disconnect();
    const auto disconnectStart = now();

    while (link.isConnected() && now() - disconnectStart < timing::disconnectLimitMs)
        juce::Thread::sleep (snapshotPollMs);

    require (! link.isConnected(), "the link still reads as connected after disconnect");
    require (link.getStatusText() == kolt::messages::disconnected, "after disconnect: " + link.getStatusText());
    pass ("link disconnected");
}

} // namespace

int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::cerr << "Usage: WineLinkProbe COM14\n";
        return wrongArguments;
    }

    const auto portName = juce::String (juce::CharPointer_UTF8 (argv[1]));

    // Failures of the port itself arrive as the link's own messages.
    try
    {
        probePort (portName);
        probeLink (portName);
    }
    catch (const std::runtime_error& failure)
    {
        std::cerr << failure.what() << std::endl;
        return stepFailed;
    }

    return allPassed;
}
