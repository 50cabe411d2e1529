// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "ControlRow.h"

namespace kolt::panel
{

namespace
{
// The one control whose values fit a byte. The test against this id sets both the slider's upper
// limit and the number of mask toggles, so the two must change together: 0xFF goes with 8 toggles,
// 0xFFFF with 16.
constexpr int onlyByteControlId = 32;
const juce::Colour ignoredColour { 0xffe0a030 };
} // namespace

//==============================================================================
/** A mask's bits as toggles, lowest bit on the right as a number is written.
    Bits above the control's documented maximum are dimmed but still usable:
    nothing is range-tested.
*/
class ControlRow::MaskBits : public juce::Component
{
public:
    // Builds the toggles in bit order, so a toggle's index in the array is its bit number;
    // getValue(), setValue() and resized() all depend on that.
    MaskBits (int numBitsToShow, int documentedMaximum, const juce::String& controlName)
    {
        for (int bit = 0; bit < numBitsToShow; ++bit)
        {
            auto& toggle = *toggles.add (std::make_unique<juce::ToggleButton>());
            toggle.setTitle (controlName + " bit " + juce::String (bit));
            toggle.setTooltip ("bit " + juce::String (bit) + " (value " + juce::String (1 << bit) + ")");
            // Shifting the maximum down leaves zero once the bit lies above its highest set bit.
            // With a maximum of 5, bits 0 to 2 are drawn in full (5 >> 2 is 1) and bits 3 and up
            // are dimmed (5 >> 3 is 0).
            toggle.setAlpha ((documentedMaximum >> bit) != 0 ? 1.0f : 0.45f);
            // A click reports the whole mask, not the one bit, so the listener needs no earlier
            // value to combine it with.
            toggle.onClick = [this]
            {
                if (onChange)
                    onChange (getValue());
            };
            addAndMakeVisible (toggle);
        }

        // Tab walks the bits from the lowest, as a person reads "bit 0, bit 1 ...".
        setFocusContainerType (FocusContainerType::keyboardFocusContainer);

        for (int bit = 0; bit < toggles.size(); ++bit)
            toggles[bit]->setExplicitFocusOrder (bit + 1);
    }

    std::function<void (int)> onChange;

    // Sets the toggles silently, so showing a value never comes back through onChange. Bits beyond
    // the last toggle are dropped.
    void setValue (int value)
    {
        for (int bit = 0; bit < toggles.size(); ++bit)
            toggles[bit]->setToggleState (((value >> bit) & 1) != 0, juce::dontSendNotification);
    }

    // Rebuilds the number from the toggles: bits 0 and 2 on give 1 | 4 = 5.
    int getValue() const
    {
        int value = 0;

        for (int bit = 0; bit < toggles.size(); ++bit)
            if (toggles[bit]->getToggleState())
                value |= 1 << bit;

        return value;
    }

    // Null when bit is out of range, as OwnedArray checks its index.
    juce::Button* getToggle (int bit) const noexcept { return toggles[bit]; }

