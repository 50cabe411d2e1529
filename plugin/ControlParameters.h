// SPDX-License-Identifier: GPL-3.0-or-later. Copyright (c) 2026 the QuorvanKolt developers; see
// packaging/plugins-copyright.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <kolt_ui/kolt_ui.h>

#include "DiscreteParameter.h"

#include "controls/ControlTable.h"

#include <array>

namespace kolt
{

/**
    The plugin's host parameters: one per device control, all 44, in the order
    of the control table, each named as the table names it and running in whole
    steps from 0 to the control's documented maximum. Hosts see each as what it
    is: discrete, with maximum + 1 steps (DiscreteParameter), and "Global
    bypass" as a switch (a juce::AudioParameterBool). Values are in the table's
    terms: bypass on is 1, whatever form it takes on the wire.

    Hosts store parameters by their IDs ("control3" for control 3, at parameter
    version 1), so the IDs never change once released: a new control gets a new
    ID with a higher version, and none is ever renamed or reused.

    Each parameter's value is an atomic inside JUCE's parameter, which is what
    the other threads read: the host may set it from any thread, the audio
    thread included, and nothing here takes a lock. They are the values the
    plugin's DeviceSession carries to the device.
*/
class ControlParameters : public ControlValues
{
public:
    /** Creates the 44 parameters and hands them to the processor. */
    explicit ControlParameters (juce::AudioProcessor& owner);

    /** The parameter of the control in the given row of the control table. */
    juce::RangedAudioParameter& operator[] (std::size_t row) const noexcept { return *parameters[row]; }

    /** The current value of a row's parameter, as an integer. Lock-free. */
    int getValue (std::size_t row) const noexcept override;

    /** Takes a value into a row's parameter as setValueNotifyingHost() does. */
    void takeValue (std::size_t row, int value) override { setValueNotifyingHost (row, value); }

    /** Sets a row's parameter and tells the host, clamping to the parameter's range. */
    void setValueNotifyingHost (std::size_t row, int value);

    /** The ID a control's parameter is stored under in sessions. */
    static juce::String parameterIdFor (int controlId);

    /** The version of the parameter set the 44 IDs first appeared in. */
    static constexpr int firstParameterVersion = 1;

private:
    std::array<juce::RangedAudioParameter*, numControls> parameters {};

    JUCE_DECLARE_NON_COPYABLE (ControlParameters)
};

} // namespace kolt
