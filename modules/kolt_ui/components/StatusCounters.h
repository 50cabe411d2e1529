// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include <juce_core/juce_core.h>

#include <cstring>
#include <optional>

namespace kolt
{

/** The device's two counters as a status text reports them. */
struct StatusCounters
{
    juce::int64 losses = 0; ///< the device's count of lost audio blocks
    juce::int64 errors = 0; ///< the device's count of errors

    /** Reads "losses N" and "errors N" out of a status text such as
        "Connected / LINE-IN ON / losses 3 / errors 0"; nothing for any other text
        (the handshake's text, "Connecting...", a failure).
    */
    static std::optional<StatusCounters> fromStatusText (const juce::String& statusText)
    {
        const auto numberAfter = [&statusText] (const char* label) -> std::optional<juce::int64>
        {
            const auto start = statusText.indexOf (label);

            if (start < 0)
                return std::nullopt;

            const auto digits =
                statusText.substring (start + (int) std::strlen (label)).initialSectionContainingOnly ("0123456789");

            if (digits.isEmpty())
                return std::nullopt;

            return digits.getLargeIntValue();
        };

        const auto losses = numberAfter ("losses ");
        const auto errors = numberAfter ("errors ");

        if (! losses || ! errors)
            return std::nullopt;

        return StatusCounters { *losses, *errors };
    }
};

} // namespace kolt
