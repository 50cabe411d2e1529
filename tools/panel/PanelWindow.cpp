// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "PanelWindow.h"

#include <iostream>

namespace kolt::panel
{

PanelWindow::PanelWindow (PortWatcher::Lister lister)
    : DocumentWindow ("QuorvanKoltPanel",
                      juce::Desktop::getInstance().getDefaultLookAndFeel().findColour (backgroundColourId), allButtons)
    , panel (std::move (lister))
{
    // The window draws its own title bar, so that it looks the same on every desktop and in screenshots.
    setUsingNativeTitleBar (false);
    view.setViewedComponent (&panel, false);
    setContentNonOwned (&view, false);

    // The panel's keys (Open, Save, Undo, Redo) wherever the focus is, and when nothing has it.
    addKeyListener (panel.getKeyMappings());
    setResizable (true, true);
    setResizeLimits (leastWidth, leastHeight, 10000, 10000);
    setBounds (
        WindowPlacement::chooseOnDesktop (settings, { defaultWidth, defaultHeight }, { leastWidth, leastHeight }));
    setVisible (true);

#if JUCE_WINDOWS
    startTimerHz (paintsPerSecond);
#endif
}

PanelWindow::~PanelWindow()
{
    stopTimer();
    clearContentComponent();
}

void PanelWindow::rememberPlacement()
{
    if (isMinimised() || isFullScreen())
        return;

    if (! WindowPlacement::remember (settings, getBounds()))
        std::cerr << "QuorvanKoltPanel: " << settings.getLastProblem() << std::endl;
}

void PanelWindow::closeButtonPressed()
{
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}

void PanelWindow::resized()
{
    DocumentWindow::resized();
    fitPanelToView();
}

void PanelWindow::fitPanelToView()
{
    // The panel fills the view; below its least size it keeps that size and the view
    // scrolls, each scroll bar taking room from the other direction.
    const auto panelHeight = minimumHeight - getTitleBarHeight();
    const auto bar = view.getScrollBarThickness();
    const auto across = view.getWidth() < minimumWidth;
    const auto down = view.getHeight() - (across ? bar : 0) < panelHeight;
    const auto acrossWithBar = view.getWidth() - (down ? bar : 0) < minimumWidth;

    panel.setSize (juce::jmax (minimumWidth, view.getWidth() - (down ? bar : 0)),
                   juce::jmax (panelHeight, view.getHeight() - (acrossWithBar ? bar : 0)));
}

void PanelWindow::timerCallback()
{
    for (auto i = juce::ComponentPeer::getNumPeers(); --i >= 0;)
        if (auto* peer = juce::ComponentPeer::getPeer (i))
            peer->performAnyPendingRepaintsNow();

    // A dialog just shown (the file chooser, an alert) comes to the front with the focus.
    auto* modal = juce::Component::getCurrentlyModalComponent();

    if (modal != lastModal.getComponent())
    {
        lastModal = modal;

        if (modal != nullptr && modal->isOnDesktop())
            modal->toFront (true);
    }
}

} // namespace kolt::panel
