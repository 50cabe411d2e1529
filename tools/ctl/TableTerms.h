// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include "controls/ControlTable.h"

#include <juce_core/juce_core.h>

namespace kolt::ctl
{

/** The control an argument names: an id, or a name of the table in any case. Refuses the
    run (exit 2) for anything else.
*/
const ControlInfo& controlNamed (const juce::String& given);

/** A value as a person writes it, decimal or 0x-prefixed hexadecimal, checked against the
    control's range. Refuses the run, naming the control and its range, for anything else.
*/
int valueFor (const ControlInfo& control, const juce::String& given);

/** A read value in the table's terms: the device's own form of a valid value (0xFFFF, the
    "Global bypass" on) is shown as that value; anything else as read.
*/
int tableValueOf (const ControlInfo& control, int read);

} // namespace kolt::ctl
