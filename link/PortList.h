// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace kolt
{

/** One serial port of the system, as listSerialPorts() finds it.

    Everything here comes from what the operating system tells about the port
    without opening it: the name to pass to Link::connect, a stable alias that
    survives replugging and renumbering where the system makes one, and for a
    USB port the identity of the device behind it.
*/
struct PortInfo
{
    /** What is behind the port: a USB device (CDC-ACM, an FTDI or other USB
        serial adapter), a built-in UART, or anything else (Bluetooth, a modem).
    */
    enum class Kind
    {
        usb,
        uart,
        other
    };

    /** What to pass to Link::connect: "/dev/ttyACM0", "COM14". */
    juce::String name;
    /** A stable alias such as /dev/serial/by-id/..., or empty where the system makes none. */
    juce::String alias;
    /** What is behind the port. */
    Kind kind = Kind::other;
    /** The USB vendor id; -1 when the port is not USB or the id is unknown. */
    int vendorId = -1;
    /** The USB product id; -1 when the port is not USB or the id is unknown. */
    int productId = -1;
    /** The device's manufacturer string, as the system read it; empty when unknown. */
    juce::String manufacturer;
    /** The device's product string; empty when unknown. */
    juce::String product;
    /** The device's serial number string; empty when unknown. */
    juce::String serialNumber;
    /** The kernel driver or Windows service serving the port ("cdc_acm", "ftdi_sio"); empty when unknown. */
    juce::String driver;

    /** "0403:6001" for a USB port whose ids are known, else empty. */
    juce::String getUsbIds() const;

    /** "usb", "uart" or "other". */
    static const char* kindName (Kind kind) noexcept;
};

/** The system's serial ports, in natural name order (ttyACM2 before ttyACM10,
    COM2 before COM14). No port is opened.

    On Linux they come from sysfs and /dev/serial: every tty with hardware behind
    it, leaving out built-in UARTs whose driver reports no port there (the usual
    ttyS1 to ttyS31), pseudo-terminals and virtual consoles. On Windows they come
    from SetupAPI (the COM port interface, then the Ports class), or from
    QueryDosDevice when SetupAPI knows none.
*/
std::vector<PortInfo> listSerialPorts();

#if ! JUCE_WINDOWS
/** The Linux lister run on another tree: sysRoot stands for /sys and devRoot for
    /dev, so that a fixture tree can be read as if it were the system's. Names and
    aliases are then paths below devRoot.
*/
std::vector<PortInfo> listSerialPorts (const juce::File& sysRoot, const juce::File& devRoot);
#endif

/** Parts of the rules the platform listers share; declared for their tests. */
namespace portlist
{
/** Reads the USB vendor and product ids out of a Windows hardware or instance id
    such as `USB\VID_0403&PID_6001&REV_0600` or `FTDIBUS\VID_0403+PID_6001+A1B2C3\0000`.
    Returns false, leaving both untouched, when either is missing or not 4 hex digits.
*/
bool parseUsbIds (const juce::String& hardwareId, int& vendorId, int& productId);

/** Puts ports in natural name order. */
void sortByName (std::vector<PortInfo>& ports);
} // namespace portlist

} // namespace kolt
