// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace kolt::test
{

/** Milliseconds on a clock that only goes forward, for deadlines. */
inline double now()
{
    return juce::Time::getMillisecondCounterHiRes();
}

/** Polls a condition every few milliseconds; true as soon as it holds, false after
    timeoutMs. The default is a bound for a hang, not a measure of speed: it holds
    on a machine busy with other builds, or under a sanitizer.
*/
inline bool eventually (const std::function<bool()>& condition, int timeoutMs = 10000)
{
    const auto deadline = now() + timeoutMs;

    while (now() < deadline)
    {
        if (condition())
            return true;

        juce::Thread::sleep (2);
    }

    return condition();
}

} // namespace kolt::test
