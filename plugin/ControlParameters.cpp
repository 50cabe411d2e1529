// SPDX-License-Identifier: GPL-3.0-or-later. Copyright (c) 2026 the QuorvanKolt developers; see packaging/plugins-copyright.
#include "ControlParameters.h"

namespace kolt
{

ControlParameters::ControlParameters (juce::AudioProcessor& owner)
{
    for (std::size_t row = 0; row < numControls; ++row)
    {
        const auto& control = controlTable[row];
        const juce::ParameterID id { parameterIdFor (control.id), firstParameterVersion };
        std::unique_ptr<juce::RangedAudioParameter> parameter;

        // A control of two values is a switch to hosts; its normalised values (0 and 1)
        // are the same as those of the whole-number parameter it replaces, so saved
        // sessions and automation keep their meaning.
        if (control.maximum == 1)
            parameter = std::make_unique<juce::AudioParameterBool> (
                id, control.name, false,
                juce::AudioParameterBoolAttributes()
                    .withStringFromValueFunction ([] (bool on, int) { return juce::String (on ? 1 : 0); })
                    .withValueFromStringFunction ([] (const juce::String& text)
                                                  { return text.trim().getIntValue() != 0
                                                           || text.trim().equalsIgnoreCase ("on"); }));
        else
            parameter = std::make_unique<DiscreteParameter> (id, control.name, control.maximum);

        parameters[row] = parameter.get();
        owner.addParameter (parameter.release());
    }
}

int ControlParameters::getValue (std::size_t row) const noexcept
{
    const auto& parameter = *parameters[row];
    return juce::roundToInt (parameter.convertFrom0to1 (parameter.getValue()));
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
