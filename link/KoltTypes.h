// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace kolt
{

/** Bytes carried inside a frame: a request's arguments or a response's result. */
using Payload = std::vector<std::uint8_t>;

/** Control id to control value, in ascending id order.

    The type of the queued writes, of the published read and of every snapshot
    a caller takes. Values are unsigned 16-bit quantities held in an int
    (8-bit for control 32); nothing scales or clamps them.
*/
using ControlMap = std::map<int, int>;

} // namespace kolt