    void resized() override
    {
        const auto width = (float) getWidth() / (float) toggles.size();

        for (int bit = 0; bit < toggles.size(); ++bit)
        {
            // Counts from the right edge: eight toggles across 160 pixels are 20 wide each, with
            // bit 0 at x = 140 and bit 7 at x = 0.
            const auto x = (float) getWidth() - width * (float) (bit + 1);
            toggles[bit]->setBounds (juce::Rectangle<float> (x, 0.0f, width, (float) getHeight()).toNearestInt());
        }
    }

private:
    juce::OwnedArray<juce::ToggleButton> toggles;
};

//==============================================================================
ControlRow::ControlRow (const ControlInfo& controlToShow, bool asMask)
    : control (controlToShow)
{
    setTitle (control.name);
    setFocusContainerType (FocusContainerType::focusContainer);

    nameLabel.setText (control.name, juce::dontSendNotification);
    nameLabel.setJustificationType (juce::Justification::centredLeft);
    nameLabel.setTooltip ("control " + juce::String (control.id));
    addAndMakeVisible (nameLabel);

    // The slider spans what can be sent, not just the documented maximum, which appears only in
    // the tooltip.
    const auto wireMaximum = getWireMaximum();
    rangeLabel.setText ("0-" + juce::String (wireMaximum), juce::dontSendNotification);
    rangeLabel.setTooltip ("the device documents values up to " + juce::String (control.maximum));
    rangeLabel.setJustificationType (juce::Justification::centredLeft);
    rangeLabel.setColour (juce::Label::textColourId, juce::Colours::lightgrey);
    rangeLabel.setMinimumHorizontalScale (1.0f);
    addAndMakeVisible (rangeLabel);

    valueSlider.setSliderStyle (asMask ? juce::Slider::IncDecButtons : juce::Slider::LinearHorizontal);
    valueSlider.setTextBoxStyle (asMask ? juce::Slider::TextBoxLeft : juce::Slider::TextBoxRight, false, 70, 20);
    valueSlider.setRange (0.0, (double) wireMaximum, 1.0);
    valueSlider.setTextBoxIsEditable (true);
    valueSlider.setTitle (control.name);
    valueSlider.setWantsKeyboardFocus (true);
    // The row stays disabled until showDeviceValue() brings a first value, so nothing can be
    // edited before there is a value to start from.
    valueSlider.setEnabled (false);
    valueSlider.onValueChange = [this]
    {
        if (! showingDeviceValue)
            userChangedValue (juce::roundToInt (valueSlider.getValue()));
    };
    // Shows the value that showDeviceValue() put aside while the mouse was down. The exchange
    // empties the store first, so each held value is shown once.
    valueSlider.onDragEnd = [this]
    {
        if (auto held = std::exchange (heldDeviceValue, std::nullopt))
            showDeviceValue (*held);
    };
    addAndMakeVisible (valueSlider);

    if (asMask)
    {
        maskBits = std::make_unique<MaskBits> (control.id == onlyByteControlId ? 8 : 16, control.maximum, control.name);
        maskBits->onChange = [this] (int value)
        {
            // Brings the slider into line with the toggles. This update is silent, so the change
            // has to be reported separately by the next call.
            setShownValue (value);
            userChangedValue (value);
        };
        maskBits->setEnabled (false);
        addAndMakeVisible (*maskBits);
    }
}

// Defaulted here because MaskBits is an incomplete type outside this source, and its owning
// pointer needs the full type to delete it.
ControlRow::~ControlRow() = default;

int ControlRow::getWireMaximum() const noexcept
{
    return control.id == onlyByteControlId ? 0xFF : 0xFFFF;
}

juce::Button* ControlRow::getBitButton (int bit) const noexcept
{
    // Null for a row without a mask as well as for a bit out of range.
    return maskBits != nullptr ? maskBits->getToggle (bit) : nullptr;
}

juce::Component& ControlRow::getValueComponent() noexcept
{
    return valueSlider;
}

juce::String ControlRow::getShownName() const
{
    return nameLabel.getText();
}

juce::String ControlRow::getShownValue() const
{
    // The text in the slider's own text box: what a person reads.
    for (auto* child : valueSlider.getChildren())
        if (auto* textBox = dynamic_cast<const juce::Label*> (child))
            return textBox->getText();

    return {};
}

// Takes a value read from the device: enables the row, settles any change still awaiting its
// answer, then updates the slider and toggles.
void ControlRow::showDeviceValue (int value)
{
    valueSlider.setEnabled (true);

    if (maskBits != nullptr)
        maskBits->setEnabled (true);

    if (valueSlider.isMouseButtonDown())
    {
        // Moving the slider under the user's hand would fight the drag. Only the latest value is
        // kept; each later read overwrites it.
        heldDeviceValue = value;
        return;
    }

    // A change made here is settled by the first read after it: the device's value wins.
    // The mark stays until the next change made here is read back.
    if (auto requested = std::exchange (requestedValue, std::nullopt))
    {
        // If 300 was asked for and 255 comes back, the row is marked and its tooltip names both
        // numbers; if 300 comes back, any earlier mark is cleared.
        writeIgnored = *requested != value;
        nameLabel.setTooltip (writeIgnored ? "the device kept " + juce::String (value) + " instead of "
                                                 + juce::String (*requested)
                                           : "control " + juce::String (control.id));
        repaint();
    }

    setShownValue (value);
}

void ControlRow::setShownValue (int value)
{
    // While this is set, the slider's callback does not take a change for the user's. The previous
    // state returns when the scope ends, on every path.
    const juce::ScopedValueSetter<bool> fromDevice (showingDeviceValue, true);
    valueSlider.setValue ((double) value, juce::dontSendNotification);

    if (maskBits != nullptr)
        maskBits->setValue (value);
}

void ControlRow::userChangedValue (int value)
{
    // Recorded before the callback runs, so that a read arriving from within it already has a
    // request to be compared with. A newer change replaces an unanswered one.
    requestedValue = value;

    if (onChange)
        onChange (control.id, value);
}

void ControlRow::paint (juce::Graphics& g)
{
    if (writeIgnored)
    {
        auto area = getLocalBounds().toFloat();
        g.setColour (ignoredColour.withAlpha (0.3f));
        g.fillRoundedRectangle (area, 3.0f);
        g.setColour (ignoredColour);
        // The solid stripe at the left grows with the row but stays at least 3 pixels wide: 6 for
        // a height of 40, 3 for a height of 10.
        g.fillRect (area.removeFromLeft (juce::jmax (3.0f, area.getHeight() * 0.15f)));
    }

    // True also when a child, such as the slider or a toggle, has the focus. Its tint is drawn
    // over the mark, so both can be seen together.
    if (hasKeyboardFocus (true))
    {
        g.setColour (findColour (juce::Slider::thumbColourId).withAlpha (0.18f));
        g.fillRoundedRectangle (getLocalBounds().toFloat(), 3.0f);
    }
}

void ControlRow::resized()
{
    auto area = getLocalBounds().reduced (2, 1);
    const auto height = area.getHeight();
    // A height of 30 gives 18.6; heights of 10 and 40 would give 6.2 and 24.8 and are held to 12
    // and 22.
    const auto fontHeight = juce::jlimit (12.0f, 22.0f, (float) height * 0.62f);

    nameLabel.setFont (juce::Font (fontHeight));
    rangeLabel.setFont (juce::Font (fontHeight * 0.85f));

    // Each removal shrinks the area for the next, so the order matters: the name takes 27% of the
    // full width, and the slider gets what remains after the range and a gap.
    nameLabel.setBounds (area.removeFromLeft (juce::roundToInt ((float) area.getWidth() * 0.27f)));
    rangeLabel.setBounds (area.removeFromRight (juce::roundToInt (fontHeight * 4.4f)));
    area.removeFromRight (juce::roundToInt (fontHeight * 0.4f));

    const auto textBoxWidth = juce::roundToInt (fontHeight * 4.2f);

    if (maskBits != nullptr)
    {
        valueSlider.setTextBoxStyle (juce::Slider::TextBoxLeft, false, textBoxWidth, height);
        // Leaves two row heights beside the text box for the increment and decrement buttons; the
        // toggles take the rest.
        valueSlider.setBounds (area.removeFromLeft (textBoxWidth + height * 2));
        area.removeFromLeft (4);
        maskBits->setBounds (area);
    }
    else
    {
        valueSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, textBoxWidth, height);
        valueSlider.setBounds (area);
    }
}

} // namespace kolt::panel
