// SPDX-License-Identifier: GPL-3.0-or-later. Copyright (c) 2026 the QuorvanKolt developers; see packaging/plugins-copyright.
#pragma once

#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace kolt
{

/**
    The plugin's window: the port with Connect and Disconnect, the link's status
    in its own words, and why a saved state was not used.
*/
class PluginEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    explicit PluginEditor (PluginProcessor& processor);
    ~PluginEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    void timerCallback() override;

    PluginProcessor& processor;

    juce::Label portLabel { {}, "Port" };
    juce::TextEditor portBox;
    juce::TextButton connectButton { "Connect" }, disconnectButton { "Disconnect" };
    juce::Label statusLabel, stateProblemLabel;

    static constexpr int refreshHz = 15;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginEditor)
};

} // namespace kolt
