// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include <kolt_ui/kolt_ui.h>

namespace kolt::panel
{

/** The whole panel: the port bar, the 44 controls and the counters' plot, a
    window onto one kolt::DeviceSession.

    The session owns the link and keeps the policy the plugin keeps too: when to
    connect, retrying and reconnecting once a second while the port is there,
    pausing while Find device runs, and stopping for a port that answers as
    another device. The panel adds what a window does: a juce::Timer on the
    message thread shows the session's report, and every action of the person
    becomes one quick, non-blocking call on the session (connect, disconnect,
    edit, requestRead).

    The port of every connection the person makes is remembered in the shared
    settings (its stable alias where the system lists one) and offered first at
    the next start. When a connected device goes away, the panel says that it
    waits for that same port to be back, and says so again when the session has
    connected to it by itself; Disconnect stops the waiting, and so does a port
    that answers as another device (not QUORVAN, or other firmware).
*/
class MainComponent : public juce::Component, private juce::Timer
{
public:
    /** A panel whose port list comes from listSerialPorts(), or from another lister (the test mode's fixture). */
    explicit MainComponent (PortWatcher::Lister lister = {});
    ~MainComponent() override;

    PortBar& getPortBar() noexcept { return portBar; }
    ControlGrid& getControlGrid() noexcept { return controlGrid; }
    StatusPlot& getStatusPlot() noexcept { return statusPlot; }

    /** The link's latest status text, as the last timer tick saw it. */
    juce::String getLastStatusText() const { return lastStatusText; }
    bool isLinkConnected() const noexcept { return lastConnected; }

    /** How many reads of the device have been shown since the panel started. */
    int getNumSnapshotsShown() const noexcept { return readsShown; }

    /** How many times the panel has connected again by itself. */
    int getNumReconnections() const noexcept { return reconnections; }

    /** The port the panel waits for to reconnect to by itself, or empty. */
    juce::String getPortAwaited() const { return portAwaited; }

    /** The remembered port read at start-up, and what was wrong with the settings file, if anything. */
    juce::String getRememberedPort() const { return rememberedPort; }
    juce::String getSettingsProblem() const { return settingsProblem; }

    void paint (juce::Graphics&) override;
    void resized() override;

    /** How often the timer polls the link. */
    static constexpr int pollIntervalMs = 50;

    /** The least time between two attempts to reconnect by itself. */
    static constexpr double reconnectIntervalMs = DeviceSession::retryIntervalMs;

private:
    void timerCallback() override;
    void connectTo (const juce::String& port);
    void disconnectPressed();
    void linkCameUp (const DeviceSession::Report& report);
    void linkWentDown();
    void followReconnection (const DeviceSession::Report& report);
    juce::String stableNameOf (const juce::String& port) const;

    DeviceSession session;
    SharedSettings settings;

    PortBar portBar;
    juce::Viewport controlView;
    ControlGrid controlGrid;
    StatusPlot statusPlot;

    bool connectionUnderWay = false;
    bool lastConnected = false;
    bool disconnectAsked = false;
    juce::String lastStatusText;
    juce::String requestedPort; // the port of the connection under way or up, as asked for
    juce::String connectedPort; // the stable name of the port connected
    juce::String portAwaited;   // a lost device's port, waited for to reconnect by itself
    bool reconnecting = false;  // the connection under way was made by the session itself
    int reconnections = 0;
    int readsShown = 0;
    juce::String rememberedPort;
    juce::String settingsProblem;

    // Without one, JUCE shows no tooltip at all: the rows' marks are explained only there.
    juce::TooltipWindow tooltipWindow { this };

    JUCE_DECLARE_NON_COPYABLE (MainComponent)
};

} // namespace kolt::panel
