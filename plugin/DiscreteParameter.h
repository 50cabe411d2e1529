// SPDX-License-Identifier: GPL-3.0-or-later. Copyright (c) 2026 the QuorvanKolt developers; see packaging/plugins-copyright.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace kolt
{

/**
    A parameter that runs in whole steps from 0 to a maximum and says so to hosts.

    juce::AudioParameterInt counts its steps but does not report itself as
    discrete, so hosts took the controls for smooth values: a VST3 host saw a
    step count of 0, drew sliders and let automation glide between steps. This
    one is discrete, with maximum + 1 steps (a VST3 stepCount equal to the
    maximum), and its value texts are whole numbers.
*/
class DiscreteParameter : public juce::AudioParameterInt
{
public:
    DiscreteParameter (const juce::ParameterID& parameterId, const juce::String& parameterName, int maximum);

    bool isDiscrete() const override { return true; }

private:
    JUCE_DECLARE_NON_COPYABLE (DiscreteParameter)
};

} // namespace kolt
