// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "plugin/state/PluginState.h"

#include "controls/ControlTable.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace kolt
{

namespace
{
constexpr const char* portTag = "Port";
constexpr const char* controlTag = "Control";

PluginState::ReadResult refused (const juce::String& why)
{
    return { false, "The saved state was not used (" + why + "): the instance's values are left as they were." };
}

/** Whether the bytes are UTF-8 as the standard has it: no overlong forms, surrogates,
    values past U+10FFFF or cut sequences. JUCE's own check lets overlong forms through,
    and its strings then size their copies by the shorter form and overrun them.
*/
bool isStrictUtf8 (const unsigned char* bytes, std::size_t size)
{
    for (std::size_t i = 0; i < size;)
    {
        const auto lead = bytes[i];

        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF; // the range of the second byte

        if (lead >= 0xC2 && lead <= 0xDF)
            length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF)
        {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        }
        else if (lead >= 0xF0 && lead <= 0xF4)
        {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        }
        else
            return false;

        if (size - i < length || bytes[i + 1] < low || bytes[i + 1] > high)
            return false;

        for (std::size_t k = 2; k < length; ++k)
            if (bytes[i + k] < 0x80 || bytes[i + k] > 0xBF)
                return false;

        i += length;
    }

    return true;
}

/** Whether elements nest deeper than limit anywhere in the text, read as XML is: a
    tag ends at the first '>' outside a quoted value, and "<?" and "<!" open no element.
*/
bool nestsDeeperThan (const char* bytes, std::size_t size, int limit)
{
    int depth = 0;

    for (std::size_t i = 0; i < size; ++i)
    {
        if (bytes[i] != '<')
            continue;

        const char next = i + 1 < size ? bytes[i + 1] : 0;

        if (next == '/')
        {
            depth = std::max (0, depth - 1);
            continue;
        }

        char quote = 0;
        auto end = i + 1;

        for (; end < size; ++end)
        {
            const char c = bytes[end];

            if (quote != 0)
            {
                if (c == quote)
                    quote = 0;
            }
            else if (c == '"' || c == '\'')
            {
                quote = c;
            }
            else if (c == '>')
            {
                break;
            }
        }

        const bool opensElement = next != '?' && next != '!' && ! (end < size && bytes[end - 1] == '/');

        if (opensElement && ++depth > limit)
            return true;

        i = end;
    }

    return false;
}

/** A whole decimal number without sign, blanks or leading zeros beyond a single 0. */
bool parseWireNumber (const juce::String& text, int& result)
{
    if (text.isEmpty() || text.length() > 5 || ! text.containsOnly ("0123456789") || (text.length() > 1 && text[0] == '0'))
        return false;

    result = text.getIntValue();
    return true;
}
} // namespace

juce::String PluginState::toXmlText() const
{
    juce::XmlElement root (rootTag);
    root.setAttribute ("version", currentVersion);

    auto* port = root.createNewChildElement (portTag);
    port->setAttribute ("alias", portAlias);
    port->setAttribute ("name", portName);

    for (const auto& control : controlTable)
    {
        const auto found = values.find (control.id);

        if (found == values.end())
            continue;

        auto* element = root.createNewChildElement (controlTag);
        element->setAttribute ("id", control.id);
        element->setAttribute ("value", found->second);
    }

    return root.toString();
}

PluginState::ReadResult PluginState::read (const void* data, std::size_t size)
{
    if (data == nullptr || size == 0)
        return refused ("it is empty");

    if (size > maximumSize)
        return refused ("it is too long to be one of this plugin's");

    const auto* bytes = static_cast<const char*> (data);

    if (std::memchr (bytes, 0, size) != nullptr || ! isStrictUtf8 (static_cast<const unsigned char*> (data), size))
        return refused ("it is not text");

    if (nestsDeeperThan (bytes, size, maximumNesting))
        return refused ("it is not this plugin's");

    const auto text = juce::String::fromUTF8 (bytes, (int) size);

    // Past the XML declaration, neither declarations, comments and character data
    // ("<!") nor processing instructions ("<?") are ever written here. A document type
    // can define entities that expand into themselves, which JUCE's parser follows
    // until the stack runs out, and a processing instruction left open among the
    // elements sends it into a loop.
    auto body = text.trimStart();

    if (body.startsWith ("<?xml"))
        body = body.fromFirstOccurrenceOf ("?>", false, false);

    if (body.contains ("<!") || body.contains ("<?"))
        return refused ("it is not this plugin's");

    juce::XmlDocument document (text);
    const auto root = document.getDocumentElement();

    if (root == nullptr)
        return refused ("it is not readable XML");

    if (! root->hasTagName (rootTag))
        return refused ("it is not this plugin's");

    // JUCE's parser forgives a missing closing tag at the end of the text: a state
    // cut short there would otherwise pass as whole.
    if (! text.trimEnd().endsWith ("</" + juce::String (rootTag) + ">"))
        return refused ("it is cut short");

    int version = 0;

    if (! parseWireNumber (root->getStringAttribute ("version"), version) || version < 1)
        return refused ("it carries no valid version");

    if (version > currentVersion)
        return refused ("it was saved by a newer version of the plugin, version " + juce::String (version));

    PluginState loaded;
    bool portSeen = false;

    for (const auto* child : root->getChildIterator())
    {
        if (child->hasTagName (portTag))
        {
            if (portSeen)
                return refused ("it names two ports");

            portSeen = true;
            loaded.portAlias = child->getStringAttribute ("alias");
            loaded.portName = child->getStringAttribute ("name");
            continue;
        }

        if (! child->hasTagName (controlTag))
            return refused ("it holds an unknown element, " + child->getTagName().substring (0, 40));

        int id = 0, value = 0;

        if (! parseWireNumber (child->getStringAttribute ("id"), id) || findControl (id) == nullptr)
            return refused ("it names an unknown control");

        const auto largest = id == 32 ? largestByteValue : largestWireValue;

        if (! parseWireNumber (child->getStringAttribute ("value"), value) || value > largest)
            return refused ("control " + juce::String (id) + " has no valid value");

        if (! loaded.values.emplace (id, value).second)
            return refused ("control " + juce::String (id) + " appears twice");
    }

    if (! loaded.values.empty() && loaded.values.size() != numControls)
        return refused ("it holds " + juce::String ((int) loaded.values.size()) + " of the "
                        + juce::String ((int) numControls) + " controls");

    *this = loaded;
    return { true, {} };
}

juce::String PluginState::getPortToOpen() const
{
    return portAlias.isNotEmpty() ? portAlias : portName;
}

} // namespace kolt
