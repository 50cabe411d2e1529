// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "ControlPrinter.h"

#include "TableTerms.h"

#include <iostream>

namespace kolt::ctl
{

namespace
{
/** JUCE's JSON text with JUCE's one escape that JSON does not have, \a for a bell, written
    as JSON writes it (\u0007). Escapes are read in pairs, so an escaped backslash
    followed by an "a" stays as it is.
*/
juce::String withJsonEscapesOnly (const juce::String& json)
{
    juce::String result;
    result.preallocateBytes (json.getNumBytesAsUTF8() + 16);

    for (auto character = json.getCharPointer(); ! character.isEmpty();)
    {
        const auto c = character.getAndAdvance();

        if (c != '\\' || character.isEmpty())
        {
            result << juce::String::charToString (c);
            continue;
        }

        const auto escaped = character.getAndAdvance();

        if (escaped == 'a')
            result << "\\u0007";
        else
            result << "\\" << juce::String::charToString (escaped);
    }

    return result;
}
} // namespace

void printControls (const juce::String& port, const ControlMap& read, const std::vector<const ControlInfo*>& shown,
                    bool json)
{
    if (json)
    {
        juce::Array<juce::var> controls;

        for (const auto* control : shown)
        {
            const auto value = tableValueOf (*control, read.at (control->id));
            auto* entry = new juce::DynamicObject();
            entry->setProperty ("id", control->id);
            entry->setProperty ("name", juce::String (control->name));
            entry->setProperty ("value", value);
            entry->setProperty ("maximum", control->maximum);
            entry->setProperty ("valid", value <= control->maximum);
            controls.add (juce::var (entry));
        }

        auto* root = new juce::DynamicObject();
        root->setProperty ("port", port);
        root->setProperty ("controls", controls);
        // JUCE ends its lines in CR LF on every system; here they end in a bare newline,
        // which the stream turns into the platform's own line end (CR LF on Windows) once.
        std::cout << withJsonEscapesOnly (juce::JSON::toString (juce::var (root)).replace ("\r\n", "\n")).toStdString()
                  << "\n";
        return;
    }

    std::cout << "  id  name                  value  maximum\n";

    for (const auto* control : shown)
    {
        const auto value = tableValueOf (*control, read.at (control->id));
        auto line = juce::String (control->id).paddedLeft (' ', 4) + "  "
                    + juce::String (control->name).paddedRight (' ', 20) + juce::String (value).paddedLeft (' ', 7)
                    + juce::String (control->maximum).paddedLeft (' ', 9);

        if (value > control->maximum)
            line << "  above its maximum";

        std::cout << line.toStdString() << "\n";
    }
}

} // namespace kolt::ctl
