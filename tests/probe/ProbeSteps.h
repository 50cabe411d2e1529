// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include "link/Link.h"

#include <juce_core/juce_core.h>

#include <iostream>
#include <optional>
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

/** How often a wait for a fresh read asks the link, as QuorvanKoltCheck does. */
constexpr int snapshotPollMs = 20;

/** Polls for a fresh read of all controls for at most limitMs; returns how long it took. */
inline std::optional<double> waitForSnapshot (kolt::Link& link, kolt::ControlMap& target, int limitMs)
{
    const auto start = now();

    while (now() - start < limitMs)
    {
        if (link.takeSnapshot (target))
            return now() - start;

        juce::Thread::sleep (snapshotPollMs);
    }

    return std::nullopt;
}

/** The value of a control in a read; a read without it fails the step. */
inline int valueOf (const kolt::ControlMap& controls, int id)
{
    const auto entry = controls.find (id);
    require (entry != controls.end(), "the read has no control " + juce::String (id));
    return entry->second;
}

} // namespace kolt::probe
