// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include "link/KoltTypes.h"

#include <juce_core/juce_core.h>

#include <chrono>

namespace kolt::sim
{

/** The pieces of a traffic trace line, for people debugging an integration:

        12:00:01.234567 host->dev identify(1) seq 0 len 0 | 51 55 01 01 00 00 00 00 00 00 8C CE

    Pure text formatting; the device decides when to trace.
*/
namespace trace
{
constexpr const char* hostToDevice = "host->dev";
constexpr const char* deviceToHost = "dev->host";

/** The command's name from its low 7 bits (an answer's command names its request):
    identify, status, setControl, readControls, readExpandedControls, or unknown.
*/
const char* commandName (int command) noexcept;

/** Bytes as upper-case hex pairs separated by spaces. */
juce::String hexBytes (const Payload& bytes);

/** A frame's header fields and bytes as they are on the wire, whatever they hold:
    "identify(1) seq 0 len 0 | 51 55 ...", the code being the command byte.
    Fewer than 10 bytes give "N bytes | ...".
*/
juce::String describeFrame (const Payload& bytes);

/** Local wall-clock time of day with microseconds: "12:00:01.234567". */
juce::String timestamp (std::chrono::system_clock::time_point when);

/** A whole line: timestamp (now), direction, text. */
juce::String line (const char* direction, const juce::String& text);
} // namespace trace

} // namespace kolt::sim
