// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "ControlBlocks.h"

#include "ControlTable.h"
#include "../link/Messages.h"

#include <stdexcept>

namespace kolt
{

namespace
{
int readSlot (const Payload& block, long position)
{
    // The position is signed so that a negative one is caught before the cast would turn it into a
    // huge index. Both bytes must fit: in a 64-byte block 62 is the last position accepted.
    if (position < 0 || static_cast<std::size_t> (position) + 2 > block.size())
        throw std::runtime_error (messages::shortResponse);

    const auto p = static_cast<std::size_t> (position);
    return block[p] + 256 * block[p + 1];
}
} // namespace

ControlMap decodeControlBlocks (const Payload& controlBlock, const Payload& expandedBlock)
{
    using namespace controlBlocks;

    if (controlBlock.size() != controlBlockSize || expandedBlock.size() < minExpandedBlockSize)
        throw std::runtime_error (messages::notExpandedFirmware);

    ControlMap values;

    for (auto& info : controlTable)
    {
        const auto id = info.id;

        // Tested first, as control 32 follows neither slot rule. Ids below it sit at twice their
        // id; the rest count from 64, so control 89 is read from bytes 50 and 51.
        if (id == byteControlId)
            values[id] = controlBlock[byteControlOffset];
        else if (id < byteControlId)
            values[id] = readSlot (controlBlock, 2L * id);
        else
            values[id] = readSlot (expandedBlock, 2L * id - 2L * firstExpandedId);
    }

    return values;
}

} // namespace kolt
