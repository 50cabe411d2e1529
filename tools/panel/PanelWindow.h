// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include "MainComponent.h"
#include "WindowPlacement.h"

namespace kolt::panel
{

/** The panel's window: resizable, with the panel filling it. Closing it asks the
    application to quit.

    It opens on the screen as WindowPlacement says: where it was last on that
    display, or at its default size, always inside the display's work area and
    shrunk to fit it, down to its least size. Where the window is smaller than the
    panel's own least size (ControlGrid::minimumWindowWidth across, minimumHeight
    down), the panel keeps that size and scrolls inside the window.

    On Windows it also paints every window of the program, its dialogs too, on a
    timer, and gives a dialog just shown the keyboard focus: JUCE 7.0.5 paints
    there only at the display's vertical blanks, which Wine's virtual display
    never reports, so without it a dialog would never show what is typed into it.
*/
class PanelWindow : public juce::DocumentWindow, private juce::Timer
{
public:
    explicit PanelWindow (PortWatcher::Lister lister);
    ~PanelWindow() override;

    MainComponent& getPanel() noexcept { return panel; }

    /** Remembers where the window is on its display, for the next start. */
    void rememberPlacement();

    void closeButtonPressed() override;
    void resized() override;

    static constexpr int defaultWidth = 1280, defaultHeight = 900;

    /** Below this the panel scrolls inside the window. */
    static constexpr int minimumWidth = ControlGrid::minimumWindowWidth, minimumHeight = 560;

    /** The window is never smaller than this, so that it fits an 800 x 600 screen. */
    static constexpr int leastWidth = 760, leastHeight = 520;

    /** How often, on Windows, pending paints are done. */
    static constexpr int paintsPerSecond = 30;

private:
    void fitPanelToView();
    void timerCallback() override;

    SharedSettings settings;
    MainComponent panel;
    juce::Viewport view;
    juce::Component::SafePointer<juce::Component> lastModal;

    JUCE_DECLARE_NON_COPYABLE (PanelWindow)
};

} // namespace kolt::panel
