// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "controls/ControlBlocks.h"
#include "controls/ControlTable.h"
#include "link/Messages.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>

namespace kolt
{
namespace
{

std::string messageOf (const Payload& control, const Payload& expanded)
{
    try
    {
        decodeControlBlocks (control, expanded);
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
    return "no failure";
}

/** Blocks whose every byte is its own offset (control) or offset + 128 (expanded),
    so that any slot read from the wrong place shows.
*/
Payload patternBlock (std::size_t size, int base)
{
    Payload p (size);
    for (std::size_t i = 0; i < size; ++i)
        p[i] = static_cast<std::uint8_t> ((static_cast<int> (i) + base) & 0xFF);
    return p;
}

TEST (ControlTable, HoldsFortyFourDistinctIdsInTheDocumentedRanges)
{
    std::set<int> ids;

    for (auto& info : controlTable)
    {
        ids.insert (info.id);
        EXPECT_TRUE ((info.id >= 0 && info.id <= 32) || (info.id >= 64 && info.id <= 89)) << info.id;
        EXPECT_NE (info.name, nullptr);
        EXPECT_GT (info.maximum, 0);
    }

    EXPECT_EQ (ids.size(), 44u);
    EXPECT_EQ (controlTable.front().id, 0);
    EXPECT_EQ (controlTable.back().id, 89);
    EXPECT_STREQ (findControl (3)->name, "Delay feedback");
    EXPECT_EQ (findControl (20)->maximum, 1);
    EXPECT_EQ (findControl (21), nullptr);
}

TEST (ControlBlocks, ReadEveryControlFromItsDocumentedPlace)
{
    const auto control = patternBlock (110, 0);
    const auto expanded = patternBlock (64, 128);
    const auto values = decodeControlBlocks (control, expanded);

    ASSERT_EQ (values.size(), 44u);

    for (auto& info : controlTable)
    {
        int expected;

        if (info.id == 32)
            expected = control[72];
        else if (info.id < 32)
            expected = control[2 * info.id] + 256 * control[2 * info.id + 1];
        else
            expected = expanded[2 * info.id - 128] + 256 * expanded[2 * info.id - 127];

        EXPECT_EQ (values.at (info.id), expected) << info.name;
    }

    // Spot checks written out by hand against the block layout.
    EXPECT_EQ (values.at (0), 0x0100);
    EXPECT_EQ (values.at (27), 54 + 256 * 55);
    EXPECT_EQ (values.at (64), 128 + 256 * 129);
    EXPECT_EQ (values.at (89), (128 + 50) + 256 * (128 + 51));
}

TEST (ControlBlocks, ValuesAreRawAndControl32IsOneByte)
{
    auto control = Payload (110, 0);
    control[6] = 0x34; // control 3
    control[7] = 0x12;
    control[40] = 0xFF; // Global bypass, maximum 1, stays as read
    control[41] = 0xFF;
    control[72] = 0xFE; // control 32
    control[73] = 0xFF; // does not contribute
    control[42] = 0x55; // slot 21 is not a control
    control[43] = 0x55;

    const auto values = decodeControlBlocks (control, Payload (64, 0));

    EXPECT_EQ (values.at (3), 4660);
    EXPECT_EQ (values.at (20), 65535);
    EXPECT_EQ (values.at (32), 0xFE);
    EXPECT_EQ (values.count (21), 0u);
    EXPECT_EQ (values.size(), 44u);
}

TEST (ControlBlocks, RefuseBlocksOfTheWrongSize)
{
    for (std::size_t size : { 0, 109, 111, 1024 })
        EXPECT_EQ (messageOf (Payload (size, 0), Payload (64, 0)), messages::notExpandedFirmware) << size;

    EXPECT_EQ (messageOf (Payload (110, 0), Payload (63, 0)), messages::notExpandedFirmware);
    EXPECT_EQ (messageOf (Payload (110, 0), Payload {}), messages::notExpandedFirmware);

    // A longer expanded block is fine; its extra bytes are not read.
    EXPECT_EQ (decodeControlBlocks (Payload (110, 0), Payload (1024, 0xFF)).at (89), 0xFFFF);
    EXPECT_EQ (decodeControlBlocks (Payload (110, 0), Payload (1024, 0xFF)).size(), 44u);
}

} // namespace
} // namespace kolt
