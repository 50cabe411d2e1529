// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "PortListNative.h"

#include <algorithm>
#include <iterator>
#include <vector>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif

#include <windows.h>

#include <setupapi.h>

namespace kolt::native
{
namespace
{

// Written out here so that no header decides whether they are defined or only declared.
const GUID comPortInterface { 0x86e0d1e0, 0x8089, 0x11d0, { 0x9c, 0xe4, 0x08, 0x00, 0x3e, 0x30, 0x1f, 0x73 } };
const GUID portsClass { 0x4d36e978, 0xe325, 0x11ce, { 0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18 } };

/** Owns a SetupAPI device information set. */
struct DeviceSet
{
    explicit DeviceSet (HDEVINFO setToOwn) noexcept
        : set (setToOwn)
    {
    }

    ~DeviceSet()
    {
        if (set != INVALID_HANDLE_VALUE)
            SetupDiDestroyDeviceInfoList (set);
    }

    HDEVINFO set;

    JUCE_DECLARE_NON_COPYABLE (DeviceSet)
};

/** Owns an open registry key. */
struct RegistryKey
{
    explicit RegistryKey (HKEY keyToOwn) noexcept
        : key (keyToOwn)
    {
    }

    ~RegistryKey()
    {
        if (key != nullptr && key != INVALID_HANDLE_VALUE)
            RegCloseKey (key);
    }

    HKEY key;

