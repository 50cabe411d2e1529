// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "ControlWrites.h"

#include "CommandLine.h"
#include "TableTerms.h"
#include "Timing.h"
#include "modules/kolt_ui/settings/DeviceSettingsFile.h"

#include <cstdlib>
#include <optional>

namespace kolt::ctl
{

namespace
{
juce::String listOf (const std::vector<Write>& writes)
{
    if (writes.empty())
        return "none";

    juce::StringArray names;

    for (const auto& write : writes)
        names.add (DeviceSettingsFile::describeControl (write.control->id));

    return names.joinIntoString (", ");
}
} // namespace

WriteOutcome writeAll (Link& link, const std::vector<Write>& writes)
{
    WriteOutcome outcome;
    std::optional<Write> inFlight;

    const auto failedBefore = [&] (std::size_t next)
    {
        outcome.linkFailed = true;

        if (inFlight)
            outcome.perhapsWritten.push_back (*inFlight);

        outcome.notWritten.insert (outcome.notWritten.end(), writes.begin() + static_cast<std::ptrdiff_t> (next),
                                   writes.end());
        return outcome;
    };

    for (std::size_t i = 0; i < writes.size(); ++i)
    {
        if (! link.isConnected())
            return failedBefore (i);

        link.setControl (writes[i].control->id, writes[i].value);

        const auto deadline = juce::Time::getMillisecondCounterHiRes() + timing::writeTakenLimitMs;

        while (link.hasQueuedWrites() && link.isConnected() && juce::Time::getMillisecondCounterHiRes() < deadline)
            juce::Thread::sleep (timing::snapshotPollMs / 4);

        // Taken, by a pass that the link was still up after: the write before it went through.
        if (! link.hasQueuedWrites() && link.isConnected())
        {
            if (inFlight)
                outcome.written.push_back (*inFlight);

            inFlight = writes[i];
            continue;
        }

        // Dropped by a failure, or taken by a pass that failed at once: not known either way.
        outcome.linkFailed = true;

        if (inFlight)
            outcome.perhapsWritten.push_back (*inFlight);

        outcome.perhapsWritten.push_back (writes[i]);
        outcome.notWritten.assign (writes.begin() + static_cast<std::ptrdiff_t> (i + 1), writes.end());
        return outcome;
    }

    link.requestRefresh();

    if (auto read = nextRead (link, timing::readBackLimitMs); read && link.isConnected())
    {
        if (inFlight)
            outcome.written.push_back (*inFlight);

        outcome.readBack = std::move (*read);
        return outcome;
    }

    return failedBefore (writes.size());
}

void failDuringWrites (PortSession& session, const WriteOutcome& outcome)
{
    juce::String message = programName + ": " + session.failure() + "\n";
    message << "  written (" << (int) outcome.written.size() << "): " << listOf (outcome.written) << "\n";
    message << "  perhaps written (" << (int) outcome.perhapsWritten.size() << "): " << listOf (outcome.perhapsWritten)
            << "\n";
    message << "  not written (" << (int) outcome.notWritten.size() << "): " << listOf (outcome.notWritten);

    juce::ConsoleApplication::fail (message, deviceFailed);
    std::abort();
}

juce::StringArray differencesAfter (const std::vector<Write>& writes, const ControlMap& readBack)
{
    juce::StringArray lines;

    for (const auto& write : writes)
    {
        const auto found = readBack.find (write.control->id);
        const auto held = found != readBack.end() ? tableValueOf (*write.control, found->second) : -1;

        if (held != write.value)
            lines.add (DeviceSettingsFile::describeControl (write.control->id) + ": " + juce::String (write.value)
                       + " was written, the device holds " + juce::String (held));
    }

    return lines;
}

} // namespace kolt::ctl
