// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "sim/FrameTrace.h"

#include "controls/ControlBlocks.h"
#include "link/DeviceCommands.h"
#include "link/Frame.h"

#include <ctime>

namespace kolt::sim::trace
{

// Turns request and answer frames into readable trace lines. describeFrame names the command
// through commandName, reads sequence and length straight from the header and appends the whole
// frame through hexBytes; line puts the current time and the direction in front. Nothing here
// checks a frame, so corrupted ones are printed with the header values they carry, and no state is
// kept between calls.
const char* commandName (int command) noexcept
{
    switch (command & ~frame::responseBit)
    {
        case device::identifyCommand:
            return "identify";
        case device::statusCommand:
            return "status";
        case device::setControlCommand:
            return "setControl";
        case controlBlocks::readControlsCommand:
            return "readControls";
        case controlBlocks::readExpandedControlsCommand:
            return "readExpandedControls";
        default:
            return "unknown";
    }
}

// Each byte takes two digits and a separator, hence three bytes of text reserved per input byte.
// An empty payload gives an empty string.
juce::String hexBytes (const Payload& bytes)
{
    juce::String text;
    text.preallocateBytes (bytes.size() * 3);

    for (std::size_t i = 0; i < bytes.size(); ++i)
    {
        if (i > 0)
            text << ' ';

        // Padding keeps small values two digits wide: 12 becomes "c", then "0c", then "0C".
        text << juce::String::toHexString (bytes[i]).paddedLeft ('0', 2).toUpperCase();
    }

    return text;
}

juce::String describeFrame (const Payload& bytes)
{
    // The header reads below need a full header, so a shorter run is shown as a byte count and hex
    // only.
    if (bytes.size() < frame::headerSize)
        return juce::String (static_cast<juce::uint64> (bytes.size())) + " bytes | " + hexBytes (bytes);

    const int command = bytes[frame::commandOffset];

    return juce::String (commandName (command)) + "(" + juce::String (command) + ")" + " seq "
           + juce::String (static_cast<juce::uint32> (readU32 (bytes, frame::sequenceOffset))) + " len "
           + juce::String (static_cast<juce::uint32> (readU16 (bytes, frame::lengthOffset))) + " | " + hexBytes (bytes);
}

juce::String timestamp (std::chrono::system_clock::time_point when)
{
    const auto sinceEpoch = when.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds> (sinceEpoch);
    // Only the part of the second left after whole seconds remains here, printed with leading
    // zeros: 1234 microseconds give ".001234".
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds> (sinceEpoch - seconds).count();

    const auto wallSeconds = static_cast<std::time_t> (seconds.count());
    std::tm local {};
    localtime_r (&wallSeconds, &local);

    char text[32];
    std::snprintf (text, sizeof (text), "%02d:%02d:%02d.%06ld", local.tm_hour, local.tm_min, local.tm_sec,
                   static_cast<long> (micros));
    return text;
}

juce::String line (const char* direction, const juce::String& text)
{
    return timestamp (std::chrono::system_clock::now()) + " " + direction + " " + text;
}

} // namespace kolt::sim::trace
