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
    std::size_t next = 0;

    while (next < writes.size() && ! outcome.linkFailed)
    {
        // A run of ascending ids, queued together: the link sends what it takes in one pass
        // in ascending id order, so the device gets them in the order given.
        auto runEnd = next + 1;

        while (runEnd < writes.size() && writes[runEnd].control->id > writes[runEnd - 1].control->id)
            ++runEnd;

        std::vector<WriteTicket> tickets;

        for (auto i = next; i < runEnd; ++i)
            tickets.push_back (link.writeNow (writes[i].control->id, writes[i].value));

        // Each write is answered within the transaction before it and its own.
        for (const auto& ticket : tickets)
        {
            if (! ticket.waitUntilSettled (timing::writeAnsweredLimitMs))
            {
                // Slower than even the link's bounds: the link is let go, and whatever the
                // worker had taken is seen through before the outcomes are read.
                outcome.linkFailed = true;
                link.disconnect();

                for (const auto& late : tickets)
                    late.waitUntilSettled (timing::disconnectLimitMs);

                break;
            }

            if (ticket.getOutcome() != WriteTicket::written)
                outcome.linkFailed = true;
        }

        for (std::size_t i = 0; i < tickets.size(); ++i)
        {
            const auto& write = writes[next + i];

            switch (tickets[i].getOutcome())
            {
                case WriteTicket::written:
                    outcome.written.push_back (write);
                    break;

                case WriteTicket::pending:
                case WriteTicket::perhapsWritten:
                    outcome.perhapsWritten.push_back (write);
                    break;

                case WriteTicket::notWritten:
                case WriteTicket::replaced:
                    outcome.notWritten.push_back (write);
                    break;
            }
        }

        next = runEnd;
    }

    outcome.notWritten.insert (outcome.notWritten.end(), writes.begin() + static_cast<std::ptrdiff_t> (next),
                               writes.end());

    if (outcome.linkFailed)
        return outcome;

    // Every write was answered; the read after them shows what the device holds.
    link.requestRefresh();

    if (auto read = nextRead (link, timing::readBackLimitMs); read && link.isConnected())
        outcome.readBack = std::move (*read);
    else
        outcome.linkFailed = true;

    return outcome;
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
