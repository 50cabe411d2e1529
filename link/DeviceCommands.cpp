// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "DeviceCommands.h"

#include "Frame.h"
#include "Messages.h"

#include <cstring>
#include <stdexcept>

namespace kolt::device
{

void checkIdentity (const Payload& identifyAnswer)
{
    const auto length = std::strlen (identity);

    // The size test comes first, so memcmp reads only when both sides hold the full length. strlen
    // leaves out the closing zero, so an answer that carries one is 10 bytes long and is refused.
    if (identifyAnswer.size() != length || std::memcmp (identifyAnswer.data(), identity, length) != 0)
        throw std::runtime_error (messages::notQuorvan);
}

void checkFirmware (const Payload& statusRecord)
{
    // A record under 4 bytes already throws from inside readU32. One of 4 to 29 bytes with the
    // right rate gets past this test and throws from readU16 below.
    if (readU32 (statusRecord, status::sampleRateOffset) != requiredSampleRate)
        throw std::runtime_error (messages::wrongFirmware);

    if (readU16 (statusRecord, status::firmwareIdOffset) != requiredFirmwareId)
        throw std::runtime_error (messages::wrongFirmware);
}

int firmwareBuildOf (const Payload& statusRecord) noexcept
{
    // Tested here instead of through readU16, whose exception would end the program in a noexcept
    // function.
    if (statusRecord.size() < status::firmwareIdOffset + 2)
        return -1;

    // Bytes FF E7 give 0xFF | 0xE700 = 59391. Results stay within 0 to 65535, so -1 cannot be
    // mistaken for a build.
    return statusRecord[status::firmwareIdOffset] | (statusRecord[status::firmwareIdOffset + 1] << 8);
}

juce::String describeStatus (const Payload& statusRecord)
{
    // Read in this order so that a short record fails at the same length test every time.
    const auto errors = readU32 (statusRecord, status::errorsOffset);
    const auto losses = readU32 (statusRecord, status::lossesOffset);
    const auto lineIn = readU16 (statusRecord, status::lineInOffset);

    return juce::String (lineIn != 0 ? "Connected / LINE-IN ON / losses " : "Connected / STOPPED / losses ")
           + juce::String (static_cast<juce::uint32> (losses)) + " / errors "
           + juce::String (static_cast<juce::uint32> (errors));
}

Payload controlWritePayload (int id, int value)
{
    // Global bypass is tested before any masking, so 65536 still counts as on there, while another
    // control would send 0. Id 20 with value 1 becomes 14 00 FF FF.
    const auto wireValue = id == globalBypassId ? (value != 0 ? 0xFFFF : 0) : (value & 0xFFFF);

    return { static_cast<std::uint8_t> (id & 0xFF), static_cast<std::uint8_t> ((id >> 8) & 0xFF),
             static_cast<std::uint8_t> (wireValue & 0xFF), static_cast<std::uint8_t> ((wireValue >> 8) & 0xFF) };
}

} // namespace kolt::device
