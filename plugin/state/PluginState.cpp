// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "plugin/state/PluginState.h"

#include "controls/ControlTable.h"
#include "link/DeviceCommands.h"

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

/** A saved value in the control table's terms: a value above the maximum that is the
    maximum's own form on the wire ("Global bypass" on, 0xFFFF, as a device reads it and
    as earlier versions saved it) is that maximum; anything else stays as saved.
*/
int tableValueOf (int id, int saved)
{
    if (const auto* info = findControl (id); info != nullptr && saved > info->maximum)
    {
        const auto payload = device::controlWritePayload (id, info->maximum);

        if ((payload[2] | (payload[3] << 8)) == saved)
            return info->maximum;
    }

    return saved;
}

/** Writes a port name that XML can hold as it is; any other with U+FFFD in place of what
    XML cannot hold, and whole beside it as the hexadecimal bytes of its UTF-8.
*/
void setPortName (juce::XmlElement& port, const juce::String& attribute, const juce::String& name)
{
    port.setAttribute (attribute, XmlReader::withOnlyCharactersXmlHolds (name));

    if (! XmlReader::canHold (name))
        port.setAttribute (attribute + "Utf8",
                           juce::String::toHexString (name.toRawUTF8(), (int) name.getNumBytesAsUTF8(), 0));
}

/** The port name written by setPortName(); false when its bytes are damaged. */
bool readPortName (const juce::XmlElement& port, const juce::String& attribute, juce::String& name)
{
    const auto hex = port.getStringAttribute (attribute + "Utf8");

    if (hex.isEmpty())
    {
        name = port.getStringAttribute (attribute);
        return true;
    }

    if (hex.length() % 2 != 0 || ! hex.containsOnly ("0123456789abcdefABCDEF"))
        return false;

    juce::MemoryBlock bytes;
    bytes.loadFromHexString (hex);

    const auto* data = static_cast<const char*> (bytes.getData());

    if (! juce::CharPointer_UTF8::isValidString (data, (int) bytes.getSize()))
        return false;

    name = juce::String::fromUTF8 (data, (int) bytes.getSize());

    // Only UTF-8 that reads back to the same bytes is a name this writer wrote.
    return name.getNumBytesAsUTF8() == bytes.getSize() && std::memcmp (name.toRawUTF8(), data, bytes.getSize()) == 0;
}

/** A whole decimal number without sign, blanks or leading zeros beyond a single 0. */
bool parseWireNumber (const juce::String& text, int& result)
{
    if (text.isEmpty() || text.length() > 5 || ! text.containsOnly ("0123456789")
        || (text.length() > 1 && text[0] == '0'))
        return false;

    result = text.getIntValue();
    return true;
}
} // namespace

juce::String PluginState::toXmlText() const
{
    juce::XmlElement root (rootTag);
    root.setAttribute ("version", currentVersion);
    root.setAttribute ("ownValues", valuesAreOwn ? 1 : 0);

    auto* port = root.createNewChildElement (portTag);
    setPortName (*port, "alias", portAlias);
    setPortName (*port, "name", portName);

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
    const auto parsed = XmlReader::read (data, size, { maximumSize, maximumNesting });

    if (parsed.document == nullptr)
        return refused (parsed.problem);

    const auto& root = parsed.document;

    if (! root->hasTagName (rootTag))
        return refused ("it is not this plugin's");

    int version = 0;

    if (! parseWireNumber (root->getStringAttribute ("version"), version) || version < 1)
        return refused ("it carries no valid version");

    if (version > currentVersion)
        return refused ("it was saved by a newer version of the plugin, version " + juce::String (version));

    PluginState loaded;
    bool portSeen = false;

    if (version >= 2)
    {
        const auto own = root->getStringAttribute ("ownValues");

        if (own != "0" && own != "1")
            return refused ("it does not say whose its values are");

        loaded.valuesAreOwn = own == "1";
    }

    for (const auto* child : root->getChildIterator())
    {
        if (child->hasTagName (portTag))
        {
            if (portSeen)
                return refused ("it names two ports");

            portSeen = true;

            if (! readPortName (*child, "alias", loaded.portAlias) || ! readPortName (*child, "name", loaded.portName))
                return refused ("its port name is damaged");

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

        if (! loaded.values.emplace (id, tableValueOf (id, value)).second)
            return refused ("control " + juce::String (id) + " appears twice");
    }

    // A state holds all 44 values, or none: only the port, which version 1 saved for an
    // instance without values of its own. Values said to be the instance's own are all there.
    const bool mayHoldNone = version == 1 || ! loaded.valuesAreOwn;

    if ((loaded.values.size() != numControls) && ! (mayHoldNone && loaded.values.empty()))
        return refused ("it holds " + juce::String ((int) loaded.values.size()) + " of the "
                        + juce::String ((int) numControls) + " controls");

    if (version == 1)
        loaded.valuesAreOwn = ! loaded.values.empty();

    *this = loaded;
    return { true, {} };
}

juce::String PluginState::getPortToOpen() const
{
    return portAlias.isNotEmpty() ? portAlias : portName;
}

} // namespace kolt
