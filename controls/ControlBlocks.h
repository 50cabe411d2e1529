// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include "../link/KoltTypes.h"

#include <cstddef>

namespace kolt
{

/** Layout of the two blocks in which the device reports its control values.

    The control block (answer to command 9) is exactly 110 bytes: 32 two-byte
    slots for controls 0 to 31, then control 32 as the single byte at 72.
    The expanded control block (answer to command 11) is at least 64 bytes:
    slot k holds control 64 + k. Slots are unsigned 16-bit little-endian.
*/
namespace controlBlocks
{
constexpr int readControlsCommand = 9;
constexpr int readExpandedControlsCommand = 11;

constexpr std::size_t controlBlockSize = 110;
constexpr std::size_t minExpandedBlockSize = 64;

/** The one control held as a single byte, and where. */
constexpr int byteControlId = 32;
constexpr std::size_t byteControlOffset = 72;

/** Ids above this are read from the expanded block. */
constexpr int firstExpandedId = 64;
} // namespace controlBlocks

/** Turns the two blocks into a map of all 44 controls of the control table.

    Values are taken as stored: not scaled, masked or clamped. Throws
    std::runtime_error with "Requires expanded QUORVAN firmware" when the
    control block is not exactly 110 bytes or the expanded block is shorter
    than 64, and "Short response" for a slot outside its block.
*/
ControlMap decodeControlBlocks (const Payload& controlBlock, const Payload& expandedBlock);

} // namespace kolt
