// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "MainComponent.h"

namespace kolt::panel
{

namespace
{
constexpr const char* connectingText = "Connecting...";
} // namespace

MainComponent::MainComponent()
{
    setTitle ("QuorvanKoltPanel");
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);

    portBar.onConnect = [this] (const juce::String& port) { connectTo (port); };
    portBar.onDisconnect = [this]
    {
        connectionUnderWay = false;
        tracker.disconnect();
    };
    portBar.onReadAll = [this] { tracker.requestRead(); };
    portBar.setExplicitFocusOrder (1);
    addAndMakeVisible (portBar);

    controlGrid.onChange = [this] (int id, int value) { tracker.edit (id, value); };
    controlView.setViewedComponent (&controlGrid, false);
    controlView.setScrollBarsShown (true, false);
    controlView.setExplicitFocusOrder (2);
    addAndMakeVisible (controlView);

    addAndMakeVisible (statusPlot);

    lastStatusText = link.getStatusText();
    portBar.showLinkState (false, false, lastStatusText);

    startTimer (pollIntervalMs);
}

MainComponent::~MainComponent()
{
    stopTimer();
}

void MainComponent::connectTo (const juce::String& port)
{
    // Nothing to open yet: the port box is where the person goes next.
    if (port.isEmpty())
    {
        portBar.focusPortBox();
        return;
    }

    statusPlot.clear();
    lastPlotted.reset();
    connectionUnderWay = true;
    tracker.connect (port);
}

void MainComponent::timerCallback()
{
    if (tracker.update())
        controlGrid.showStates (tracker.getControls());

    lastConnected = link.isConnected();
    lastStatusText = link.getStatusText();

    // Connect was pressed and the worker has not yet answered with the link up or a failure.
    if (connectionUnderWay && (lastConnected || lastStatusText != connectingText))
        connectionUnderWay = false;

    portBar.showLinkState (lastConnected, connectionUnderWay, lastStatusText);

    // Values stay in view after the link went down, but nothing can be changed then.
    if (controlGrid.isEnabled() != lastConnected)
        controlGrid.setEnabled (lastConnected);

    if (lastConnected)
        sampleCounters();
}

void MainComponent::sampleCounters()
{
    const auto counters = StatusCounters::fromStatusText (lastStatusText);

    if (! counters)
        return;

    // A change of the counters is plotted at once, so that the plot's legend and the
    // status line always show the same read; otherwise one sample every interval.
    const auto now = juce::Time::getMillisecondCounterHiRes();
    const auto countersChanged =
        ! lastPlotted || lastPlotted->losses != counters->losses || lastPlotted->errors != counters->errors;

    if (countersChanged || now - lastPlotSampleMs >= plotSampleIntervalMs)
    {
        statusPlot.addSample (now, *counters);
        lastPlotSampleMs = now;
        lastPlotted = counters;
    }
}

void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

void MainComponent::resized()
{
    auto area = getLocalBounds();
    const auto barHeight = juce::jlimit (36, 56, getHeight() / 18);

    portBar.setBounds (area.removeFromTop (barHeight));
    statusPlot.setBounds (area.removeFromBottom (juce::jlimit (120, 260, getHeight() / 5)).reduced (6));
    controlView.setBounds (area);

    const auto gridWidth =
        area.getWidth() - (controlGrid.getMinimumHeight() > area.getHeight() ? controlView.getScrollBarThickness() : 0);
    controlGrid.setSize (gridWidth, juce::jmax (area.getHeight(), controlGrid.getMinimumHeight()));
}

} // namespace kolt::panel
