// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
/*
    The serial port list: the rules shared by the platform listers, and on POSIX
    systems the Linux lister run on fixture trees laid out as sysfs and /dev are
    on a real machine (kernels before and after the serial core moved its ports
    onto the serial-base bus), with USB devices, built-in UARTs with and without
    hardware behind them, pseudo-terminals and virtual consoles.
*/

#include "link/PortList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#if JUCE_WINDOWS
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#else
#include "tests/support/UniqueFolder.h"

#include <unistd.h>
#endif

namespace kolt
{
namespace
{

//==============================================================================
TEST (PortListRules, ReadsUsbIdsFromWindowsHardwareIds)
{
    struct Case
    {
        const char* id;
        bool found;
        int vendorId, productId;
    };

    const Case cases[] {
        { "USB\\VID_0403&PID_6001&REV_0600", true, 0x0403, 0x6001 },
        { "USB\\VID_0403&PID_6001\\A10K3XYZ", true, 0x0403, 0x6001 },
        { "usb\\vid_2e8a&pid_000a&mi_00", true, 0x2e8a, 0x000a },
        { "FTDIBUS\\VID_0403+PID_6015+DK0AB1CDA\\0000", true, 0x0403, 0x6015 },
        { "USB\\VID_1209&PID_C0DE", true, 0x1209, 0xc0de },
        { "USB\\VID_0403", false, -1, -1 },
        { "USB\\VID_04O3&PID_6001", false, -1, -1 },   // a letter O, not a zero
        { "USB\\VID_403&PID_6001", false, -1, -1 },    // three digits
        { "USB\\XVID_0403&XPID_6001", false, -1, -1 }, // keys must start a field
        { "ACPI\\PNP0501", false, -1, -1 },
        { "", false, -1, -1 },
    };

    for (const auto& c : cases)
    {
        int vendorId = -1, productId = -1;
        EXPECT_EQ (portlist::parseUsbIds (c.id, vendorId, productId), c.found) << c.id;
        EXPECT_EQ (vendorId, c.vendorId) << c.id;
        EXPECT_EQ (productId, c.productId) << c.id;
    }
}

TEST (PortListRules, SortsNamesNaturallyAndFormatsUsbIds)
{
    std::vector<PortInfo> ports (5);
    const char* names[] { "COM14", "COM2", "/dev/ttyACM10", "COM1", "/dev/ttyACM2" };

    for (size_t i = 0; i < ports.size(); ++i)
        ports[i].name = names[i];

    portlist::sortByName (ports);

    juce::StringArray sorted;

    for (const auto& port : ports)
        sorted.add (port.name);

    EXPECT_EQ (sorted.joinIntoString (" "), "/dev/ttyACM2 /dev/ttyACM10 COM1 COM2 COM14");

    PortInfo ftdi;
    EXPECT_EQ (ftdi.getUsbIds(), "");
    ftdi.vendorId = 0x0403;
    ftdi.productId = 0x6001;
    EXPECT_EQ (ftdi.getUsbIds(), "0403:6001");
    ftdi.vendorId = 0x1209;
    ftdi.productId = 0xc0de;
    EXPECT_EQ (ftdi.getUsbIds(), "1209:c0de");
}

#if ! JUCE_WINDOWS
//==============================================================================
/** A throw-away tree standing for /sys and /dev, removed with the object. */
class FixtureTree
{
public:
    FixtureTree()
        : root (test::makeUniqueFolder ("kolt-ports-"))
    {
    }

    ~FixtureTree() { root.deleteRecursively (false); }

    juce::File sys() const { return root.getChildFile ("sys"); }
    juce::File dev() const { return root.getChildFile ("dev"); }

    /** Writes a file, its folders made as needed; text is written byte for byte. */
    void file (const juce::String& path, const std::string& bytes) const
    {
        const auto target = root.getChildFile (path);
        target.getParentDirectory().createDirectory();
        ASSERT_TRUE (target.replaceWithData (bytes.data(), bytes.size())) << path;
    }

    void folder (const juce::String& path) const { ASSERT_TRUE (root.getChildFile (path).createDirectory()); }

