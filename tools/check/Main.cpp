// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
/*
    QuorvanKoltCheck: proves that a QUORVAN device on a serial port works.

    Usage: QuorvanKoltCheck <port>      (COM14 on Windows, /dev/ttyACM0 or ttyACM0 elsewhere)

    Three checks, in order, stopping at the first that fails:
      1. identity: a link connects, the device has the right identity and firmware,
         and all 44 controls are read;
      2. exclusive ownership: a second link on the same port is refused the port;
      3. write, read-back and restore of control 3 ("Delay feedback").

    Each passed check prints a PASS line on standard output; a failure prints one
    message on standard error. A check passes only while the first link is still
    connected at its end; when that link has failed, its own message (the port
    that went away, the device that stopped answering) is printed in place of the
    check's. Exit status: 0 all passed, 1 a check failed, 2 wrong number of
    arguments (the usage line goes to standard error). --help or -h (no port has
    such a name) prints the usage and what the tool does on standard output, exit 0;
    --version prints the tool's name and version, exit 0.
*/

#include "link/Link.h"
#include "link/Messages.h"
#include "link/Version.h"

#include <iostream>
#include <string>

namespace
{

namespace timing
{
constexpr int connectLimitMs = 5000;
constexpr int snapshotPollMs = 20;
constexpr int secondLinkGraceMs = 500;
constexpr int writeSettleMs = 300;
constexpr int readBackLimitMs = 3000;
} // namespace timing

constexpr std::size_t expectedControls = 44;
constexpr int testedControlId = 3; // "Delay feedback", 0 to 65535

enum ExitCode
{
    allPassed = 0,
    checkFailed = 1,
    wrongArguments = 2
};

constexpr const char* usageLine = "Usage: QuorvanKoltCheck COM14\n";

constexpr const char* helpText =
    "\n"
    "Proves that the QUORVAN effect device on a serial port works: COM14 on Windows,\n"
    "/dev/ttyACM0 (or ttyACM0) elsewhere. Three checks, stopping at the first that fails:\n"
    "  1. identity: the device answers as QUORVAN/1 with firmware build 59391 at 48 kHz,\n"
    "     and all 44 controls are read;\n"
    "  2. exclusive ownership: a second open of the port is refused;\n"
    "  3. control 3 (\"Delay feedback\") is written, read back, restored and read back.\n"
    "Each passed check prints a PASS line on standard output; a failure prints its\n"
    "message on standard error.\n"
    "\n"
    "Exit status: 0 all passed, 1 a check failed, 2 not exactly one argument.\n"
    "--version prints the version.\n";

/** Whether the one argument asks for help: no port has such a name. */
bool asksForHelp (const char* argument)
{
    const std::string text (argument);
    return text == "--help" || text == "-h";
}

/** Whether the one argument asks for the version: no port has such a name either. */
bool asksForVersion (const char* argument)
{
    return std::string (argument) == "--version";
}

/** Waits until the link hands out a fresh read of all controls, or the limit passes
    (the target is then left as it was).
*/
void waitForSnapshot (kolt::Link& link, kolt::ControlMap& target, int limitMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + limitMs;

    while (juce::Time::getMillisecondCounterHiRes() < deadline)
    {
        if (link.takeSnapshot (target))
            return;

        juce::Thread::sleep (timing::snapshotPollMs);
    }
}

/** Queues a write of the tested control, gives the worker time to take it, then asks
    for a fresh read (which discards the write if the worker has not taken it yet).
*/
void writeAndRefresh (kolt::Link& link, int value)
{
    link.setControl (testedControlId, value);
    juce::Thread::sleep (timing::writeSettleMs);
    link.requestRefresh();
}

/** The first link's message once it is no longer connected. The worker lowers the
    connected flag a moment before it records why; one poll period lets it finish.
*/
juce::String failureOf (const kolt::Link& link)
{
    juce::Thread::sleep (timing::snapshotPollMs);
    return link.getStatusText();
}

bool holds (const kolt::ControlMap& controls, int id, int value)
{
    const auto entry = controls.find (id);
    return entry != controls.end() && entry->second == value;
}

int runChecks (const juce::String& portName)
{
    kolt::Link first;
    first.connect (portName);

    kolt::ControlMap snapshot;
    waitForSnapshot (first, snapshot, timing::connectLimitMs);

    if (snapshot.size() != expectedControls || ! first.isConnected())
    {
        std::cerr << first.getStatusText().toStdString();
        return checkFailed;
    }

    std::cout << "PASS identity, firmware and all " << snapshot.size() << " controls read\n";

    // Lives to the end of the run: it must not take the port over once the first lets go.
    kolt::Link second;
    second.connect (portName);
    juce::Thread::sleep (timing::secondLinkGraceMs);

    // Not being connected yet is not enough: the second link must have been refused
    // the port itself. A link that opened the port but is still busy, or failed later
    // for another reason, has disturbed the device (and may have made the first link
    // fail: that failure is the second link's doing, so ownership is what failed).
    if (second.isConnected() || second.getStatusText() != kolt::messages::portBusy)
    {
        std::cerr << "Exclusive ownership failed";
        return checkFailed;
    }

    // Read after the second link's refusal: the first, still connected now, held the
    // port all along (a link never reconnects by itself). A first link that has failed
    // proves nothing about ownership: the second found no port, or a port nobody held.
    if (! first.isConnected())
    {
        std::cerr << failureOf (first).toStdString();
        return checkFailed;
    }

    std::cout << "PASS exclusive serial ownership\n";

    const auto saved = snapshot.count (testedControlId) != 0 ? snapshot[testedControlId] : 0;
    const auto testValue = saved == 0xFFFF ? 0xFFFE : saved + 1;

    kolt::ControlMap readBack;
    writeAndRefresh (first, testValue);
    waitForSnapshot (first, readBack, timing::readBackLimitMs);
    const auto writeConfirmed = holds (readBack, testedControlId, testValue);

    // The restore is attempted whatever the test write showed.
    writeAndRefresh (first, saved);
    readBack.clear();
    waitForSnapshot (first, readBack, timing::readBackLimitMs);

    const auto restoreConfirmed = writeConfirmed && holds (readBack, testedControlId, saved);

    // A link that failed on the way names the cause; "Write/read/restore failed" is
    // kept for a device that answers but did not show the writes.
    if (! first.isConnected())
    {
        std::cerr << failureOf (first).toStdString();
        return checkFailed;
    }

    if (! restoreConfirmed)
    {
        std::cerr << "Write/read/restore failed";
        return checkFailed;
    }

    std::cout << "PASS real parameter write, readback and restoration\n";
    std::cout << first.getStatusText().toStdString() << "\n";
    first.disconnect();
    return allPassed;
}

} // namespace

int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::cerr << usageLine;
        return wrongArguments;
    }

    if (asksForHelp (argv[1]))
    {
        std::cout << usageLine << helpText;
        return allPassed;
    }

    if (asksForVersion (argv[1]))
    {
        std::cout << "QuorvanKoltCheck " << kolt::versionString << "\n";
        return allPassed;
    }

    return runChecks (juce::String (juce::CharPointer_UTF8 (argv[1])));
}
