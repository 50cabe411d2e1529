// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "PortScanner.h"

#include <kolt_link/kolt_link.h>

#include <algorithm>

namespace kolt
{

namespace
{
// Lists the serial ports, probes them by name and merges both results into one ranked list. scan()
// starts the thread, run() does the work there, and a queued call carries the list to onFound if
// liveSelf still points to a scanner. A port that answered as QUORVAN ranks 0 whatever its kind,
// and a null info ranks 2.
int rankOf (const PortScanner::Port& port, const PortInfo* info)
{
    if (port.isQuorvan)
        return 0;

    return info != nullptr && info->kind == PortInfo::Kind::usb ? 1 : 2;
}
} // namespace

PortScanner::PortScanner()
    : juce::Thread ("QuorvanKoltPanel port scan")
{
}

PortScanner::~PortScanner()
{
    *liveSelf = nullptr;
    // run() checks for exit only after probing, so this can wait for a probe to finish.
    stopThread (stopTimeoutMs);
}

void PortScanner::scan()
{
    if (! isThreadRunning())
        startThread();
}

void PortScanner::run()
{
    const auto infos = listSerialPorts();

    juce::StringArray names;

    for (auto& info : infos)
        names.add (info.name);

    const auto probes = probePorts (names);

    std::vector<std::pair<int, Port>> ranked;

    for (auto& info : infos)
    {
        Port port { info.name, {}, false };
        juce::StringArray about;

        for (auto& probe : probes)
        {
            if (probe.name == info.name)
            {
                port.isQuorvan = probe.verdict == ProbeResult::Verdict::quorvan;
                about.add (probe.statusText);
            }
        }

        about.add (info.product.isNotEmpty() ? info.product : info.driver);
        // With no probe text or no product and driver, the join leaves no stray comma.
        about.removeEmptyStrings();
        port.description = about.joinIntoString (", ");
        ranked.emplace_back (rankOf (port, &info), std::move (port));
    }

    // Stable, so equal ranks keep the listing's order: 2, 1, 0, 1 becomes 0, 1, 1, 2 with both 1s
    // as listed.
    std::stable_sort (ranked.begin(), ranked.end(), [] (auto& a, auto& b) { return a.first < b.first; });

    std::vector<Port> found;

    for (auto& entry : ranked)
        found.push_back (std::move (entry.second));

    if (threadShouldExit())
        return;

    // Delivered only while the scanner lives: it is deleted on the message thread, which clears liveSelf.
    juce::MessageManager::callAsync (
        [self = liveSelf, found = std::move (found)]() mutable
        {
            if (auto* scanner = *self; scanner != nullptr && scanner->onFound)
                scanner->onFound (std::move (found));
        });
}

} // namespace kolt