    /** A symbolic link at path holding target as given (relative, as sysfs and udev make them). */
    void link (const juce::String& path, const juce::String& target) const
    {
        const auto place = root.getChildFile (path);
        place.getParentDirectory().createDirectory();
        ASSERT_EQ (::symlink (target.toRawUTF8(), place.getFullPathName().toRawUTF8()), 0) << path;
    }

    /** A tty in sysfs: its folder below devicePath/tty, the class link, and its device link. */
    void tty (const juce::String& name, const juce::String& devicePath, const juce::String& deviceLinkTarget) const
    {
        const auto ttyPath = "sys/" + devicePath + "/tty/" + name;
        file (ttyPath + "/dev", "166:0\n");
        link ("sys/class/tty/" + name, "../../" + devicePath + "/tty/" + name);

        if (deviceLinkTarget.isNotEmpty())
            link (ttyPath + "/device", deviceLinkTarget);

        file ("dev/" + name, "");
    }

    /** A USB device's descriptor strings; an absent one is left out, as the kernel does. */
    void usbDevice (const juce::String& path, const char* vendor, const char* product,
                    const std::vector<std::pair<const char*, std::string>>& strings) const
    {
        file ("sys/" + path + "/idVendor", std::string (vendor) + "\n");
        file ("sys/" + path + "/idProduct", std::string (product) + "\n");

        for (const auto& [attribute, text] : strings)
            file ("sys/" + path + "/" + attribute, text);
    }

    void driver (const juce::String& devicePath, const juce::String& bus, const juce::String& name) const
    {
        folder ("sys/bus/" + bus + "/drivers/" + name);
        const auto depth = juce::StringArray::fromTokens (devicePath, "/", "").size();
        juce::String up;

        for (int i = 0; i < depth; ++i)
            up += "../";

        link ("sys/" + devicePath + "/driver", up + "bus/" + bus + "/drivers/" + name);
    }

