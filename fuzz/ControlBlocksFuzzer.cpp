// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
/*  kolt_fuzz_control_blocks: the read-out of the two control blocks.

    Input: flags (u8), sequence (u32), split (u16), then the body. The first
    `split` bytes of the body (all of it when shorter) are the first part, the
    rest the second.

    Without flags::repair the two parts are the control block and the expanded
    control block themselves. With it they are the answers to the readControls
    and readExpandedControls commands (sequences s and s + 1) as the link reads
    them: each is repaired to pass the response checks, checked, and its payload
    decoded, which is the whole path from the wire to the control map.

    A run stops when a decoded map does not hold exactly the 44 controls of the
    table with values 0 to 65535 (0 to 255 for control 32), when the read-out
    fails although both blocks have their documented sizes, or when a failure
    carries another text than the size failure's.
*/

#include "controls/ControlBlocks.h"
#include "controls/ControlTable.h"
#include "fuzz/FuzzSupport.h"
#include "link/Frame.h"
#include "link/Messages.h"

#include <algorithm>
#include <optional>

namespace
{
using kolt::Payload;
using kolt::fuzz::require;

/** The payload of an answer that passed the response checks, or nothing when it did not. */
std::optional<Payload> checkedPayload (const Payload& answer, int command, std::uint32_t sequence)
{
    try
    {
        return kolt::checkResponse (answer, command, sequence);
    }
    catch (const std::exception& failure)
    {
        kolt::fuzz::requireFailureIs (failure, { kolt::messages::invalidHeader,
                                                 kolt::messages::invalidLength,
                                                 kolt::messages::responseRejected });
        return std::nullopt;
    }
}

void decodeAndCheck (const Payload& controlBlock, const Payload& expandedBlock)
{
    using namespace kolt::controlBlocks;

    const bool sizesAsDocumented = controlBlock.size() == controlBlockSize && expandedBlock.size() >= minExpandedBlockSize;

    try
    {
        const auto values = kolt::decodeControlBlocks (controlBlock, expandedBlock);
        require (sizesAsDocumented);
        require (values.size() == kolt::numControls);

        for (auto& info : kolt::controlTable)
        {
            const auto found = values.find (info.id);
            require (found != values.end());
            require (found->second >= 0 && found->second <= (info.id == byteControlId ? 255 : 65535));
        }
    }
    catch (const std::exception& failure)
    {
        // Every slot the table names lies inside blocks of the documented sizes,
        // so the only failure left is the size test's.
        require (! sizesAsDocumented);
        kolt::fuzz::requireFailureIs (failure, { kolt::messages::notExpandedFirmware });
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using namespace kolt::controlBlocks;

    kolt::fuzz::FuzzInput input (data, size);
    const auto flags = input.takeU8();
    const auto sequence = input.takeU32();
    const auto split = std::min<std::size_t> (input.takeU16(), input.restSize());

    auto first = kolt::fuzz::exactCopy (input.rest(), split);
    auto second = kolt::fuzz::exactCopy (input.rest() + split, input.restSize() - split);

    if ((flags & kolt::fuzz::flags::repair) == 0)
    {
        decodeAndCheck (first, second);
        return 0;
    }

    const bool keepTrailingBytes = (flags & kolt::fuzz::flags::keepTrailingBytes) != 0;
    first = kolt::fuzz::repairResponseFrame (std::move (first), readControlsCommand, sequence, keepTrailingBytes);
    second = kolt::fuzz::repairResponseFrame (std::move (second), readExpandedControlsCommand, sequence + 1, keepTrailingBytes);

    const auto controlBlock = checkedPayload (first, readControlsCommand, sequence);
    const auto expandedBlock = checkedPayload (second, readExpandedControlsCommand, sequence + 1);

    if (controlBlock && expandedBlock)
        decodeAndCheck (kolt::fuzz::exactCopy (controlBlock->data(), controlBlock->size()),
                        kolt::fuzz::exactCopy (expandedBlock->data(), expandedBlock->size()));

    return 0;
}
