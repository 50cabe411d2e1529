// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include "controls/ControlTable.h"
#include "link/KoltTypes.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace kolt::ctl
{

/** The controls in the table's order, as a table for people or as one JSON object. */
void printControls (const juce::String& port, const ControlMap& read, const std::vector<const ControlInfo*>& shown,
                    bool json);

} // namespace kolt::ctl