    juce::File root;
};

const juce::String usbHub = "devices/pci0000:00/0000:00:14.0/usb1";

/** The machine the tests list: every kind of tty a lister meets. */
void buildMachine (const FixtureTree& tree)
{
    // A CDC-ACM device: the tty's device is the USB interface, the strings are on the device above.
    tree.usbDevice (
        usbHub + "/1-1", "1209", "c0de",
        { { "manufacturer", "Quorvan\n" }, { "product", "Kolt stereo effect\n" }, { "serial", "QK-000042\n" } });
    tree.driver (usbHub + "/1-1/1-1:1.0", "usb", "cdc_acm");
    tree.tty ("ttyACM0", usbHub + "/1-1/1-1:1.0", "../../../1-1:1.0");
    tree.link ("dev/serial/by-id/usb-Quorvan_Kolt_stereo_effect_QK-000042-if00", "../../ttyACM0");
    tree.link ("dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0", "../../ttyACM0");

    // An FTDI adapter: the tty's device is the usb-serial port below the interface.
    tree.usbDevice (usbHub + "/1-2", "0403", "6001",
                    { { "manufacturer", "FTDI\n" }, { "product", "FT232R USB UART\n" }, { "serial", "A10K3XYZ\n" } });
    tree.driver (usbHub + "/1-2/1-2:1.0/ttyUSB0", "usb-serial", "ftdi_sio");
    tree.tty ("ttyUSB0", usbHub + "/1-2/1-2:1.0/ttyUSB0", "../../../ttyUSB0");
    tree.link ("dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3XYZ-if00-port0", "../../ttyUSB0");

    // A CDC-ACM device without a serial number; udev still names it by id.
    tree.usbDevice (usbHub + "/1-3", "2e8a", "000a", { { "manufacturer", "Acme\n" }, { "product", "Widget\n" } });
    tree.driver (usbHub + "/1-3/1-3:1.0", "usb", "cdc_acm");
    tree.tty ("ttyACM2", usbHub + "/1-3/1-3:1.0", "../../../1-3:1.0");
    tree.link ("dev/serial/by-id/usb-Acme_Widget-if00", "../../ttyACM2");

    // Odd strings: UTF-8 beyond ASCII, quotes, a control character, and bytes that are no UTF-8.
    tree.usbDevice (usbHub + "/1-4", "1209", "c0df",
                    { { "manufacturer", "M\xc3\xbcller & S\xc3\xb6hne \"Ton\"\n" },
                      { "product", "Kolt \xff\xfe<bad>\n" },
                      { "serial", "  \tSN 7\x1b[2J  \n" } });
    tree.driver (usbHub + "/1-4/1-4:1.2", "usb", "cdc_acm");
    tree.tty ("ttyACM10", usbHub + "/1-4/1-4:1.2", "../../../1-4:1.2");

    // Bytes decoded one at a time: a bad byte spoils no character beside it, an
    // embedded NUL does not cut the string short, a C1 control is kept for the
    // printer to escape. Then the forms that look like UTF-8 but are none: a
    // sequence cut short, an overlong '/', a UTF-16 surrogate, a value past U+10FFFF.
    tree.usbDevice (usbHub + "/1-6", "1209", "c0e0",
                    { { "manufacturer", std::string ("M\xc3\xbcller\xff\n") },
                      { "product", std::string ("Kolt\0Labs \xe2\x82\xac\n", 14) },
                      { "serial", std::string ("Evil\xc2\x9b"
                                               "2J \xe2\x82 \xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80\n") } });
    tree.driver (usbHub + "/1-6/1-6:1.0", "usb", "cdc_acm");
    tree.tty ("ttyACM11", usbHub + "/1-6/1-6:1.0", "../../../1-6:1.0");

    // A CH340 adapter without by-id link: the by-path link is its alias.
    tree.usbDevice (usbHub + "/1-5", "1a86", "7523", { { "product", "USB Serial\n" } });
    tree.driver (usbHub + "/1-5/1-5:1.0/ttyUSB1", "usb-serial", "ch341-uart");
    tree.tty ("ttyUSB1", usbHub + "/1-5/1-5:1.0/ttyUSB1", "../../../ttyUSB1");
    tree.link ("dev/serial/by-path/pci-0000:00:14.0-usb-0:5:1.0-port0", "../../ttyUSB1");

    // Built-in 8250 UARTs as Linux 6.5 and later lay them out: ttyS0 with a 16550A
    // (type 4) on a PnP device, ttyS1 a name with no UART behind it (type 0).
    const juce::String realUart = "devices/pnp0/00:04/00:04:0/00:04:0.0";
    tree.driver ("devices/pnp0/00:04", "pnp", "serial");
    tree.driver ("devices/pnp0/00:04/00:04:0", "serial-base", "ctrl");
    tree.driver (realUart, "serial-base", "port");
    tree.tty ("ttyS0", realUart, "../../../00:04:0.0");
    tree.file ("sys/" + realUart + "/tty/ttyS0/type", "4\n");

    const juce::String phantomUart = "devices/platform/serial8250/serial8250:0/serial8250:0.1";
    tree.driver ("devices/platform/serial8250", "platform", "serial8250");
    tree.driver ("devices/platform/serial8250/serial8250:0", "serial-base", "ctrl");
    tree.driver (phantomUart, "serial-base", "port");
    tree.tty ("ttyS1", phantomUart, "../../../serial8250:0.1");
    tree.file ("sys/" + phantomUart + "/tty/ttyS1/type", "0\n");

    // A UART as kernels before 6.5 lay it out: the tty's device is the platform device.
    tree.driver ("devices/platform/fe201000.serial", "amba", "uart-pl011");
    tree.tty ("ttyAMA0", "devices/platform/fe201000.serial", "../../../fe201000.serial");
    tree.file ("sys/devices/platform/fe201000.serial/tty/ttyAMA0/type", "32\n");

    // Virtual terminals and pseudo-terminals: no device behind them.
    for (const auto* name : { "console", "tty", "tty0", "tty1", "ptmx", "ptyp0", "ttyp0" })
        tree.tty (name, "devices/virtual/tty/" + juce::String (name), {});

    tree.file ("dev/pts/0", "");
    tree.file ("dev/pts/ptmx", "");
}

struct Expected
{
    const char* name;
    PortInfo::Kind kind;
    const char* alias; // below dev/, or empty
    int vendorId, productId;
    const char *manufacturer, *product, *serialNumber, *driver;
};

TEST (LinuxPortList, DescribesEveryPortWithHardwareBehindItInNameOrder)
{
    FixtureTree tree;
    buildMachine (tree);

    using Kind = PortInfo::Kind;
    const Expected expected[] {
        { "ttyACM0", Kind::usb, "serial/by-id/usb-Quorvan_Kolt_stereo_effect_QK-000042-if00", 0x1209, 0xc0de, "Quorvan",
          "Kolt stereo effect", "QK-000042", "cdc_acm" },
        { "ttyACM2", Kind::usb, "serial/by-id/usb-Acme_Widget-if00", 0x2e8a, 0x000a, "Acme", "Widget", "", "cdc_acm" },
        { "ttyACM10", Kind::usb, "", 0x1209, 0xc0df, "M\xc3\xbcller & S\xc3\xb6hne \"Ton\"",
          "Kolt \xef\xbf\xbd\xef\xbf\xbd<bad>", "SN 7\x1b[2J", "cdc_acm" },
        { "ttyACM11", Kind::usb, "", 0x1209, 0xc0e0, "M\xc3\xbcller\xef\xbf\xbd", "Kolt\xef\xbf\xbdLabs \xe2\x82\xac",
          "Evil\xc2\x9b"
          "2J \xef\xbf\xbd\xef\xbf\xbd \xef\xbf\xbd\xef\xbf\xbd \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd "
          "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd",
          "cdc_acm" },
        { "ttyAMA0", Kind::uart, "", -1, -1, "", "", "", "uart-pl011" },
        { "ttyS0", Kind::uart, "", -1, -1, "", "", "", "serial" },
        { "ttyUSB0", Kind::usb, "serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3XYZ-if00-port0", 0x0403, 0x6001, "FTDI",
          "FT232R USB UART", "A10K3XYZ", "ftdi_sio" },
        { "ttyUSB1", Kind::usb, "serial/by-path/pci-0000:00:14.0-usb-0:5:1.0-port0", 0x1a86, 0x7523, "", "USB Serial",
          "", "ch341-uart" },
    };

    const auto ports = listSerialPorts (tree.sys(), tree.dev());
    ASSERT_EQ (ports.size(), std::size (expected));

    for (size_t i = 0; i < ports.size(); ++i)
    {
        const auto& port = ports[i];
        const auto& want = expected[i];
        SCOPED_TRACE (want.name);

        EXPECT_EQ (port.name, tree.dev().getChildFile (want.name).getFullPathName());
        EXPECT_EQ (port.kind, want.kind);
        EXPECT_EQ (port.alias,
                   *want.alias == 0 ? juce::String() : tree.dev().getChildFile (want.alias).getFullPathName());
        EXPECT_EQ (port.vendorId, want.vendorId);
        EXPECT_EQ (port.productId, want.productId);
        EXPECT_EQ (port.manufacturer, juce::String::fromUTF8 (want.manufacturer));
        EXPECT_EQ (port.product, juce::String::fromUTF8 (want.product));
        EXPECT_EQ (port.serialNumber, juce::String::fromUTF8 (want.serialNumber));
        EXPECT_EQ (port.driver, want.driver);
    }
}

TEST (LinuxPortList, LeavesOutUartsWithoutHardwarePseudoTerminalsAndConsoles)
{
    FixtureTree tree;
    buildMachine (tree);

    for (const auto& port : listSerialPorts (tree.sys(), tree.dev()))
    {
        const auto name = juce::File (port.name).getFileName();
        EXPECT_FALSE (
            juce::StringArray ({ "ttyS1", "console", "tty", "tty0", "tty1", "ptmx", "ptyp0", "ttyp0" }).contains (name))
            << port.name;
        EXPECT_FALSE (port.name.contains ("/pts/")) << port.name;
    }
}

TEST (LinuxPortList, AnEmptyOrMissingTreeHasNoPorts)
{
    FixtureTree tree;
    EXPECT_TRUE (listSerialPorts (tree.sys(), tree.dev()).empty());

    tree.folder ("sys/class/tty");
    tree.folder ("dev");
    EXPECT_TRUE (listSerialPorts (tree.sys(), tree.dev()).empty());
}

TEST (LinuxPortList, ThisMachinesPortsAreDevicesAndNoPseudoTerminals)
{
    for (const auto& port : listSerialPorts())
    {
        EXPECT_TRUE (port.name.startsWith ("/dev/tty")) << port.name;
        EXPECT_TRUE (juce::File (port.name).exists()) << port.name;
    }
}
#endif

#if JUCE_WINDOWS
//==============================================================================
/** The registry's map of serial ports, deleted and made again by another thread the
    way a driver's removal and return can: a listing that holds the key while it goes
    must still end. The map's entries are put back as they were.
*/
TEST (WindowsPortList, EndsWhileTheSerialPortMapIsDeletedAndMadeAgain)
{
    const wchar_t* const mapKey = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";

    std::vector<std::pair<std::wstring, std::wstring>> saved;
    HKEY key = nullptr;

    if (RegOpenKeyExW (HKEY_LOCAL_MACHINE, mapKey, 0, KEY_READ, &key) == ERROR_SUCCESS)
    {
        for (DWORD index = 0; index < 1000; ++index)
        {
            wchar_t device[256] = {};
            wchar_t name[256] = {};
            DWORD deviceLength = 255, nameBytes = sizeof (name) - sizeof (wchar_t), type = 0;

            if (RegEnumValueW (key, index, device, &deviceLength, nullptr, &type, reinterpret_cast<LPBYTE> (name),
                               &nameBytes)
                != ERROR_SUCCESS)
                break;

            if (type == REG_SZ)
                saved.emplace_back (device, name);
        }

        RegCloseKey (key);
    }

    const auto makeMap = [&]
    {
        HKEY made = nullptr;

        if (RegCreateKeyExW (HKEY_LOCAL_MACHINE, mapKey, 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr,
                             &made, nullptr)
            != ERROR_SUCCESS)
            return false;

        const auto set = [made] (const std::wstring& device, const std::wstring& name)
        {
            RegSetValueExW (made, device.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*> (name.c_str()),
                            static_cast<DWORD> ((name.size() + 1) * sizeof (wchar_t)));
        };

        for (const auto& [device, name] : saved)
            set (device, name);

        for (int i = 0; i < 4; ++i)
            set (L"\\Device\\Serial" + std::to_wstring (70 + i), L"COM" + std::to_wstring (70 + i));

        RegCloseKey (made);
        return true;
    };

    if (! makeMap())
        GTEST_SKIP() << "the serial port map cannot be written here";

    std::atomic<bool> stop { false };
    std::thread remover (
        [&]
        {
            while (! stop.load())
            {
                RegDeleteKeyW (HKEY_LOCAL_MACHINE, mapKey);
                makeMap();
            }
        });

    // Run on a thread of its own so that a listing that never ends is reported, not
    // waited for: the process then ends, as the listing cannot be stopped.
    constexpr int listings = 300;
    constexpr auto listingLimit = std::chrono::seconds (60);

    auto listed = std::async (std::launch::async,
                              [&]
                              {
                                  for (int i = 0; i < listings; ++i)
                                      listSerialPorts();
                              });

    const auto ended = listed.wait_for (listingLimit) == std::future_status::ready;
    stop.store (true);
    remover.join();

    RegDeleteKeyW (HKEY_LOCAL_MACHINE, mapKey);
    const auto restored = [&]
    {
        HKEY made = nullptr;

        if (RegCreateKeyExW (HKEY_LOCAL_MACHINE, mapKey, 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr,
                             &made, nullptr)
            != ERROR_SUCCESS)
            return false;

        for (const auto& [device, name] : saved)
            RegSetValueExW (made, device.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*> (name.c_str()),
                            static_cast<DWORD> ((name.size() + 1) * sizeof (wchar_t)));

        RegCloseKey (made);
        return true;
    }();
    EXPECT_TRUE (restored) << "the serial port map could not be put back";

    if (! ended)
    {
        ADD_FAILURE() << "a listing did not end within " << listingLimit.count() << " s while the map was deleted";
        std::fflush (stdout);
        std::_Exit (1);
    }
}
#endif

} // namespace
} // namespace kolt
