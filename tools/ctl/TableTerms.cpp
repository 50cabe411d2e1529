// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "TableTerms.h"

#include "CommandLine.h"
#include "link/DeviceCommands.h"
#include "modules/kolt_ui/settings/DeviceSettingsFile.h"

#include <limits>
#include <optional>

namespace kolt::ctl
{

namespace
{
/** A whole number in the digits of a base, nothing around it; one too large for an int64
    reads as the int64's maximum, which no control takes. nullopt when it is not a number.
*/
std::optional<juce::int64> wholeNumber (const juce::String& digits, int base)
{
    if (digits.isEmpty())
        return std::nullopt;

    constexpr auto largest = std::numeric_limits<juce::int64>::max();
    juce::int64 value = 0;

    for (const auto character : digits)
    {
        const auto digit = juce::CharacterFunctions::getHexDigitValue (character);

        if (digit < 0 || digit >= base)
            return std::nullopt;

        // Checked before the multiplication, which could overflow. In base 10, after
        // 922337203685477580 a digit of 7 still fits, but for 8 the quotient is one smaller and
        // the maximum is returned.
        if (value > (largest - digit) / base)
            return largest;

        value = value * base + digit;
    }

    return value;
}
} // namespace

const kolt::ControlInfo& controlNamed (const juce::String& given)
{
    const auto text = given.trim();

    if (text.isEmpty())
        refuse ("a control is missing its name or id");

    // Text made of digits alone is taken as an id, never as a name, and leading zeros do not
    // matter: 000000000007 is id 7.
    if (const auto id = wholeNumber (text, 10))
    {
        // The bound comes before the cast, which could otherwise turn a huge id into one that
        // exists.
        if (const auto* info = *id <= std::numeric_limits<int>::max() ? kolt::findControl ((int) *id) : nullptr)
            return *info;

        refuse ("there is no control with id " + text + " (QuorvanKoltCtl list PORT shows the 44)");
    }

    for (const auto& info : kolt::controlTable)
        if (text.equalsIgnoreCase (info.name))
            return info;

    refuse ("no control is named \"" + text + "\" (QuorvanKoltCtl list PORT shows the 44)");
}

int valueFor (const kolt::ControlInfo& control, const juce::String& given)
{
    const auto text = given.trim();
    const auto described = kolt::DeviceSettingsFile::describeControl (control.id);
    const auto range = "0 to " + juce::String (control.maximum);

    if (text.isEmpty())
        refuse (described + ": no value given (" + range + ")");

    auto value = text.startsWithIgnoreCase ("0x") ? wholeNumber (text.substring (2), 16) : wholeNumber (text, 10);

    // wholeNumber takes no sign, so a negative number came back as none. Any one becomes -1 here,
    // which is enough to get the message about the range instead of the one about text that is no
    // number.
    if (! value && text.startsWithChar ('-') && wholeNumber (text.substring (1), 10))
        value = -1;

    if (! value)
        refuse (described + ": \"" + text + "\" is not a number (" + range + ")");

    if (*value < 0 || *value > control.maximum)
        refuse (described + ": " + text + " is not in " + range);

    return static_cast<int> (*value);
}

int tableValueOf (const kolt::ControlInfo& control, int read)
{
    if (read > control.maximum)
    {
        // The payload built for the maximum shows its wire form, with the value in bytes 2 and 3,
        // low byte first. For the bypass, whose maximum is 1, that is 0xFF and 0xFF, so a read of
        // 65535 gives 1. A read of 100 for a maximum of 63 does not match and is returned as it
        // is.
        const auto wire = kolt::device::controlWritePayload (control.id, control.maximum);

        if ((wire[2] | (wire[3] << 8)) == read)
            return control.maximum;
    }

    return read;
}

} // namespace kolt::ctl
