// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "PanelWindow.h"

namespace kolt::panel
{

PanelWindow::PanelWindow (PortWatcher::Lister lister)
    : DocumentWindow ("QuorvanKoltPanel",
                      juce::Desktop::getInstance().getDefaultLookAndFeel().findColour (backgroundColourId), allButtons)
{
    // The window draws its own title bar, so that it looks the same on every desktop and in screenshots.
    setUsingNativeTitleBar (false);
    setContentOwned (new MainComponent (std::move (lister)), false);

    // The panel's keys (Open, Save, Undo, Redo) wherever the focus is, and when nothing has it.
    addKeyListener (getPanel().getKeyMappings());
    setResizable (true, true);
    setResizeLimits (minimumWidth, minimumHeight, 10000, 10000);
    centreWithSize (defaultWidth, defaultHeight);
    setVisible (true);
}

void PanelWindow::closeButtonPressed()
{
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}

} // namespace kolt::panel
