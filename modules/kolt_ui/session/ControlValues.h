// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include <kolt_link/kolt_link.h>

#include <cstddef>

namespace kolt
{

/**
    The values a program holds of the 44 controls, in the control table's terms
    ("Global bypass" on is 1) and in the table's row order: what a DeviceSession
    sends to the device when they change, and where it puts the device's values
    when it takes them.

    A plugin's are its host parameters. getValue() is called on the session's own
    thread while other threads may set values, so it must be safe from any thread.
*/
class ControlValues
{
public:
    virtual ~ControlValues() = default;

    /** A row's value now. Called from any thread. */
    virtual int getValue (std::size_t row) const noexcept = 0;

    /** Puts a value the session took into a row: the device's, or a restored
        session's. Called on the session's thread, or by restoreValues()'s caller,
        never while the session holds its lock: it may call into a plugin's host,
        which may call the session back from another thread.
    */
    virtual void takeValue (std::size_t row, int value) = 0;
};

} // namespace kolt
