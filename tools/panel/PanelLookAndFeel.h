// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kolt::panel
{

/** The panel's look: JUCE's own (LookAndFeel_V4), with its alert boxes' icon drawn
    whole inside the box's frame, where JUCE's sticks out past its top left corner
    and is cut off there.
*/
class PanelLookAndFeel : public juce::LookAndFeel_V4
{
public:
    PanelLookAndFeel() = default;

    void drawAlertBox (juce::Graphics&, juce::AlertWindow&, const juce::Rectangle<int>& textArea,
                       juce::TextLayout&) override;

    /** The column the icon stands in, left of the text, and its margin inside the frame. */
    static constexpr int iconColumnWidth = 80, iconMargin = 12;

private:
    JUCE_DECLARE_NON_COPYABLE (PanelLookAndFeel)
};

} // namespace kolt::panel
