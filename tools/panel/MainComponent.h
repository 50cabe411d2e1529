// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include "ControlGrid.h"
#include "PortBar.h"
#include "StatusPlot.h"

#include <kolt_link/kolt_link.h>

#include <juce_gui_basics/juce_gui_basics.h>

namespace kolt::panel
{

/** The whole panel: the port bar, the 44 controls and the counters' plot, around
    one kolt::Link.

    It hosts the link the way a plugin editor does: a juce::Timer on the message
    thread polls takeSnapshot, getStatusText and isConnected, and every action of
    the person becomes one quick, non-blocking call on the link (connect,
    disconnect, setControl, requestRefresh). The link reconnects only when the
    person presses Connect.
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

    /** How many snapshots have been shown since the panel started. */
    int getNumSnapshotsShown() const noexcept { return snapshotsShown; }

    void paint (juce::Graphics&) override;
    void resized() override;

    /** How often the timer polls the link. */
    static constexpr int pollIntervalMs = 50;

    /** How often the counters are added to the plot. */
    static constexpr double plotSampleIntervalMs = 500.0;

private:
    void timerCallback() override;
    void connectTo (const juce::String& port);
    void writeControl (int id, int value);

    Link link;

    PortBar portBar;
    juce::Viewport controlView;
    ControlGrid controlGrid;
    StatusPlot statusPlot;

    bool connectionUnderWay = false;
    bool refreshAfterWrites = false;
    bool lastConnected = false;
    juce::String lastStatusText;
    double lastPlotSampleMs = 0.0;
    int snapshotsShown = 0;

    JUCE_DECLARE_NON_COPYABLE (MainComponent)
};

} // namespace kolt::panel
