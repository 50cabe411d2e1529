// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include <juce_core/juce_core.h>

#include <iostream>
#include <stdexcept>

namespace kolt::probe
{

/** What the probe programs that prove the link on a platform (WineLinkProbe under
    Wine, VmLinkProbe in the Linux guest) print and how a step fails: a passed step
    prints "PASS ..." on standard output, an observation worth reporting "NOTE ...",
    and a failed step throws ProbeFailure, which each program reports its own way.
*/
struct ProbeFailure : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

inline void require (bool condition, const juce::String& failure)
{
    if (! condition)
        throw ProbeFailure (failure.toStdString());
}

inline void pass (const juce::String& text)
{
    std::cout << "PASS " << text << std::endl;
}

inline void note (const juce::String& text)
{
    std::cout << "NOTE " << text << std::endl;
}

inline double now()
{
    return juce::Time::getMillisecondCounterHiRes();
}

} // namespace kolt::probe
