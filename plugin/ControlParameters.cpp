// SPDX-License-Identifier: GPL-3.0-or-later. Copyright (c) 2026 the QuorvanKolt developers; see packaging/plugins-copyright.
#include "ControlParameters.h"

namespace kolt
{

ControlParameters::ControlParameters (juce::AudioProcessor& owner)
{
    for (std::size_t row = 0; row < numControls; ++row)
    {
        const auto& control = controlTable[row];
        auto parameter = std::make_unique<juce::AudioParameterInt> (
            juce::ParameterID { parameterIdFor (control.id), firstParameterVersion }, control.name, 0,
            control.maximum, 0);

        parameters[row] = parameter.get();
        owner.addParameter (parameter.release());
    }
}

void ControlParameters::setValueNotifyingHost (std::size_t row, int value)
{
    auto& parameter = *parameters[row];
    const auto clamped = parameter.getNormalisableRange().getRange().clipValue ((float) value);
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (clamped));
}

juce::String ControlParameters::parameterIdFor (int controlId)
{
    return "control" + juce::String (controlId);
}

} // namespace kolt
