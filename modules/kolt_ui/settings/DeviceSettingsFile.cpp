// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "DeviceSettingsFile.h"
#include "FileReplacer.h"
#include "XmlReader.h"

#include "../../../controls/ControlTable.h"

#include <limits>
#include <optional>

namespace kolt
{

namespace
{
/** A whole decimal number of at most nine digits, nothing around it: what the file's
    numbers are. Nine digits hold every value a control takes and more, and never
    overflow an int.
*/
std::optional<int> settingsFileNumber (const juce::String& text)
{
    // The explicit empty test is needed because containsOnly() is true of an empty string, which
    // is also what a missing attribute reads as. Signs, blanks and decimal points all fail the
    // digit test, so "-1" and " 7" give no number, while "007" gives 7.
    if (text.isEmpty() || text.length() > 9 || ! text.containsOnly ("0123456789"))
        return std::nullopt;

    // The largest text that gets here, 999999999, is below an int's 2147483647.
    return text.getIntValue();
}
} // namespace

DeviceSettingsFile::DeviceSettingsFile() = default;
DeviceSettingsFile::~DeviceSettingsFile() = default;

//==============================================================================
juce::String DeviceSettingsFile::describeControl (int id)
{
    if (const auto* info = findControl (id))
        return juce::String (info->name) + " (id " + juce::String (id) + ")";

    return "control id " + juce::String (id);
}

juce::String DeviceSettingsFile::problemWithValue (int id, juce::int64 value)
{
    const auto* info = findControl (id);

    // Tested before the range, which needs the control's maximum; for an unknown id the value
    // therefore plays no part in the answer.
    if (info == nullptr)
        return describeControl (id) + " is not one of the device's controls";

    if (value < 0 || value > info->maximum)
        return describeControl (id) + ": " + juce::String (value) + " is not in 0 to " + juce::String (info->maximum);

    return {};
}

//==============================================================================
juce::Result DeviceSettingsFile::read (const juce::File& file)
{
    const auto parsed = XmlReader::readFile (file, { maximumFileSize, maximumNesting });

    // Must come before the null test below, so that a file that is not there is reported as such
    // and not as damaged.
    if (XmlReader::isMissing (parsed))
        return juce::Result::fail (parsed.problem);

    if (parsed.document == nullptr)
        return juce::Result::fail ("it is damaged or not XML: " + parsed.problem);

    const auto& root = *parsed.document;

    // Text quoted from the file is cut to 40 characters, here and below, so that a message stays
    // readable whatever the file holds.
    if (! root.hasTagName (rootTag))
        return juce::Result::fail ("it is not a QuorvanKolt settings file (its outer element is <"
                                   + root.getTagName().substring (0, 40) + ">)");

    const auto version = settingsFileNumber (root.getStringAttribute ("version"));

    // The version is judged before any control, so a newer file is refused as newer rather than
    // for an element this version does not know. A missing attribute and "0" both end here.
    if (! version || *version < 1)
        return juce::Result::fail ("it carries no valid version");

    if (*version > currentVersion)
        return juce::Result::fail ("it was written by a newer version of the format (version " + juce::String (*version)
                                   + "); this program reads version " + juce::String (currentVersion));

    // Controls gather here and not in the member, so a refusal halfway through leaves the object's
    // earlier values in place.
    ControlMap loaded;

    for (const auto* child : root.getChildIterator())
    {
        // A text element has no tag name, so without this test the next one would complain of an
        // unknown element "<>".
        if (child->isTextElement())
            return juce::Result::fail ("it holds text outside the controls");

        if (! child->hasTagName (controlTag))
            return juce::Result::fail ("it holds an unknown element, <" + child->getTagName().substring (0, 40) + ">");

        const auto idText = child->getStringAttribute ("id");
        const auto id = settingsFileNumber (idText);

        if (! id)
            return juce::Result::fail ("a control has no valid id (\"" + idText.substring (0, 40) + "\")");

        // The 0 is only a filler: the lookup fails again inside problemWithValue(), which then
        // gives its unknown-id sentence. Past this point findControl (*id) can be dereferenced.
        if (findControl (*id) == nullptr)
            return juce::Result::fail (problemWithValue (*id, 0));

        if (const auto name = child->getStringAttribute ("name").trim();
            name.isNotEmpty() && ! name.equalsIgnoreCase (findControl (*id)->name))
            return juce::Result::fail ("control id " + juce::String (*id) + " is " + findControl (*id)->name
                                       + ", but the file names it \"" + name.substring (0, 40)
                                       + "\"; make the id and the name agree");

        // A control is its attributes alone: whatever is inside it means something to
        // someone, and reading past it would drop that without a word.
        if (child->getNumChildElements() > 0)
            return juce::Result::fail (describeControl (*id) + " holds elements or text inside it");

        const auto valueText = child->getStringAttribute ("value");
        const auto value = settingsFileNumber (valueText);

        if (! value)
            return juce::Result::fail (describeControl (*id) + ": \"" + valueText.substring (0, 40)
                                       + "\" is not a number");

        // The parser lets through up to 999999999, so the control's own limit is applied here:
        // 70000 parses, but is refused where the maximum is 65535.
        if (const auto problem = problemWithValue (*id, *value); problem.isNotEmpty())
            return juce::Result::fail (problem);

        // emplace() keeps the first entry and reports false for a second, so a repeated id is
        // refused even when both values agree.
        if (! loaded.emplace (*id, *value).second)
            return juce::Result::fail (describeControl (*id) + " is there twice");
    }

    if (loaded.empty())
        return juce::Result::fail ("it holds no controls");

    // Nothing below can refuse the file, so the members change together. A missing or malformed
    // firmwareBuild becomes -1 instead of an error.
    values = std::move (loaded);
    device = root.getStringAttribute ("device");
    firmwareBuild = settingsFileNumber (root.getStringAttribute ("firmwareBuild")).value_or (-1);
    savedAt = root.hasAttribute ("saved") ? juce::Time::fromISO8601 (root.getStringAttribute ("saved")) : juce::Time();
    return juce::Result::ok();
}

juce::Result DeviceSettingsFile::write (const juce::File& file) const
{
    if (values.empty())
        return juce::Result::fail ("there are no values to write");

    // Every value is checked before the file is touched. This also catches ids outside the table,
    // which the table-driven loop below would otherwise leave out silently.
    for (const auto& [id, value] : values)
        if (const auto problem = problemWithValue (id, value); problem.isNotEmpty())
            return juce::Result::fail (problem);

    juce::XmlElement root (rootTag);
    root.setAttribute ("version", currentVersion);

    if (device.isNotEmpty())
        root.setAttribute ("device", XmlReader::withOnlyCharactersXmlHolds (device));

    // Unknown details are left out instead of written as placeholders; read() turns a missing
    // firmwareBuild back into -1 and a missing saved into Time().
    if (firmwareBuild >= 0)
        root.setAttribute ("firmwareBuild", firmwareBuild);

    if (savedAt != juce::Time())
        root.setAttribute ("saved", savedAt.toISO8601 (true));

    // In the table's order, the order a person knows from the panel and the tools.
    for (const auto& control : controlTable)
    {
        // Controls without a value are skipped, so a map holding two controls gives a file of two
        // elements.
        if (const auto found = values.find (control.id); found != values.end())
        {
            auto* element = root.createNewChildElement (controlTag);
            element->setAttribute ("id", control.id);
            element->setAttribute ("name", control.name);
            element->setAttribute ("value", found->second);
        }
    }

    // One element a line however long, ending in a bare line feed on every system.
    juce::XmlElement::TextFormat format;
    format.newLineChars = "\n";
    format.lineWrapLength = std::numeric_limits<int>::max();

    // The whole text is built in memory first, and the replacer's result goes to the caller as it
    // is.
    return FileReplacer (file).replaceWith (root.toString (format));
}

} // namespace kolt
