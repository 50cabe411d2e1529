// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include "link/KoltTypes.h"
#include "sim/DeviceSettings.h"

#include <juce_core/juce_core.h>

#include <map>

namespace kolt::sim
{

/** The simulated device's state and what it answers, without any I/O.

    It holds the stored control values and builds the answer payload of every
    command from them and from the settings: the identity, the status record,
    the two control blocks, and the empty answer of setControl and of every
    other command. setControl stores its value as it answers.

    Every id has a stored value from the start until something writes it: a
    distinct default (1000 + 37 * id, its low 16 bits), so that an answer that
    mixes up slots shows; the controls of the control table whose maximum is
    below that start at distinct values within their maximum ("Global bypass"
    at 0), so every control of a fresh device holds a valid value. Writes store
    any value the wire carries. Control 32 is held as one byte, as the control
    block carries it.

    Not thread-safe: SimulatedDevice guards it with its lock.
*/
class DeviceModel
{
public:
    DeviceModel() = default;

    /** The answer payload to a request; a setControl request is applied first
        (unless the settings ignore writes). A setControl whose payload is not
        exactly 4 bytes is answered but changes nothing.
    */
    Payload answer (const DeviceSettings& settings, int command, const Payload& requestPayload);

    /** The stored value of any id (its default until written). */
    int getControl (int id) const;

    /** Stores a value as the device keeps it: 16 bits, 8 bits for control 32. */
    void setControl (int id, int value);

    /** The 44 controls of the control table, as the blocks report them. */
    ControlMap getControlValues() const;

    /** The value an id holds until it is written. */
    static int defaultValue (int id) noexcept;

    /** The status record, sized to settings.statusLength. */
    static Payload buildStatusRecord (const DeviceSettings& settings);

    /** The control block (command 9), sized to settings.controlBlockLength. */
    Payload buildControlBlock (const DeviceSettings& settings) const;

    /** The expanded control block (command 11), sized to settings.expandedBlockLength. */
    Payload buildExpandedBlock (const DeviceSettings& settings) const;

private:
    std::map<int, int> writtenValues;

    JUCE_DECLARE_NON_COPYABLE (DeviceModel)
};

} // namespace kolt::sim
