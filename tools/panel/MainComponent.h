// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include <kolt_ui/kolt_ui.h>

namespace kolt::panel
{

/** The whole panel: the port bar, the 44 controls and the counters' plot, around
    one kolt::Link.

    It hosts the link the way a plugin editor does: a juce::Timer on the message
    thread polls the link through an EditTracker (which settles the person's edits
    only by reads that have seen their writes), getStatusText and isConnected,
    and every action of the person becomes one quick, non-blocking call on the
    tracker (connect, disconnect, edit, requestRead).
*/
class MainComponent : public juce::Component, private juce::Timer
{
public:
    MainComponent();
    ~MainComponent() override;

    PortBar& getPortBar() noexcept { return portBar; }
    ControlGrid& getControlGrid() noexcept { return controlGrid; }
    StatusPlot& getStatusPlot() noexcept { return statusPlot; }

    /** The link's latest status text, as the last timer tick saw it. */
    juce::String getLastStatusText() const { return lastStatusText; }
    bool isLinkConnected() const noexcept { return lastConnected; }

    /** How many reads of the device have been shown since the panel started. */
    int getNumSnapshotsShown() const { return tracker.getNumReadsTaken(); }

    void paint (juce::Graphics&) override;
    void resized() override;

    /** How often the timer polls the link. */
    static constexpr int pollIntervalMs = 50;

    /** How often the counters are added to the plot. */
    static constexpr double plotSampleIntervalMs = 500.0;

private:
    void timerCallback() override;
    void connectTo (const juce::String& port);
    void sampleCounters();

    Link link;
    EditTracker tracker { link };

    PortBar portBar;
    juce::Viewport controlView;
    ControlGrid controlGrid;
    StatusPlot statusPlot;

    bool connectionUnderWay = false;
    bool lastConnected = false;
    juce::String lastStatusText;
    double lastPlotSampleMs = 0.0;
    std::optional<StatusCounters> lastPlotted;

    JUCE_DECLARE_NON_COPYABLE (MainComponent)
};

} // namespace kolt::panel
