// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "PanelLookAndFeel.h"

namespace kolt::panel
{

// Paints an alert box from back to front: frame, background, an optional icon and then the text.
// The icon is built as one path, a triangle or a circle with a character cut out of it, and sized
// to fit a fixed column at the left. The text area passed in is not used; the text's place follows
// from the frame and from whether that column is taken.
void PanelLookAndFeel::drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>&,
                                     juce::TextLayout& textLayout)
{
    constexpr auto cornerSize = 4.0f;

    g.setColour (alert.findColour (juce::AlertWindow::outlineColourId));
    // The 2 pixel stroke is centred on the edge, so half of it falls outside the box. The fill
    // below starts 1 pixel in and leaves the inner half visible as the frame.
    g.drawRoundedRectangle (alert.getLocalBounds().toFloat(), cornerSize, 2.0f);

    const auto bounds = alert.getLocalBounds().reduced (1);
    g.reduceClipRegion (bounds);
    g.setColour (alert.findColour (juce::AlertWindow::backgroundColourId));
    g.fillRoundedRectangle (bounds.toFloat(), cornerSize);

    auto textLeft = bounds.getX();

    if (alert.getAlertType() != juce::MessageBoxIconType::NoIcon)
    {
        // The width allows 80 - 2 * 12 = 56 pixels; a lower box shrinks the icon, so one with 60
        // pixels inside its frame gets 36.
        const auto side = (float) juce::jmin (iconColumnWidth - 2 * iconMargin, bounds.getHeight() - 2 * iconMargin);
        const juce::Rectangle<float> iconArea ((float) (bounds.getX() + iconMargin),
                                               (float) (bounds.getY() + iconMargin), side, side);
        juce::Path icon;
        char character = '!';
        juce::Colour colour (0x66ff2a00);

        if (alert.getAlertType() == juce::MessageBoxIconType::WarningIcon)
        {
            icon.addTriangle (iconArea.getCentreX(), iconArea.getY(), iconArea.getRight(), iconArea.getBottom(),
                              iconArea.getX(), iconArea.getBottom());
            icon = icon.createPathWithRoundedCorners (5.0f);
        }
        else
        {
            colour = juce::Colour (0xff00b0b9).withAlpha (0.4f);
            character = alert.getAlertType() == juce::MessageBoxIconType::InfoIcon ? 'i' : '?';
            icon.addEllipse (iconArea);
        }

        // The mark sits low in a triangle, where it is widest.
        const auto markArea = alert.getAlertType() == juce::MessageBoxIconType::WarningIcon
                                  ? iconArea.withTrimmedTop (side * 0.25f)
                                  : iconArea;
        juce::GlyphArrangement glyphs;
        glyphs.addFittedText ({ markArea.getHeight() * 0.8f, juce::Font::bold },
                              juce::String::charToString ((juce::juce_wchar) (juce::uint8) character), markArea.getX(),
                              markArea.getY(), markArea.getWidth(), markArea.getHeight(), juce::Justification::centred,
                              1);
        glyphs.createPath (icon);
        // With the even-odd rule the character's outline, lying inside the shape, becomes a hole
        // through which the background shows.
        icon.setUsingNonZeroWinding (false);

        g.setColour (colour);
        g.fillPath (icon);
        textLeft += iconColumnWidth;
    }

    g.setColour (alert.findColour (juce::AlertWindow::textColourId));
    textLayout.draw (g, juce::Rectangle<int> (textLeft, 30, bounds.getRight() - textLeft,
                                              bounds.getHeight() - getAlertWindowButtonHeight() - 20)
                            .toFloat());
}

} // namespace kolt::panel
