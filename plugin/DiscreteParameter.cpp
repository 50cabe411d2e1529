// SPDX-License-Identifier: GPL-3.0-or-later. Copyright (c) 2026 the QuorvanKolt developers; see packaging/plugins-copyright.
#include "DiscreteParameter.h"

namespace kolt
{

DiscreteParameter::DiscreteParameter (const juce::ParameterID& parameterId, const juce::String& parameterName, int maximum)
    : juce::AudioParameterInt (parameterId, parameterName, 0, maximum, 0,
                               juce::AudioParameterIntAttributes().withStringFromValueFunction (
                                   [] (int wholeValue, int) { return juce::String (wholeValue); }))
{
}

} // namespace kolt
