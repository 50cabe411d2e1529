// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "PortWatcher.h"

namespace kolt
{

namespace
{
/** Everything about a port that the picker shows: a change in any of it is a change of the list. */
juce::String describeForComparison (const std::vector<PortInfo>& list)
{
    juce::String text;

    for (const auto& port : list)
        text << port.name << '\n'
             << port.alias << '\n'
             << PortInfo::kindName (port.kind) << '\n'
             << port.getUsbIds() << '\n'
             << port.manufacturer << '\n'
             << port.product << '\n'
             << port.serialNumber << '\n'
             << port.driver << '\n';

    return text;
}
} // namespace

PortWatcher::PortWatcher (Lister listerToUse)
    : juce::Thread ("QuorvanKolt port list")
    , lister (listerToUse ? std::move (listerToUse) : Lister ([] { return listSerialPorts(); }))
{
    startThread();
}

PortWatcher::~PortWatcher()
{
    *liveSelf = nullptr;
    signalThreadShouldExit();
    notify();
    stopThread (stopTimeoutMs);
}

bool PortWatcher::isListed (const juce::String& nameOrAlias) const
{
    for (const auto& port : ports)
        if (port.name == nameOrAlias || (port.alias.isNotEmpty() && port.alias == nameOrAlias))
            return true;

    return false;
}

void PortWatcher::run()
{
    juce::String lastDescription;
    bool first = true;

    while (! threadShouldExit())
    {
        auto found = lister();
        auto description = describeForComparison (found);

        if (first || description != lastDescription)
        {
            first = false;
            lastDescription = std::move (description);
            deliver (std::move (found));
        }

        wait (listIntervalMs);
    }
}

void PortWatcher::deliver (std::vector<PortInfo> found)
{
    // Delivered only while the watcher lives: it is deleted on the message thread, which clears liveSelf.
    juce::MessageManager::callAsync (
        [self = liveSelf, found = std::move (found)]
        {
            if (auto* watcher = *self)
            {
                watcher->ports = found;

                if (watcher->onChange)
                    watcher->onChange (watcher->ports);
            }
        });
}

} // namespace kolt
