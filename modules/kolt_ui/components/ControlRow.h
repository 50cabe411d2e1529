// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include "../edits/EditTracker.h"

#include <kolt_link/kolt_link.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>

namespace kolt
{

/** One device control on screen: its name, its value, its documented range, and
    a way to change it by dragging, with the keys or by typing the number.

    The slider and the number run from 0 to the control's maximum in the control
    table, so nothing done here asks for a value the device does not document. A
    mask control (routing, bypass, mute, solo) also shows its bits as toggles, as
    many as its maximum has. A value read from the device above the maximum is
    shown as read, and flagged; it is never clamped or written back.

    The row shows what an EditTracker reports: an edit made here is shown at once
    and stays until a read that has seen its write settles it; a write the device
    ignored springs back and the row is marked.
*/
class ControlRow : public juce::Component
{
public:
    /** A row for one control of the table; asMask shows the value's bits. */
    ControlRow (const ControlInfo& control, bool asMask);

    ~ControlRow() override;

    /** Called when the person changes the value (control id, new value). */
    std::function<void (int, int)> onChange;

    /** Shows the control as the edit tracker reports it. While the person is
        dragging, the state is kept and shown when the drag ends.
    */
    void showState (const EditTracker::ControlState& state);

    /** The control's id, as the table gives it. */
    int getControlId() const noexcept { return control.id; }

    /** The control's name, as the table gives it. */
    juce::String getControlName() const { return control.name; }

    /** The control's maximum in the table: the top of the slider and the number. */
    int getMaximum() const noexcept { return control.maximum; }

    /** The name as it appears on screen. */
    juce::String getShownName() const;

    /** The value as its number box shows it: as read, also above the maximum. */
    juce::String getShownValue() const;

    /** The range as it appears on screen, such as "0-63". */
    juce::String getShownRange() const;

    /** The smallest and largest value the slider (and its number box) lets the person set. */
    juce::Range<double> getSliderRange() const;

    /** Whether the device answered the last change made here with another value. */
    bool isWriteIgnored() const noexcept { return writeIgnored; }

    /** Whether a change made here still waits for a read of the device that has seen it. */
    bool isPending() const noexcept { return pending; }

    /** Whether the device's value lies above the documented maximum (shown flagged). */
    bool isAboveMaximum() const noexcept { return aboveMaximum; }

    /** The component that takes the keyboard for the value. */
    juce::Component& getValueComponent() noexcept;

    /** A mask control's toggle for one bit (bit 0 the lowest), or nullptr. */
    juce::Button* getBitButton (int bit) const noexcept;

    /** How many bit toggles the row shows: 0 for a plain control. */
    int getNumBitButtons() const noexcept;

    /** Lays a mask's toggles out in room for this many bits (at least its own), right
        aligned, so that the rows of masks of different widths line up bit for bit.
    */
    void setBitColumns (int numColumns);

    /** The number of bits a value up to maximum needs: 1 for 1, 6 for 63, 13 for 8191. */
    static int bitsFor (int maximum) noexcept;

    /** @internal */
    void paint (juce::Graphics&) override;
    /** @internal */
    void resized() override;
    /** @internal */
    void focusOfChildComponentChanged (FocusChangeType) override { repaint(); }

private:
    class MaskBits;
    class ValueSlider;

    void userChangedValue (int value);
    void setShownValue (int value);
    void updateTooltip();

    const ControlInfo& control;
    juce::Label nameLabel;
    juce::Label rangeLabel;
    std::unique_ptr<ValueSlider> valueSlider;
    std::unique_ptr<MaskBits> maskBits;

    bool showingDeviceValue = false;
    std::optional<EditTracker::ControlState> heldState;
    bool writeIgnored = false;
    int ignoredEdit = 0;
    bool pending = false;
    bool aboveMaximum = false;
    int deviceValue = 0;

    JUCE_DECLARE_NON_COPYABLE (ControlRow)
};

} // namespace kolt
