// SPDX-License-Identifier: GPL-3.0-or-later. Copyright (c) 2026 the QuorvanKolt developers; see packaging/plugins-copyright.
#pragma once

#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <kolt_ui/kolt_ui.h>

#include <optional>

namespace kolt
{

/**
    The plugin's window, with the panel's look: the port bar (port, Find device,
    Connect or Disconnect, Read all, the link's status in its own words), the 44
    controls in their groups, the loss and error counters over time, and a line
    saying why a saved state was not used when it was not.

    The port list follows the machine's ports as they come and go and offers the
    remembered port first; opening the editor opens and probes nothing. Find
    device asks the USB serial ports (or the port typed, when the system does not
    list it) and shows what answered beside the names; Connect sends only the
    name in the box. While the instance keeps trying a busy or missing port, the
    bar says so and its Disconnect stops the trying.

    The controls show the host's parameters as they change, automation
    included; a change made here reaches the host as a parameter gesture (begin,
    value, end), so that hosts record it as automation, and the plugin's sender
    carries it on to the device.

    Open settings and Save settings (Ctrl+O, Ctrl+S) take the instance's values
    from and to a settings file (the format QuorvanKoltCtl saves and loads)
    through JUCE's own file chooser; an opened file's values become parameter
    gestures like the person's own, so the host's undo takes them back.
*/
class PluginEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    explicit PluginEditor (PluginProcessor& processor);
    ~PluginEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The panel's own size, at which every row reads well, the masks' bits too. */
    static constexpr int defaultWidth = 1280, defaultHeight = 900;
    static constexpr int minimumHeight = 560;

private:
    void timerCallback() override;
    void changeParameter (int id, int value);
    void showPort (const DeviceSession::Report& report);
    void chooseFileToOpen();
    void chooseFileToSave();
    void showFileOutcome (const juce::String& title, const juce::Result& result, const juce::String& done);
    bool keyPressed (const juce::KeyPress& key) override;

    PluginProcessor& processor;

    PortBar portBar;
    ControlGrid controlGrid;
    juce::Viewport controlView;
    StatusPlot statusPlot;
    juce::Label stateProblemLabel;
    juce::TextButton openButton { "Open settings..." }, saveButton { "Save settings..." };
    juce::Label fileNote;
    SettingsFileChooser fileChooser;

    juce::String shownSessionPort; // the instance's port as last put in the box
    juce::String settingsProblem;  // why the shared settings file could not be read, if it could not

    static constexpr int refreshIntervalMs = 40;
    // A find's answers, then its ports closed: the link waits about a second for a close.
    static constexpr int findEndWaitMs = DeviceFinder::probeTimeLimitMs + 1500;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginEditor)
};

} // namespace kolt
