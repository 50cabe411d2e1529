// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "MainComponent.h"

#include <iostream>

namespace kolt::panel
{

MainComponent::MainComponent (PortWatcher::Lister lister)
    : portBar (std::move (lister))
{
    setTitle ("QuorvanKoltPanel");
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);

    portBar.onConnect = [this] (const juce::String& port) { connectTo (port); };
    portBar.onDisconnect = [this] { disconnectPressed(); };
    portBar.onReadAll = [this] { session.requestRead(); };
    portBar.onHeightChanged = [this] { resized(); };
    portBar.setExplicitFocusOrder (1);
    addAndMakeVisible (portBar);

    controlGrid.onChange = [this] (int id, int value) { session.edit (id, value); };
    controlView.setViewedComponent (&controlGrid, false);
    controlView.setScrollBarsShown (true, false);
    controlView.setExplicitFocusOrder (2);
    addAndMakeVisible (controlView);

    addAndMakeVisible (statusPlot);

    // The remembered device is offered first and put in the box; nothing is opened.
    rememberedPort = settings.getPort();
    settingsProblem = settings.getLastProblem();

    if (settingsProblem.isNotEmpty())
    {
        std::cerr << "QuorvanKoltPanel: " << settingsProblem << std::endl;
        portBar.setNote (settingsProblem);
    }

    portBar.setRememberedPort (rememberedPort);
    portBar.setPortName (rememberedPort);

    lastStatusText = session.getReport().statusText;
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

    requestedPort = port;
    portAwaited.clear();
    reconnecting = false;
    disconnectAsked = false;
    portBar.setWaitingForDevice (false);
    portBar.setNote ({});
    statusPlot.clear();
    connectionUnderWay = true;
    session.setPort (DeviceSession::Port::fromPath (port));
    session.setConnectionWanted (true, false);
}

void MainComponent::disconnectPressed()
{
    // Also the way to stop waiting for a lost device.
    connectionUnderWay = false;
    reconnecting = false;
    disconnectAsked = true;
    portAwaited.clear();
    portBar.setWaitingForDevice (false);
    portBar.setNote ({});
    session.setConnectionWanted (false, false);
    const auto report = session.getReport();
    portBar.showLinkState (report.connected, false, report.statusText);
}

void MainComponent::timerCallback()
{
    const auto report = session.getReport();

    readsShown = report.readsTaken;
    controlGrid.showStates (report.controls);

    const auto wasConnected = lastConnected;
    lastConnected = report.connected;
    lastStatusText = report.statusText;

    // Connect was pressed and the session has not yet answered with the link up or a failure.
    if (connectionUnderWay && ! report.connecting && (lastConnected || report.retrying || report.anotherDevice))
        connectionUnderWay = false;

    if (lastConnected && ! wasConnected)
        linkCameUp (report);
    else if (wasConnected && ! lastConnected)
        linkWentDown();

    if (portAwaited.isNotEmpty() && ! lastConnected)
        followReconnection (report);

    portBar.showLinkState (lastConnected, connectionUnderWay || reconnecting, lastStatusText);

    // Values stay in view after the link went down, but nothing can be changed then.
    if (controlGrid.isEnabled() != lastConnected)
        controlGrid.setEnabled (lastConnected);

    if (lastConnected)
        statusPlot.sampleStatusText (lastStatusText, juce::Time::getMillisecondCounterHiRes());

#if JUCE_WINDOWS
    // JUCE 7.0.5 on Windows paints what changed only when the display's vertical blank
    // comes, which it waits for through DXGI. Where no output reports one (Wine on a
    // virtual X display), nothing after the first paint would ever show: what is
    // pending is painted here too, at this timer's pace.
    if (auto* peer = getPeer())
        peer->performAnyPendingRepaintsNow();
#endif
}

void MainComponent::linkCameUp (const DeviceSession::Report& report)
{
    connectedPort = stableNameOf (requestedPort);

    if (report.reconnections > reconnections)
    {
        reconnections = report.reconnections;
        portBar.setNote ("The device came back: reconnected to " + portAwaited + " by itself");
    }

    reconnecting = false;
    connectionUnderWay = false;
    portAwaited.clear();
    portBar.setWaitingForDevice (false);

    // Remembered for the next start and for the plugin, under its stable alias where there is one.
    if (connectedPort != settings.getPort() && ! settings.setPort (connectedPort))
        portBar.setNote (settings.getLastProblem());
}

void MainComponent::linkWentDown()
{
    if (disconnectAsked || connectedPort.isEmpty())
        return;

    // The device went away (or failed) without the person asking: the session waits for its port.
    portAwaited = connectedPort;
    portBar.setWaitingForDevice (true);
    portBar.setNote ("Will reconnect by itself when " + portAwaited + " is back (Disconnect stops this)");
}

void MainComponent::followReconnection (const DeviceSession::Report& report)
{
    if (report.anotherDevice)
    {
        // Another board now has the port's name: the session no longer asks it.
        portBar.setNote (portAwaited + " answers as another device: no longer reconnecting by itself");
        portAwaited.clear();
        reconnecting = false;
        portBar.setWaitingForDevice (false);
    }
    else if (report.connecting && ! reconnecting)
    {
        reconnecting = true;
        statusPlot.clear();
        portBar.setNote (portAwaited + " is back: reconnecting by itself");
    }
    else if (reconnecting && ! report.connecting)
    {
        // The attempt failed; the session keeps waiting for the port.
        reconnecting = false;
        portBar.setNote ("Reconnecting to " + portAwaited + " failed; trying again while it is there");
    }
}

juce::String MainComponent::stableNameOf (const juce::String& port) const
{
    const auto isPath = juce::File::isAbsolutePath (port);
    const auto resolved = isPath ? juce::File (port).getLinkedTarget() : juce::File();

    for (const auto& listed : portBar.getListedPorts())
    {
        if (listed.name == port || listed.alias == port || (isPath && juce::File (listed.name) == resolved))
            return listed.alias.isNotEmpty() ? listed.alias : listed.name;
    }

    return port;
}

void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

void MainComponent::resized()
{
    auto area = getLocalBounds();
    portBar.setRowHeight (juce::jlimit (40, 64, getHeight() / 16));
    portBar.setBounds (area.removeFromTop (portBar.getHeightFor (area.getWidth())));
    statusPlot.setBounds (area.removeFromBottom (juce::jlimit (120, 260, getHeight() / 5)).reduced (6));
    controlView.setBounds (area);

    const auto gridWidth =
        area.getWidth() - (controlGrid.getMinimumHeight() > area.getHeight() ? controlView.getScrollBarThickness() : 0);
    controlGrid.setSize (gridWidth, juce::jmax (area.getHeight(), controlGrid.getMinimumHeight()));
}

} // namespace kolt::panel
