// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "DeviceFinder.h"

#include <atomic>

namespace kolt
{

namespace
{
// Probes named ports on a thread of its own and hands the results to onFound through the message
// queue. The thread shares liveSelf instead of relying on the finder, so destroying the finder
// only nulls that pointer and late results are dropped. This count covers the whole process, while
// each finder's finding flag bars only its own second find.
std::atomic<int> findsRunning { 0 };

constexpr int findEndPollMs = 10;
} // namespace

DeviceFinder::DeviceFinder() = default;

DeviceFinder::~DeviceFinder()
{
    *liveSelf = nullptr;
}

bool DeviceFinder::find (const juce::StringArray& ports)
{
    if (finding)
        return false;

    finding = true;
    // Counted before the launch, so a wait begun right after find() cannot miss a thread yet to
    // start.
    ++findsRunning;

    const auto launched = juce::Thread::launch (
        [self = liveSelf, ports]
        {
            auto results = probePorts (ports, probeTimeLimitMs);

            // Delivered only while the finder lives: it is deleted on the message thread, which clears liveSelf.
            juce::MessageManager::callAsync (
                [self, results = std::move (results)]
                {
                    if (auto* finder = *self)
                    {
                        finder->finding = false;

                        if (finder->onFound)
                            finder->onFound (results);
                    }
                });

            // Drops once delivery is queued, so isFinding() may stay true a little longer.
            --findsRunning;
        });

    if (! launched)
    {
        finding = false;
        --findsRunning;
    }

    return launched;
}

bool DeviceFinder::isAnyFindRunning() noexcept
{
    return findsRunning.load() > 0;
}

bool DeviceFinder::waitForFindsToEnd (int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (findsRunning.load() > 0)
    {
        if (juce::Time::getMillisecondCounterHiRes() >= deadline)
            return false;

        juce::Thread::sleep (findEndPollMs);
    }

    return true;
}

} // namespace kolt
