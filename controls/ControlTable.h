// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include <array>
#include <cstddef>

namespace kolt
{

/** One of the device's numbered controls: its id on the wire, its display name
    and the largest value that is meaningful for it.

    The maximum documents the control; nothing clamps or range-tests values
    against it.
*/
struct ControlInfo
{
    /** The control's number on the wire, in snapshots and in Link::setControl. */
    int id;
    /** The name people know it by, such as "Delay feedback". */
    const char* name;
    /** The largest value that means something to the device: 65535 for a level,
        a mask's bits all set for a mask (63 for six routes).
    */
    int maximum;
};

constexpr std::size_t numControls = 44;

/** The 44 controls of the device, in the order the device's documentation lists
    them: amounts, mixes, master, then routing and bypass masks.
*/
extern const std::array<ControlInfo, numControls> controlTable;

/** Returns the row for an id, or nullptr when the table has no such control. */
const ControlInfo* findControl (int id) noexcept;

} // namespace kolt
