// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include "link/KoltTypes.h"
#include "modules/kolt_ui/settings/XmlReader.h"

#include <juce_core/juce_core.h>

#include <cstddef>

namespace kolt
{

/**
    What the plugin keeps in a host's session: the port it talks to and the
    values of the device's 44 controls.

    The state travels as versioned XML text:
    @code
    <QuorvanKoltState version="2" ownValues="1">
      <Port alias="/dev/serial/by-id/usb-...-if00" name="/dev/ttyACM0"/>
      <Control id="0" value="1234"/>
      ...  (one element per control, all 44)
    </QuorvanKoltState>
    @endcode

    A port name may hold a character that XML has no form for (a control
    character, U+FFFF). Such a name is written with each of those characters as
    U+FFFD, for people and earlier versions, and whole in an attribute beside it,
    as the hexadecimal bytes of its UTF-8 (aliasUtf8, nameUtf8), which read()
    prefers, so that the state always loads back with its values.

    Values are in the control table's terms: "Global bypass" on is 1 here,
    whatever form it takes on the wire. ownValues says whether the values were
    the instance's own (someone chose them, or the instance took them from the
    device): a restored state always shows its values, but only its own are
    written to the device at the next connection; otherwise that connection
    takes the device's values. Version 1 states, written before the flag, hold
    either all 44 values (the instance's own) or only the port.

    The bytes a host hands back come from anywhere (an old session, a damaged
    file, a newer version of the plugin), so read() takes anything and never
    throws: a state it cannot take whole is refused with a reason for people,
    and the caller starts from its defaults. Only juce_core is needed here, so
    the reader is tested and fuzzed outside any plugin host.
*/
class PluginState
{
public:
    /** The result of reading a saved state: the state, or why none was taken. */
    struct ReadResult
    {
        bool ok = false;
        juce::String problem; // for people; empty when ok
    };

    /** The port, as it was chosen: a stable alias (such as /dev/serial/by-id/...,
        or the simulator's --link) where there is one, and the plain name.
    */
    juce::String portAlias, portName;

    /** All 44 controls, id to value, or none (a version 1 state that held only
        its port). A value may lie above the control's documented maximum: the
        device held it so and nobody has changed it since.
    */
    ControlMap values;

    /** Whether the values are the instance's own, to be written to the device at the
        next connection, or only what it showed, to give way to the device's.
    */
    bool valuesAreOwn = false;

    //==============================================================================
    /** The state as the text handed to the host. */
    juce::String toXmlText() const;

    /** Reads a saved state. On success this object holds it; on failure it is
        left as it was and the result says why.
    */
    ReadResult read (const void* data, std::size_t size);

    /** The port to connect to: the alias when there is one, else the name. */
    juce::String getPortToOpen() const;

    //==============================================================================
    /** The version written by toXmlText(); read() refuses states of later versions. */
    static constexpr int currentVersion = 2;

    /** A saved state is a few kilobytes; anything far longer is not one. */
    static constexpr std::size_t maximumSize = 16 * 1024;

    /** The deepest nesting of elements a state may have (this version's is 2). */
    static constexpr int maximumNesting = 8;

    /** The largest value a control may carry on the wire. */
    static constexpr int largestWireValue = 0xFFFF;
    static constexpr int largestByteValue = 0xFF; // control 32 is one byte

    static constexpr const char* rootTag = "QuorvanKoltState";

    PluginState() = default;
    PluginState (const PluginState&) = default;
    PluginState& operator= (const PluginState&) = default;
};

} // namespace kolt
