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
    root.setAttribute ("ownValues", valuesAreOwn ? 1 : 0);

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
    const auto parsed = SafeXmlReader::read (data, size, { maximumSize, maximumNesting });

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
