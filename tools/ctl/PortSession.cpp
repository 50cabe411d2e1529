// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "PortSession.h"

#include "CommandLine.h"
#include "Timing.h"
#include "controls/ControlTable.h"
#include "link/Messages.h"

#include <algorithm>
#include <cerrno>

#if ! JUCE_WINDOWS
#include <sys/stat.h>
#endif

namespace kolt::ctl
{

bool hasFailed (const Link& link)
{
    if (link.isConnected())
        return false;

    const auto text = link.getStatusText();
    return std::any_of (messages::failures.begin(), messages::failures.end(),
                        [&] (const char* failure) { return text == failure; });
}

std::optional<ControlMap> nextRead (Link& link, int limitMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + limitMs;
    ControlMap read;

    while (juce::Time::getMillisecondCounterHiRes() < deadline && ! hasFailed (link))
    {
        if (link.takeSnapshot (read))
            return read.size() == numControls ? std::optional<ControlMap> (read) : std::nullopt;

        juce::Thread::sleep (timing::snapshotPollMs);
    }

    return std::nullopt;
}

bool isMissing (const juce::String& portName)
{
#if JUCE_WINDOWS
    // Only an open tells whether a COM name exists.
    juce::ignoreUnused (portName);
    return false;
#else
    // As the link names ports: a bare name lives in /dev, anything with a '/' is a path.
    const auto name = portName.trim();
    const auto path = name.containsChar ('/') ? name : "/dev/" + name;

    struct stat node
    {
    };

    return ::stat (path.toRawUTF8(), &node) != 0 && (errno == ENOENT || errno == ENOTDIR);
#endif
}

//==============================================================================
PortSession::PortSession (const juce::String& portName)
    : port (portName)
{
}

PortSession::~PortSession()
{
    if (! connectAsked)
        return;

    // A link that failed has closed the port already. (The disconnect would replace
    // the failure's text, which tells that.)
    if (hasFailed (link))
        return;

    link.disconnect();

    // A link that was up closes once its pass is over, lowering the flag; one still in
    // its handshake may yet come up, and closes after, or fails.
    auto seenUp = wasConnected || link.isConnected();
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timing::disconnectLimitMs;

    while (juce::Time::getMillisecondCounterHiRes() < deadline)
    {
        if (link.isConnected())
            seenUp = true;
        else if (seenUp || hasFailed (link))
            break;

        juce::Thread::sleep (timing::snapshotPollMs / 4);
    }
}

ControlMap PortSession::connect()
{
    // The link cannot tell a port that is not there from one another program holds (both
    // refuse the open); a person who mistyped the name is told so instead.
    if (isMissing (port))
        juce::ConsoleApplication::fail (programName + ": " + port + ": no such port", deviceFailed);

    connectAsked = true;
    link.connect (port);
    const auto read = nextRead (link, timing::connectLimitMs);

    if (! read || ! link.isConnected())
        juce::ConsoleApplication::fail (programName + ": " + failure(), deviceFailed);

    wasConnected = true;
    return *read;
}

juce::String PortSession::failure()
{
    // The worker lowers the connected flag a moment before it records why; one poll period
    // lets it finish.
    juce::Thread::sleep (timing::snapshotPollMs);

    if (hasFailed (link))
        return port + ": " + link.getStatusText();

    return port + ": the device did not answer in time";
}

} // namespace kolt::ctl
