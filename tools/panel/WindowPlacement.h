// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include <kolt_ui/kolt_ui.h>

#include <functional>

namespace kolt::panel
{

/** Where the panel's window opens, and remembering where it was.

    A window opens on the display it was last closed on while that display is
    still there (one of the same place and size), otherwise on the main display:
    where it was last on that display, or at its default size, centred. Either
    way it is kept inside that display's work area (the screen less its task bars
    and docks), shrunk to fit, never below the window's least size; where even
    that does not fit, its top left corner, and so its title bar, stays on the
    work area. A remembered place on a display that has gone is never used.

    The places are kept in the shared settings file, one per display, under keys
    of the panel's own.
*/
class WindowPlacement
{
public:
    /** A display as the placement sees it: the whole screen and its work area. */
    struct Display
    {
        juce::Rectangle<int> totalArea, userArea;
        bool isMain = false;
    };

    /** Reads a remembered value by its key: the shared settings, or a test's table. */
    using Lookup = std::function<juce::String (const juce::String& key)>;

    /** The window's bounds on these displays, given what was remembered. */
    static juce::Rectangle<int> choose (const juce::Array<Display>& displays, const Lookup& remembered,
                                        juce::Rectangle<int> defaultSize, juce::Rectangle<int> leastSize);

    /** The window's bounds on the desktop's displays as they are now. */
    static juce::Rectangle<int> chooseOnDesktop (SharedSettings& settings, juce::Rectangle<int> defaultSize,
                                                 juce::Rectangle<int> leastSize);

    /** Remembers the window's bounds for the display that holds most of it; false,
        with the settings' problem, when the file could not be written.
    */
    static bool remember (SharedSettings& settings, juce::Rectangle<int> windowBounds);

    /** The key of a display's remembered place, named by its whole area. */
    static juce::String keyFor (juce::Rectangle<int> displayArea);

    /** The key naming the display the window was last on. */
    static constexpr const char* lastDisplayKey = "panelDisplay";

private:
    WindowPlacement() = delete;
};

} // namespace kolt::panel
