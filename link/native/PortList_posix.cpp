// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "PortListNative.h"

#include <climits>
#include <cstdlib>
#include <map>

#include <fcntl.h>
#include <unistd.h>

namespace kolt::native
{
namespace
{

/** The path with every symbolic link resolved, or an empty string when it does not exist. */
juce::String resolvedPath (const juce::File& file)
{
    char resolved[PATH_MAX];

    if (::realpath (file.getFullPathName().toRawUTF8(), resolved) == nullptr)
        return {};

    return juce::String::fromUTF8 (resolved);
}

/** The text a symbolic link holds, unresolved, or an empty string when it is none. */
juce::String linkText (const juce::File& file)
{
    char target[PATH_MAX];
    const auto length = ::readlink (file.getFullPathName().toRawUTF8(), target, sizeof (target));

    if (length <= 0)
        return {};

    return juce::String::fromUTF8 (target, static_cast<int> (length));
}

/** sysfs attributes fit in a page. */
constexpr int attributeLimit = 4096;

/** Bytes as text, decoded one character at a time: every well-formed UTF-8 sequence
    is kept, and each byte that is not part of one becomes U+FFFD on its own, so one
    bad byte never spoils the characters around it. A NUL byte, which a juce::String
    cannot hold, becomes U+FFFD too rather than ending the text there.
*/
juce::String decodeBytes (const char* data, int size)
{
    constexpr juce::juce_wchar replacement = 0xfffd;

    // The smallest value a sequence of each length may carry; below it, a longer
    // sequence than needed (an "overlong" form) is not a character.
    constexpr juce::juce_wchar smallestFor[] { 0, 0, 0x80, 0x800, 0x10000 };

    juce::String text;

    for (int i = 0; i < size;)
    {
        const auto lead = static_cast<unsigned char> (data[i]);
        const int length = lead < 0x80 ? 1 : lead < 0xc0 ? 0 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : lead < 0xf8 ? 4 : 0;
        auto character = static_cast<juce::juce_wchar> (length < 2 ? lead : lead & (0x7f >> length));
        auto wellFormed = length > 0 && i + length <= size;

        for (int k = 1; wellFormed && k < length; ++k)
        {
            const auto next = static_cast<unsigned char> (data[i + k]);
            wellFormed = (next & 0xc0) == 0x80;
            character = (character << 6) | (next & 0x3f);
        }

        wellFormed = wellFormed && character != 0 && character >= smallestFor[length] && character <= 0x10ffff
                     && ! (character >= 0xd800 && character <= 0xdfff);

        text += wellFormed ? character : replacement;
        i += wellFormed ? length : 1;
    }

    return text;
}

/** A sysfs attribute as text, whitespace trimmed. Strings from USB descriptors are
    meant to be UTF-8 but a device can report any bytes: see decodeBytes.
*/
juce::String readAttribute (const juce::File& directory, const char* attribute)
{
    // Read to the end rather than to the size stat() gives: sysfs gives every
    // attribute the size of a page.
    const auto fd = ::open (directory.getChildFile (attribute).getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);

    if (fd < 0)
        return {};

    char data[attributeLimit];
    int size = 0;

    for (ssize_t got = 0; size < attributeLimit; size += static_cast<int> (got))
    {
        got = ::read (fd, data + size, static_cast<size_t> (attributeLimit - size));

        if (got <= 0)
            break;
    }

    ::close (fd);
    return decodeBytes (data, size).trim();
}

int readHexAttribute (const juce::File& directory, const char* attribute)
{
    const auto text = readAttribute (directory, attribute);

    if (text.isEmpty() || ! text.containsOnly ("0123456789abcdefABCDEF"))
        return -1;

    return text.getHexValue32();
}

/** The name of the driver behind a tty's device folder, or empty. Since Linux 6.5 a
    serial core port's device is a port of the "serial-base" bus below a controller
    of the same bus; the driver that matters is the one of the hardware above them
    (serial8250, serial, ...).
*/
juce::String driverOf (const juce::String& deviceFolder, const juce::String& sysRootPath)
{
    for (auto folder = juce::File (deviceFolder); folder.getFullPathName().startsWith (sysRootPath + "/");
         folder = folder.getParentDirectory())
    {
        const auto driver = resolvedPath (folder.getChildFile ("driver"));

        if (driver.isEmpty())
            return {};

        if (! driver.contains ("/bus/serial-base/"))
            return driver.fromLastOccurrenceOf ("/", false, false);
    }

    return {};
}

/** The USB device a tty hangs off: the nearest folder above the tty's device that
    carries idVendor and idProduct (a CDC-ACM tty's device is the USB interface, a
    USB serial adapter's is its port below the interface). Searching stops at the
    root of sysfs.
*/
juce::File usbDeviceAbove (const juce::String& deviceFolder, const juce::String& sysRootPath)
{
    for (auto folder = juce::File (deviceFolder); folder.getFullPathName().startsWith (sysRootPath + "/");
         folder = folder.getParentDirectory())
    {
        if (folder.getChildFile ("idVendor").existsAsFile() && folder.getChildFile ("idProduct").existsAsFile())
            return folder;
    }

    return {};
}

/** tty name -> alias, from /dev/serial/by-id, then /dev/serial/by-path for ttys that
    have no by-id link (udev makes no by-id link for some built-in UARTs). Where a
    tty has several links, the first in name order is taken so the choice is stable.
*/
std::map<juce::String, juce::String> aliasesIn (const juce::File& devRoot)
{
    std::map<juce::String, juce::String> aliases;

    for (const auto* kind : { "by-id", "by-path" })
    {
        auto links = devRoot.getChildFile ("serial").getChildFile (kind).findChildFiles (
            juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false);
        links.sort();

        for (const auto& link : links)
        {
            const auto target = linkText (link);

            if (target.isNotEmpty())
                aliases.emplace (target.fromLastOccurrenceOf ("/", false, false), link.getFullPathName());
        }
    }

    return aliases;
}

/** The serial core gives each of its ports a "type" attribute: the UART model the
    driver found there, 0 (PORT_UNKNOWN) when it found none. The 8250 driver makes
    ttyS0 to ttyS31 whether or not there is a UART at each address, so 0 marks a
    name with nothing behind it.
*/
constexpr int unknownUartType = 0;

} // namespace

//==============================================================================
std::vector<PortInfo> findSerialPortsIn (const juce::File& sysRoot, const juce::File& devRoot)
{
    std::vector<PortInfo> ports;
    const auto sysRootPath = resolvedPath (sysRoot);

    if (sysRootPath.isEmpty())
        return ports;

    const auto aliases = aliasesIn (devRoot);
    const auto ttys = sysRoot.getChildFile ("class/tty")
                          .findChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false);