    JUCE_DECLARE_NON_COPYABLE (RegistryKey)
};

/** The text of a string value of the device's own registry key ("PortName"), or empty. */
juce::String deviceKeyValue (HDEVINFO set, SP_DEVINFO_DATA& device, const wchar_t* valueName)
{
    const RegistryKey key (SetupDiOpenDevRegKey (set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ));

    if (key.key == nullptr || key.key == INVALID_HANDLE_VALUE)
        return {};

    wchar_t text[256] = {};
    DWORD type = 0;
    DWORD size = sizeof (text) - sizeof (wchar_t);

    if (RegQueryValueExW (key.key, valueName, nullptr, &type, reinterpret_cast<LPBYTE> (text), &size) != ERROR_SUCCESS
        || type != REG_SZ)
        return {};

    return juce::String (text).trim();
}

/** A registry property of the device: each string of a REG_MULTI_SZ, or the one of a REG_SZ. */
juce::StringArray deviceProperty (HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property)
{
    std::vector<wchar_t> text (1024, 0);
    DWORD type = 0;

    if (! SetupDiGetDeviceRegistryPropertyW (set, &device, property, &type, reinterpret_cast<PBYTE> (text.data()),
                                             static_cast<DWORD> ((text.size() - 2) * sizeof (wchar_t)), nullptr))
        return {};

    juce::StringArray strings;

    for (const wchar_t* next = text.data(); *next != 0; next += wcslen (next) + 1)
    {
        strings.add (juce::String (next).trim());

        if (type != REG_MULTI_SZ)
            break;
    }

    return strings;
}

juce::String instanceIdOf (HDEVINFO set, SP_DEVINFO_DATA& device)
{
    wchar_t text[512] = {};

    if (! SetupDiGetDeviceInstanceIdW (set, &device, text, static_cast<DWORD> (std::size (text) - 1), nullptr))
        return {};

    return juce::String (text);
}

bool isComName (const juce::String& name)
{
    return name.startsWithIgnoreCase ("COM") && name.length() > 3 && name.substring (3).containsOnly ("0123456789");
}

PortInfo describeDevice (HDEVINFO set, SP_DEVINFO_DATA& device)
{
    PortInfo port;
    port.name = deviceKeyValue (set, device, L"PortName");

    const auto hardwareIds = deviceProperty (set, device, SPDRP_HARDWAREID);
    const auto instanceId = instanceIdOf (set, device);

    for (const auto& id : hardwareIds)
        if (portlist::parseUsbIds (id, port.vendorId, port.productId))
            break;

    if (port.vendorId < 0)
        portlist::parseUsbIds (instanceId, port.vendorId, port.productId);

    port.manufacturer = deviceProperty (set, device, SPDRP_MFG)[0];
    port.product = deviceProperty (set, device, SPDRP_DEVICEDESC)[0];
    port.driver = deviceProperty (set, device, SPDRP_SERVICE)[0];

    // USB\VID_0403&PID_6001\A1B2C3: the last part is the device's serial number,
    // unless it holds an '&', the mark of an id Windows made up for a device without one.
    if (instanceId.startsWithIgnoreCase ("USB\\"))
    {
        const auto last = instanceId.fromLastOccurrenceOf ("\\", false, false);

        if (! last.containsChar ('&'))
            port.serialNumber = last;
    }

    if (port.vendorId >= 0 || instanceId.startsWithIgnoreCase ("USB\\"))
        port.kind = PortInfo::Kind::usb;
    else if (port.driver.equalsIgnoreCase ("Serial") || hardwareIds.joinIntoString (" ").containsIgnoreCase ("PNP0501"))
        port.kind = PortInfo::Kind::uart;

    return port;
}

void addPortsOf (const DeviceSet& devices, std::vector<PortInfo>& ports)
{
    if (devices.set == INVALID_HANDLE_VALUE)
        return;

    SP_DEVINFO_DATA device {};
    device.cbSize = sizeof (device);

    for (DWORD index = 0; SetupDiEnumDeviceInfo (devices.set, index, &device); ++index)
    {
        auto port = describeDevice (devices.set, device);

        // The Ports class holds printer ports too.
        if (! isComName (port.name))
            continue;

        bool known = false;

        for (const auto& listed : ports)
            known = known || listed.name.equalsIgnoreCase (port.name);

        if (! known)
            ports.push_back (port);
    }
}

/** A port's kind from its kernel device as SERIALCOMM names it: \Device\Serial0 and the
    like belong to the plain serial driver of built-in UARTs (and of Wine's host ports);
    a USB serial driver names its own (\Device\USBSER000, \Device\VCP0,
    \Device\Silabser0), which says nothing more certain than "not a UART".
*/
PortInfo::Kind kindOfSerialCommDevice (const juce::String& device)
{
    const juce::String plainSerial ("\\Device\\Serial");

    if (device.startsWithIgnoreCase (plainSerial) && device.length() > plainSerial.length()
        && device.substring (plainSerial.length()).containsOnly ("0123456789"))
        return PortInfo::Kind::uart;

    return PortInfo::Kind::other;
}

/** The entries of HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, where the serial drivers enter
    each port they serve: a value named after the kernel device, holding the COM name.
    Each becomes a port of the kind its device says.
*/
std::vector<PortInfo> portsFromSerialComm()
{
    std::vector<PortInfo> ports;
    HKEY opened = nullptr;

    if (RegOpenKeyExW (HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &opened) != ERROR_SUCCESS)
        return ports;

    const RegistryKey key (opened);

    for (DWORD index = 0;; ++index)
    {
        wchar_t device[256] = {};
        wchar_t name[256] = {};
        DWORD deviceLength = static_cast<DWORD> (std::size (device) - 1);
        DWORD nameBytes = sizeof (name) - sizeof (wchar_t);
        DWORD type = 0;

        const auto result = RegEnumValueW (key.key, index, device, &deviceLength, nullptr, &type,
                                           reinterpret_cast<LPBYTE> (name), &nameBytes);

        // An entry too long for a port name is passed over; any other failure ends the
        // listing, for it would come back at every index: a key that a driver deleted
        // meanwhile answers ERROR_KEY_DELETED however far the index runs.
        if (result == ERROR_MORE_DATA)
            continue;

        if (result != ERROR_SUCCESS)
            break;

        if (type != REG_SZ)
            continue;

        PortInfo port;
        port.name = juce::String (name).trim().toUpperCase();
        port.kind = kindOfSerialCommDevice (juce::String (device));

        if (isComName (port.name))
            ports.push_back (port);
    }

    return ports;
}

/** The COM names among the system's DOS device names. */
std::vector<PortInfo> portsFromDosDevices()
{
    std::vector<PortInfo> ports;
    std::vector<wchar_t> names (16384, 0);

    for (int attempt = 0; attempt < 4; ++attempt)
    {
        if (QueryDosDeviceW (nullptr, names.data(), static_cast<DWORD> (names.size() - 2)) != 0)
            break;

        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
            return ports;

        names.assign (names.size() * 4, 0);
    }

    for (const wchar_t* next = names.data(); *next != 0; next += wcslen (next) + 1)
    {
        const juce::String name (next);

        if (isComName (name))
        {
            PortInfo port;
            port.name = name.toUpperCase();
            ports.push_back (port);
        }
    }

    return ports;
}

} // namespace

//==============================================================================
std::vector<PortInfo> findSerialPorts()
{
    std::vector<PortInfo> ports;

    addPortsOf (
        DeviceSet (SetupDiGetClassDevsW (&comPortInterface, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE)),
        ports);
    addPortsOf (DeviceSet (SetupDiGetClassDevsW (&portsClass, nullptr, nullptr, DIGCF_PRESENT)), ports);

    // SERIALCOMM holds every port a serial driver serves, also those SetupAPI does not
    // describe (Wine's, for one); and where SetupAPI could not tell a port's kind, the
    // driver's device name can: a plain serial driver's port is a built-in UART, which
    // is never probed unasked.
    for (const auto& entered : portsFromSerialComm())
    {
        auto listed = std::find_if (ports.begin(), ports.end(),
                                    [&] (const PortInfo& port) { return port.name.equalsIgnoreCase (entered.name); });

        if (listed == ports.end())
            ports.push_back (entered);
        else if (listed->kind == PortInfo::Kind::other)
            listed->kind = entered.kind;
    }

    if (ports.empty())
        ports = portsFromDosDevices();

    return ports;
}

} // namespace kolt::native
