// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "WindowPlacement.h"

namespace kolt::panel
{

// Stores window bounds as text per display and turns them back into bounds at the next start.
// remember() writes the bounds under a key built from the display's whole area, then writes that
// key under lastDisplayKey; choose() matches it against the displays present to pick one and read
// its place. Both sides must build keys the same way, so changing the key's text orphans places
// already stored.
juce::String WindowPlacement::keyFor (juce::Rectangle<int> displayArea)
{
    return "panelWindow " + displayArea.toString();
}

juce::Rectangle<int> WindowPlacement::choose (const juce::Array<Display>& displays, const Lookup& remembered,
                                              juce::Rectangle<int> defaultSize, juce::Rectangle<int> leastSize)
{
    if (displays.isEmpty())
        return defaultSize.withZeroOrigin();

    const auto lastDisplay = remembered (lastDisplayKey);
    const Display* display = nullptr;

    // Displays with equal areas share a key; the last match wins, as the loop doesn't stop.
    for (const auto& candidate : displays)
        if (keyFor (candidate.totalArea) == lastDisplay)
            display = &candidate;

    if (display == nullptr)
        for (const auto& candidate : displays)
            if (candidate.isMain)
                display = &candidate;

    if (display == nullptr)
        display = &displays.getReference (0);

    const auto work = display->userArea;
    // Text without numbers parses to a zero-sized rectangle, which counts as no remembered place.
    const auto place = juce::Rectangle<int>::fromString (remembered (keyFor (display->totalArea)));
    const auto known = place.getWidth() > 0 && place.getHeight() > 0;
    auto bounds = known ? place : defaultSize;

    // The least size wins over the work area: 1280 wide on a 700 wide area becomes 700, then 760
    // if that is the least.
    bounds.setSize (juce::jmax (leastSize.getWidth(), juce::jmin (bounds.getWidth(), work.getWidth())),
                    juce::jmax (leastSize.getHeight(), juce::jmin (bounds.getHeight(), work.getHeight())));

    // Centring uses the size, so it has to follow the shrinking.
    if (! known)
        bounds.setCentre (work.getCentre());

    // Inside the work area; a window larger than it keeps its title bar on it.
    return bounds.withPosition (
        juce::jlimit (work.getX(), juce::jmax (work.getX(), work.getRight() - bounds.getWidth()), bounds.getX()),
        juce::jlimit (work.getY(), juce::jmax (work.getY(), work.getBottom() - bounds.getHeight()), bounds.getY()));
}

juce::Rectangle<int> WindowPlacement::chooseOnDesktop (SharedSettings& settings, juce::Rectangle<int> defaultSize,
                                                       juce::Rectangle<int> leastSize)
{
    juce::Array<Display> displays;

    for (const auto& display : juce::Desktop::getInstance().getDisplays().displays)
        displays.add ({ display.totalArea, display.userArea, display.isMain });

    return choose (
        displays, [&settings] (const juce::String& key) { return settings.getValue (key); }, defaultSize, leastSize);
}

bool WindowPlacement::remember (SharedSettings& settings, juce::Rectangle<int> windowBounds)
{
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (windowBounds);

    // With no display there is nothing to store, and true keeps the caller from reporting a
    // settings problem.
    if (display == nullptr)
        return true;

    const auto key = keyFor (display->totalArea);
    // If the place can't be written, the last display is left as it was.
    return settings.setValue (key, windowBounds.toString(), "the window's place")
           && settings.setValue (lastDisplayKey, key, "the window's display");
}

} // namespace kolt::panel
