// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "ControlRow.h"

namespace kolt
{

namespace
{
const juce::Colour ignoredColour { 0xffe0a030 };
const juce::Colour aboveMaximumColour { 0xffff6b5e };
} // namespace

//==============================================================================
/** A toggle that is only its tick box, centred and as large as its room allows:
    the look-and-feel's own toggle draws the box at a fixed size from its left edge,
    which a narrow column cuts off.
*/
namespace
{
class BitToggle : public juce::ToggleButton
{
public:
    void paintButton (juce::Graphics& g, bool highlighted, bool down) override
    {
        const auto side =
            juce::jmax (4.0f, juce::jmin ((float) getWidth() - 3.0f, (float) getHeight() * 0.75f, largestSide));
        getLookAndFeel().drawTickBox (g, *this, ((float) getWidth() - side) * 0.5f, ((float) getHeight() - side) * 0.5f,
                                      side, side, getToggleState(), isEnabled(), highlighted, down);
    }

private:
    static constexpr float largestSide = 16.5f; // the look-and-feel's own size, at 15 pt
};
} // namespace

/** A mask's bits as toggles, lowest bit on the right as a number is written: as
    many as the control's maximum has, so that every value they make is valid.
*/
class ControlRow::MaskBits : public juce::Component
{
public:
    MaskBits (int numBitsToShow, const juce::String& controlName)
    {
        for (int bit = 0; bit < numBitsToShow; ++bit)
        {
            auto& toggle = *toggles.add (std::make_unique<BitToggle>());
            toggle.setTitle (controlName + " bit " + juce::String (bit));
            toggle.setTooltip ("bit " + juce::String (bit) + " (value " + juce::String (1 << bit) + ")");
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

    void setValue (int value)
    {
        for (int bit = 0; bit < toggles.size(); ++bit)
            toggles[bit]->setToggleState (((value >> bit) & 1) != 0, juce::dontSendNotification);
    }

    int getValue() const
    {
        int value = 0;

        for (int bit = 0; bit < toggles.size(); ++bit)
            if (toggles[bit]->getToggleState())
                value |= 1 << bit;

        return value;
    }

    juce::Button* getToggle (int bit) const noexcept { return toggles[bit]; }
    int getNumToggles() const noexcept { return toggles.size(); }

    /** How many bits' room the toggles are laid out in: the widest mask's count in
        every mask's row, so that the bits of all masks line up.
    */
    void setColumns (int numColumns)
    {
        columns = numColumns;
        resized();
    }

    void resized() override
    {
        const auto width = (float) getWidth() / (float) juce::jmax (1, columns, toggles.size());

        for (int bit = 0; bit < toggles.size(); ++bit)
        {
            const auto x = (float) getWidth() - width * (float) (bit + 1);
            toggles[bit]->setBounds (juce::Rectangle<float> (x, 0.0f, width, (float) getHeight()).toNearestInt());
        }
    }

private:
    juce::OwnedArray<juce::ToggleButton> toggles;
    int columns = 0;
};

//==============================================================================
/** The slider, whose number shows a value read above the range as it was read
    (the slider itself stands at the top of its range meanwhile).
*/
class ControlRow::ValueSlider : public juce::Slider
{
public:
    std::optional<int> valueAboveRange;

    juce::String getTextFromValue (double value) override
    {
        if (valueAboveRange)
            return juce::String (*valueAboveRange);

        return juce::Slider::getTextFromValue (value);
    }
};

//==============================================================================
ControlRow::ControlRow (const ControlInfo& controlToShow, bool asMask)
    : control (controlToShow)
    , valueSlider (std::make_unique<ValueSlider>())
{
    setTitle (control.name);
    setFocusContainerType (FocusContainerType::focusContainer);

    nameLabel.setText (control.name, juce::dontSendNotification);
    nameLabel.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (nameLabel);

    rangeLabel.setText ("0-" + juce::String (control.maximum), juce::dontSendNotification);
    rangeLabel.setTooltip ("the device documents values from 0 to " + juce::String (control.maximum));
    rangeLabel.setJustificationType (juce::Justification::centredLeft);
    rangeLabel.setColour (juce::Label::textColourId, juce::Colours::lightgrey);
    rangeLabel.setMinimumHorizontalScale (1.0f);
    addAndMakeVisible (rangeLabel);

    auto& slider = *valueSlider;
    slider.setSliderStyle (asMask ? juce::Slider::IncDecButtons : juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle (asMask ? juce::Slider::TextBoxLeft : juce::Slider::TextBoxRight, false, 70, 20);
    slider.setRange (0.0, (double) control.maximum, 1.0);
    slider.setTextBoxIsEditable (true);
    slider.setTitle (control.name);
    slider.setWantsKeyboardFocus (true);
    slider.setEnabled (false);
    slider.onValueChange = [this]
    {
        if (! showingDeviceValue)
            userChangedValue (juce::roundToInt (valueSlider->getValue()));
    };
    slider.onDragEnd = [this]
    {
        if (auto held = std::exchange (heldState, std::nullopt))
            showState (*held);
    };
    addAndMakeVisible (slider);

    if (asMask)
    {
        maskBits = std::make_unique<MaskBits> (bitsFor (control.maximum), control.name);
        maskBits->onChange = [this] (int value)
        {
            setShownValue (value);
            userChangedValue (value);
        };
        maskBits->setEnabled (false);
        addAndMakeVisible (*maskBits);
    }

    updateTooltip();
}

ControlRow::~ControlRow() = default;

int ControlRow::bitsFor (int maximum) noexcept
{
    int bits = 0;

    while (bits < 31 && (maximum >> bits) != 0)
        ++bits;

    return bits;
}

juce::Button* ControlRow::getBitButton (int bit) const noexcept
{
    return maskBits != nullptr ? maskBits->getToggle (bit) : nullptr;
}

int ControlRow::getNumBitButtons() const noexcept
{
    return maskBits != nullptr ? maskBits->getNumToggles() : 0;
}

void ControlRow::setBitColumns (int numColumns)
{
    if (maskBits != nullptr)
        maskBits->setColumns (numColumns);
}

juce::Component& ControlRow::getValueComponent() noexcept
{
    return *valueSlider;
}

juce::String ControlRow::getShownName() const
{
    return nameLabel.getText();
}

juce::String ControlRow::getShownRange() const
{
    return rangeLabel.getText();
}

juce::Range<double> ControlRow::getSliderRange() const
{
    return valueSlider->getRange();
}

juce::String ControlRow::getShownValue() const
{
    // The text in the slider's own text box: what a person reads.
    for (auto* child : valueSlider->getChildren())
        if (auto* textBox = dynamic_cast<const juce::Label*> (child))
            return textBox->getText();

    return {};
}

void ControlRow::showState (const EditTracker::ControlState& state)
{
    valueSlider->setEnabled (true);

    if (maskBits != nullptr)
        maskBits->setEnabled (true);

    if (valueSlider->isMouseButtonDown())
    {
        heldState = state;
        return;
    }

    const auto marksChanged = writeIgnored != state.ignored || aboveMaximum != state.aboveMaximum;
    const auto tipChanged = marksChanged || ignoredEdit != state.ignoredEdit || deviceValue != state.deviceValue;
    writeIgnored = state.ignored;
    ignoredEdit = state.ignoredEdit;
    pending = state.pending;
    aboveMaximum = state.aboveMaximum;
    deviceValue = state.deviceValue;

    setShownValue (state.value);

    // The tooltip names the values of the latest mark, which change while the mark stays.
    if (tipChanged)
        updateTooltip();

    if (marksChanged)
        repaint();
}

void ControlRow::setShownValue (int value)
{
    const juce::ScopedValueSetter<bool> fromDevice (showingDeviceValue, true);

    auto& slider = *valueSlider;
    const auto aboveRange = value > control.maximum ? std::optional<int> (value) : std::nullopt;
    const auto numberChanged = aboveRange != slider.valueAboveRange;
    slider.valueAboveRange = aboveRange;
    slider.setValue ((double) juce::jlimit (0, control.maximum, value), juce::dontSendNotification);

    // The slider redraws its number itself when its value moves; a value above the range may not move it.
    if (numberChanged)
        slider.updateText();

    if (maskBits != nullptr)
        maskBits->setValue (value);
}

void ControlRow::userChangedValue (int value)
{
    // What the person sets is always within the range: the slider, its number box and the bits keep it there.
    if (std::exchange (valueSlider->valueAboveRange, std::nullopt))
        valueSlider->updateText();

    if (onChange)
        onChange (control.id, juce::jlimit (0, control.maximum, value));
}

void ControlRow::updateTooltip()
{
    juce::String tip = "control " + juce::String (control.id);

    if (aboveMaximum)
        tip << "; the device holds " << deviceValue << ", above the documented maximum " << control.maximum;

    if (writeIgnored)
        tip << "; the device kept " << deviceValue << " instead of " << ignoredEdit;

    nameLabel.setTooltip (tip);
    nameLabel.setColour (juce::Label::textColourId, aboveMaximum ? aboveMaximumColour : juce::Colours::white);
}

void ControlRow::paint (juce::Graphics& g)
{
    if (writeIgnored)
    {
        auto area = getLocalBounds().toFloat();
        g.setColour (ignoredColour.withAlpha (0.3f));
        g.fillRoundedRectangle (area, 3.0f);
        g.setColour (ignoredColour);
        g.fillRect (area.removeFromLeft (juce::jmax (3.0f, area.getHeight() * 0.15f)));
    }

    if (aboveMaximum)
    {
        auto area = getLocalBounds().toFloat();
        g.setColour (aboveMaximumColour);
        g.drawRoundedRectangle (area.reduced (0.5f), 3.0f, 1.5f);
    }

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
    const auto fontHeight = juce::jlimit (12.0f, 22.0f, (float) height * 0.62f);

    nameLabel.setFont (juce::Font (fontHeight));
    rangeLabel.setFont (juce::Font (fontHeight * 0.85f));

    nameLabel.setBounds (area.removeFromLeft (juce::roundToInt ((float) area.getWidth() * 0.27f)));
    rangeLabel.setBounds (area.removeFromRight (juce::roundToInt (fontHeight * 4.4f)));
    area.removeFromRight (juce::roundToInt (fontHeight * 0.4f));

    const auto textBoxWidth = juce::roundToInt (fontHeight * 4.2f);

    if (maskBits != nullptr)
    {
        valueSlider->setTextBoxStyle (juce::Slider::TextBoxLeft, false, textBoxWidth, height);
        valueSlider->setBounds (area.removeFromLeft (textBoxWidth + height * 2));
        area.removeFromLeft (4);
        maskBits->setBounds (area);
    }
    else
    {
        valueSlider->setTextBoxStyle (juce::Slider::TextBoxRight, false, textBoxWidth, height);
        valueSlider->setBounds (area);
    }
}

} // namespace kolt
