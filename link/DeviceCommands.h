// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include "KoltTypes.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>

namespace kolt
{

/** The device's command set as the host uses it, and the pure parts of judging
    its answers: identity, the status record, the control write payload.

    The transactions themselves belong to the link; everything here works on
    payloads only, so it can be tested and fuzzed without a device.
*/
namespace device
{
constexpr int identifyCommand = 1;
constexpr int statusCommand = 2;
constexpr int setControlCommand = 3;

/** The only identity accepted: these 9 bytes, nothing before or after. */
constexpr const char* identity = "QUORVAN/1";

/** The one tested firmware: its sample rate and build id. */
constexpr std::uint32_t requiredSampleRate = 48000;
constexpr std::uint16_t requiredFirmwareId = 59391; // 0xE7FF

/** Fields of the status record that the host reads; other bytes are not interpreted. */
namespace status
{
constexpr std::size_t sampleRateOffset = 0;  // u32
constexpr std::size_t lossesOffset = 8;      // u32
constexpr std::size_t errorsOffset = 20;     // u32
constexpr std::size_t firmwareIdOffset = 28; // u16
constexpr std::size_t lineInOffset = 30;     // u16
constexpr std::size_t recordSize = 32;
} // namespace status

/** The control whose wire value is 0xFFFF for any non-zero value, and 0 for zero. */
constexpr int globalBypassId = 20;

/** Throws "Not a QUORVAN device" unless the answer is exactly the identity. */
void checkIdentity (const Payload& identifyAnswer);

/** Throws "Requires tested expanded Line-In firmware (59391)" unless the record shows
    48000 Hz and firmware 59391. The rate is judged before the length the firmware
    id needs, so a short record with a wrong rate gets the firmware message; a short
    record otherwise gets "Short response".
*/
void checkFirmware (const Payload& statusRecord);

/** The firmware build a status record reports, or -1 when the record ends before it. */
int firmwareBuildOf (const Payload& statusRecord) noexcept;

/** The link's status text for a status record, e.g.
    "Connected / LINE-IN ON / losses 0 / errors 7". Throws "Short response" for a
    record shorter than 32 bytes.
*/
juce::String describeStatus (const Payload& statusRecord);

/** The 4-byte argument of a control write: id and wire value, each u16 little-endian. */
Payload controlWritePayload (int id, int value);
} // namespace device

} // namespace kolt
