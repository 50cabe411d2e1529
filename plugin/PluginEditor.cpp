// SPDX-License-Identifier: GPL-3.0-or-later. Copyright (c) 2026 the QuorvanKolt developers; see packaging/plugins-copyright.
#include "PluginEditor.h"

namespace kolt
{

PluginEditor::PluginEditor (PluginProcessor& p)
    : AudioProcessorEditor (p)
    , processor (p)
{
    for (auto* component : std::initializer_list<juce::Component*> { &portLabel, &portBox, &connectButton,
                                                                      &disconnectButton, &statusLabel,
                                                                      &stateProblemLabel })
        addAndMakeVisible (component);

    portBox.setText (processor.getDeviceSession().getPort().toOpen(), false);
    connectButton.onClick = [this]
    { processor.connectTo (DeviceSession::Port::fromPath (portBox.getText())); };
    disconnectButton.onClick = [this] { processor.disconnect(); };

    setResizable (true, true);
    setResizeLimits (420, 120, 2400, 1600);
    setSize (640, 160);
    timerCallback();
    startTimerHz (refreshHz);
}

PluginEditor::~PluginEditor() = default;

void PluginEditor::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

void PluginEditor::resized()
{
    auto area = getLocalBounds().reduced (10);
    auto portRow = area.removeFromTop (28);
    portLabel.setBounds (portRow.removeFromLeft (40));
    disconnectButton.setBounds (portRow.removeFromRight (100));
    connectButton.setBounds (portRow.removeFromRight (90).withTrimmedRight (6));
    portBox.setBounds (portRow.withTrimmedRight (6));
    area.removeFromTop (8);
    statusLabel.setBounds (area.removeFromTop (24));
    stateProblemLabel.setBounds (area.removeFromTop (40));
}

void PluginEditor::timerCallback()
{
    const auto report = processor.getDeviceSession().getReport();
    statusLabel.setText (report.statusText, juce::dontSendNotification);
    stateProblemLabel.setText (processor.getStateProblem(), juce::dontSendNotification);
}

} // namespace kolt