    for (const auto& tty : ttys)
    {
        // Virtual consoles, ptmx and the pseudo-terminals of the old BSD kind have no
        // device; those of /dev/pts are not in sysfs at all.
        const auto deviceFolder = resolvedPath (tty.getChildFile ("device"));

        if (deviceFolder.isEmpty())
            continue;

        PortInfo port;
        const auto ttyName = tty.getFileName();
        port.name = devRoot.getChildFile (ttyName).getFullPathName();

        if (const auto alias = aliases.find (ttyName); alias != aliases.end())
            port.alias = alias->second;

        port.driver = driverOf (deviceFolder, sysRootPath);

        if (const auto usbDevice = usbDeviceAbove (deviceFolder, sysRootPath); usbDevice != juce::File())
        {
            port.kind = PortInfo::Kind::usb;
            port.vendorId = readHexAttribute (usbDevice, "idVendor");
            port.productId = readHexAttribute (usbDevice, "idProduct");
            port.manufacturer = readAttribute (usbDevice, "manufacturer");
            port.product = readAttribute (usbDevice, "product");
            port.serialNumber = readAttribute (usbDevice, "serial");
        }
        else if (tty.getChildFile ("type").existsAsFile())
        {
            if (readAttribute (tty, "type").getIntValue() == unknownUartType)
                continue;

            port.kind = PortInfo::Kind::uart;
        }

        ports.push_back (port);
    }

    return ports;
}

std::vector<PortInfo> findSerialPorts()
{
    return findSerialPortsIn (juce::File ("/sys"), juce::File ("/dev"));
}

} // namespace kolt::native
