// SPDX-License-Identifier: GPL-3.0-or-later. Copyright (c) 2026 the QuorvanKolt developers; see packaging/plugins-copyright.
#pragma once

#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <kolt_ui/kolt_ui.h>

#include <optional>

namespace kolt
{

/**
    The plugin's window, with the panel's look: the port bar (port, Connect or
    Disconnect, Read all, the link's status in its own words), the 44 controls
    in their groups, the loss and error counters over time, and a line saying
    why a saved state was not used when it was not.

    The controls show the host's parameters as they change, automation
    included; a change made here reaches the host as a parameter gesture (begin,
    value, end), so that hosts record it as automation, and the plugin's sender
    carries it on to the device.
*/
class PluginEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    explicit PluginEditor (PluginProcessor& processor);
    ~PluginEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    static constexpr int defaultWidth = 960, defaultHeight = 760;

private:
    void timerCallback() override;
    void changeParameter (int id, int value);
    void sampleCounters (const juce::String& statusText);

    PluginProcessor& processor;

    PortBar portBar;
    ControlGrid controlGrid;
    juce::Viewport controlView;
    StatusPlot statusPlot;
    juce::Label stateProblemLabel;

    std::optional<StatusCounters> lastPlotted;
    double lastPlotSampleMs = 0;

    static constexpr int refreshIntervalMs = 40;
    static constexpr double plotSampleIntervalMs = 500.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginEditor)
};

} // namespace kolt
