// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "sim/DeviceModel.h"

#include "controls/ControlBlocks.h"
#include "controls/ControlTable.h"
#include "link/DeviceCommands.h"
#include "link/Frame.h"

#include <algorithm>

namespace kolt::sim
{

namespace
{
constexpr std::size_t controlWritePayloadSize = 4;

/** The control block holds two-byte slots for the controls below this id. */
constexpr int controlBlockSlots = 32;

/** The starting values of the controls whose maximum is below 1000 + 37 * id. */
struct ControlStart
{
    int id, value;
};

constexpr ControlStart narrowControlStarts[] = {
    { 20, 0 },   // "Global bypass": off
    { 32, 45 },  // "Routes mask" 0b101101
    { 27, 3 },   // "Delay 2 routing"
    { 64, 85 },  // "Expanded routes" 0b1010101
    { 18, 1 },   // "LFO targets"
    { 19, 2 },   // "Chaos targets"
    { 22, 165 }, // "Bypass mask" 0b10100101
    { 65, 42 },  // "Expanded bypass" 0b0101010
};

/** A payload longer than this cannot be declared in a frame's 16-bit length. */
constexpr std::size_t maxDeclarablePayload = 0xFFFF;

void putU16 (Payload& bytes, std::size_t offset, std::uint32_t value)
{
    bytes[offset] = static_cast<std::uint8_t> (value & 0xFF);
    bytes[offset + 1] = static_cast<std::uint8_t> ((value >> 8) & 0xFF);
}

void putU32 (Payload& bytes, std::size_t offset, std::uint32_t value)
{
    putU16 (bytes, offset, value & 0xFFFF);
    putU16 (bytes, offset + 2, value >> 16);
}

/** Brings a payload built at its natural size to the length the settings ask for. */
Payload sizedTo (Payload bytes, std::size_t length)
{
    bytes.resize (std::min (length, maxDeclarablePayload), 0);
    return bytes;
}
} // namespace

Payload DeviceModel::answer (const DeviceSettings& settings, int command, const Payload& requestPayload)
{
    switch (command)
    {
        case device::identifyCommand:
            return Payload (settings.identity.begin(), settings.identity.end());

        case device::statusCommand:
            return buildStatusRecord (settings);

        case controlBlocks::readControlsCommand:
            return buildControlBlock (settings);

        case controlBlocks::readExpandedControlsCommand:
            return buildExpandedBlock (settings);

        case device::setControlCommand:
            if (requestPayload.size() == controlWritePayloadSize && ! settings.ignoreWrites)
                setControl (readU16 (requestPayload, 0), readU16 (requestPayload, 2));

            return {};

        default:
            return {};
    }
}

int DeviceModel::getControl (int id) const
{
    const auto written = writtenValues.find (id);
    return written != writtenValues.end() ? written->second : defaultValue (id);
}

void DeviceModel::setControl (int id, int value)
{
    writtenValues[id] = value & (id == controlBlocks::byteControlId ? 0xFF : 0xFFFF);
}

ControlMap DeviceModel::getControlValues() const
{
    ControlMap values;

    for (auto& info : controlTable)
        values[info.id] = getControl (info.id);

    return values;
}

int DeviceModel::defaultValue (int id) noexcept
{
    const auto value = (1000 + 37 * id) & 0xFFFF;

    // The controls whose documented maximum lies below that start at values of their
    // own, each valid and distinct, so that a device fresh from the simulator holds
    // nothing a person could not set (bypass off, a few bits of each mask).
    for (const auto& start : narrowControlStarts)
        if (start.id == id)
            return start.value;

    return id == controlBlocks::byteControlId ? (value & 0xFF) : value;
}

Payload DeviceModel::buildStatusRecord (const DeviceSettings& settings)
{
    using namespace device::status;

    // Bytes the host does not interpret stay zero.
    Payload record (recordSize, 0);
    putU32 (record, sampleRateOffset, settings.sampleRate);
    putU32 (record, lossesOffset, settings.losses);
    putU32 (record, errorsOffset, settings.errors);
    putU16 (record, firmwareIdOffset, settings.firmwareId);
    putU16 (record, lineInOffset, settings.lineIn);
    return sizedTo (std::move (record), settings.statusLength);
}

Payload DeviceModel::buildControlBlock (const DeviceSettings& settings) const
{
    using namespace controlBlocks;

    Payload block (controlBlockSize, 0);

    for (int id = 0; id < controlBlockSlots; ++id)
        putU16 (block, 2 * static_cast<std::size_t> (id), static_cast<std::uint32_t> (getControl (id)));

    block[byteControlOffset] = static_cast<std::uint8_t> (getControl (byteControlId));
    return sizedTo (std::move (block), settings.controlBlockLength);
}

Payload DeviceModel::buildExpandedBlock (const DeviceSettings& settings) const
{
    // Every whole slot of the requested length carries its control; an odd last byte stays zero.
    Payload block (std::min (settings.expandedBlockLength, maxDeclarablePayload), 0);

    for (std::size_t slot = 0; 2 * slot + 1 < block.size(); ++slot)
        putU16 (block, 2 * slot,
                static_cast<std::uint32_t> (getControl (controlBlocks::firstExpandedId + static_cast<int> (slot))));

    return block;
}

} // namespace kolt::sim
