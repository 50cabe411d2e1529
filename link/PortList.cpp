// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "PortList.h"

#include "native/PortListNative.h"

#include <algorithm>

namespace kolt
{

juce::String PortInfo::getUsbIds() const
{
    if (vendorId < 0 || productId < 0)
        return {};

    return juce::String::toHexString (vendorId).paddedLeft ('0', 4) + ":"
           + juce::String::toHexString (productId).paddedLeft ('0', 4);
}

const char* PortInfo::kindName (Kind kind) noexcept
{
    switch (kind)
    {
        case Kind::usb:
            return "usb";
        case Kind::uart:
            return "uart";
        case Kind::other:
            break;
    }

    return "other";
}

//==============================================================================
namespace portlist
{
namespace
{
/** The 4 hex digits after a key such as "VID_" in an id, or -1. The key must start
    a field: the id's start, or after one of the separators Windows ids use.
*/
int hexFieldAfter (const juce::String& id, const juce::String& key)
{
    for (int start = id.indexOfIgnoreCase (key); start >= 0; start = id.indexOfIgnoreCase (start + 1, key))
    {
        if (start > 0 && ! juce::String ("\\&+#").containsChar (id[start - 1]))
            continue;

        const auto digits = id.substring (start + key.length(), start + key.length() + 4);

        if (digits.length() == 4 && digits.containsOnly ("0123456789abcdefABCDEF"))
            return digits.getHexValue32();
    }

    return -1;
}
} // namespace

bool parseUsbIds (const juce::String& hardwareId, int& vendorId, int& productId)
{
    const auto vendor = hexFieldAfter (hardwareId, "VID_");
    const auto product = hexFieldAfter (hardwareId, "PID_");

    if (vendor < 0 || product < 0)
        return false;

    vendorId = vendor;
    productId = product;
    return true;
}

void sortByName (std::vector<PortInfo>& ports)
{
    std::sort (ports.begin(), ports.end(),
               [] (const PortInfo& a, const PortInfo& b) { return a.name.compareNatural (b.name) < 0; });
}
} // namespace portlist

//==============================================================================
std::vector<PortInfo> listSerialPorts()
{
    auto ports = native::findSerialPorts();
    portlist::sortByName (ports);
    return ports;
}

#if ! JUCE_WINDOWS
std::vector<PortInfo> listSerialPorts (const juce::File& sysRoot, const juce::File& devRoot)
{
    auto ports = native::findSerialPortsIn (sysRoot, devRoot);
    portlist::sortByName (ports);
    return ports;
}
#endif

} // namespace kolt
