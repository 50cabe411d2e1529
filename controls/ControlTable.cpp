// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "ControlTable.h"

namespace kolt
{

// clang-format off
const std::array<ControlInfo, numControls> controlTable { {
    { 0, "Glitch amount", 65535 },
    { 1, "Glitch probability", 65535 },
    { 2, "Delay time", 65535 },
    { 3, "Delay feedback", 65535 },
    { 4, "Filter cutoff", 65535 },
    { 5, "Filter resonance", 65535 },
    { 13, "Wavefolder drive", 65535 },
    { 14, "VCA level", 65535 },
    { 11, "LFO rate", 65535 },
    { 12, "LFO depth", 65535 },
    { 15, "Chaos amount", 65535 },
    { 24, "Delay 2 time", 65535 },
    { 25, "Delay 2 feedback", 65535 },
    { 67, "Chorus depth", 65535 },
    { 70, "Flanger depth", 65535 },
    { 72, "Crusher bits", 65535 },
    { 75, "Freeze hold", 65535 },
    { 79, "Tremolo depth", 65535 },
    { 82, "Auto-pan depth", 65535 },
    { 84, "Envelope depth", 65535 },
    { 6, "Dry mix", 65535 },
    { 7, "Glitch mix", 65535 },
    { 8, "Delay mix", 65535 },
    { 9, "Filter mix", 65535 },
    { 16, "Wavefolder mix", 65535 },
    { 17, "VCA mix", 65535 },
    { 26, "Delay 2 mix", 65535 },
    { 68, "Chorus mix", 65535 },
    { 71, "Flanger mix", 65535 },
    { 74, "Crusher mix", 65535 },
    { 77, "Freeze mix", 65535 },
    { 80, "Tremolo mix", 65535 },
    { 83, "Auto-pan mix", 65535 },
    { 10, "Master", 65535 },
    { 20, "Global bypass", 1 },
    { 32, "Routes mask", 63 },
    { 27, "Delay 2 routing", 3 },
    { 64, "Expanded routes", 127 },
    { 18, "LFO targets", 3 },
    { 19, "Chaos targets", 3 },
    { 22, "Bypass mask", 255 },
    { 65, "Expanded bypass", 127 },
    { 88, "Mute mask", 8191 },
    { 89, "Solo mask", 8191 },
} };
// clang-format on

const ControlInfo* findControl (int id) noexcept
{
    // The rows are searched one by one because they stand in the documented order, not by id, and
    // the ids have gaps, so an id cannot serve as an index: id 3 happens to be at index 3, but id
    // 13 is at index 6. The loop takes rows by reference, so the address returned is that of the
    // row in controlTable itself and stays good for as long as the table does.
    for (auto& info : controlTable)
        if (info.id == id)
            return &info;

    // Ids in a gap, such as 21, as well as negative ones and those above 89, end up here, so a
    // caller with an unchecked id must test the result before using it.
    return nullptr;
}

} // namespace kolt
