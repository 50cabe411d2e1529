// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include <kolt_link/kolt_link.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>

namespace kolt::panel
{

/** One device control on screen: its name, its value, its range, and a way to
    change it by dragging, with the keys or by typing the number.

    A mask control (routing, bypass, mute, solo) shows its bits as toggles beside
    the number. The row shows what the device last reported: a change made here
    asks for a write through onChange, and the next read of the device decides
    the value shown, so a write the device ignored springs back and is marked.
*/
class ControlRow : public juce::Component
{
public:
    /** A row for one control of the table; asMask shows the value's bits. */
    ControlRow (const ControlInfo& control, bool asMask);

    ~ControlRow() override;

    /** Called when the person changes the value (control id, new value). */
    std::function<void (int, int)> onChange;

    /** Shows a value read from the device. While the person is dragging, the value
        is kept and shown when the drag ends.
    */
    void showDeviceValue (int value);

    /** The control's id and name, as the table gives them. */
    int getControlId() const noexcept { return control.id; }
    juce::String getControlName() const { return control.name; }

    /** The name and the value as they appear on screen. */
    juce::String getShownName() const;
    juce::String getShownValue() const;

    /** Whether the device answered the last change made here with another value. */
    bool isWriteIgnored() const noexcept { return writeIgnored; }

    /** The component that takes the keyboard for the value. */
    juce::Component& getValueComponent() noexcept;

    /** A mask control's toggle for one bit (bit 0 the lowest), or nullptr. */
    juce::Button* getBitButton (int bit) const noexcept;

    /** The largest value the wire carries for this control: 255 for the one-byte
        control 32, 65535 for all others.
    */
    int getWireMaximum() const noexcept;

    void paint (juce::Graphics&) override;
    void resized() override;
    void focusOfChildComponentChanged (FocusChangeType) override { repaint(); }

private:
    class MaskBits;

    void userChangedValue (int value);
    void setShownValue (int value);

    const ControlInfo& control;
    juce::Label nameLabel;
    juce::Label rangeLabel;
    juce::Slider valueSlider;
    std::unique_ptr<MaskBits> maskBits;

    bool showingDeviceValue = false;
    std::optional<int> requestedValue;
    std::optional<int> heldDeviceValue;
    bool writeIgnored = false;

    JUCE_DECLARE_NON_COPYABLE (ControlRow)
};

} // namespace kolt::panel
