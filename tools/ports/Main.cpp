// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
/*
    QuorvanKoltPorts: which serial port is the QUORVAN device on?

    Lists the system's serial ports as a table (name, kind, alias, VID:PID, product,
    serial), or as JSON with --json. With --probe it also runs the link's own
    connection on each port that is free, all at once and each for at most as long
    as QuorvanKoltCheck gives its connection (5 seconds), and says which are QUORVAN
    devices and which firmware build each reported, or why not. Ports named on the
    command line are described (and with --probe probed) instead of the whole list,
    each device once however many names it is given by; built-in UARTs are probed
    only when named. Listing never opens a port; probing writes to every port it can
    open, so it is never the default.

    A device's strings can hold any bytes: the table shows control characters as
    \u00XX escapes, and the JSON escapes them the same way, so that neither a
    terminal nor a JSON reader meets them raw.

    A named port that does not exist is reported on standard error ("no such port")
    and makes the exit status 1; a named file that exists but is not a terminal
    (/dev/null) is listed with the kind "not a terminal", so that a typo never looks
    like a port. On Windows only an open could tell whether a COM name the list does
    not hold exists (Wine's own links in its prefix are known to no registry and no
    DOS device name), and listing opens nothing: such a name is shown as given, and
    --probe finds it busy or unavailable.

    Exit status: 0 listed (with --probe: at least one QUORVAN device found),
    1 --probe found none, or a named port does not exist, 2 bad arguments.
*/

#include "link/PortList.h"
#include "link/PortProbe.h"
#include "link/Version.h"

#include <filesystem>
#include <iostream>
#include <limits>
#include <optional>

#if ! JUCE_WINDOWS
#include "link/native/DeviceNode.h"
#endif

#if JUCE_LINUX
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

namespace
{

enum ExitCode
{
    listed = 0,
    noDeviceFound = 1,
    noSuchPort = 1,
    badArguments = 2
};

/** As long as QuorvanKoltCheck waits for its connection: a device slow enough to pass
    the check is not reported as silent. A port that does not answer at all is judged
    sooner, when its link's first request times out.
*/
constexpr int probeTimeLimitMs = 5000;

const char* const helpText = "Usage: QuorvanKoltPorts [--probe] [--json] [PORT...]\n"
                             "\n"
                             "Lists the serial ports of this system: name (what QuorvanKoltCheck and the link\n"
                             "take), kind (usb, uart, other), a stable alias where the system makes one\n"
                             "(/dev/serial/by-id/...), the USB vendor and product ids, product and serial.\n"
                             "Listing never opens a port.\n"
                             "\n"
                             "  --probe    also open each port that is free and run the link's connection on it\n"
                             "             (all at once, each for at most 5 s to connect, as QuorvanKoltCheck does,\n"
                             "             and up to 2 s more for a device's first status answer): says\n"
                             "             which are QUORVAN devices and the firmware build each reported, or\n"
                             "             why not. This writes to the devices; a port another program holds is\n"
                             "             reported busy and left alone. Built-in UARTs (often a console or a\n"
                             "             modem) are probed only when named.\n"
                             "  --json     print the list as JSON, for scripts\n"
                             "  --help     print this text\n"
                             "  --version  print the version\n"
                             "  PORT...    describe these ports instead of the whole list (and probe them,\n"
                             "             with --probe), e.g. /dev/ttyACM0, ttyACM0, COM14; any path to a\n"
                             "             terminal is taken; a device named twice is shown once; a name\n"
                             "             that does not exist is reported (\"no such port\", exit 1), and\n"
                             "             a file that is not a terminal shows the kind \"not a terminal\"\n"
                             "             (on Windows a COM name the list does not hold is shown as given:\n"
                             "             only an open could tell, and --probe then finds it unavailable)\n"
                             "\n"
                             "Exit status: 0 listed (with --probe: a QUORVAN device was found),\n"
                             "1 --probe found none, or a named port does not exist, 2 bad arguments\n"
                             "(an unknown option, an empty name, a name that is not UTF-8 text).";

struct Options
{
    bool probe = false;
    bool json = false;
    bool help = false;
    bool version = false;
    juce::StringArray names;
};

Options parse (const juce::ArgumentList& arguments)
{
    Options options;

    // Compared as whole texts: ArgumentList's own comparison would take "--probe=no" for "--probe".
    for (const auto& argument : arguments.arguments)
    {
        if (argument.text == "--probe")
            options.probe = true;
        else if (argument.text == "--json")
            options.json = true;
        else if (argument.text == "--help" || argument.text == "-h")
            options.help = true;
        else if (argument.text == "--version")
            options.version = true;
        else if (argument.isOption())
            juce::ConsoleApplication::fail ("QuorvanKoltPorts: unknown option '" + argument.text
                                                + "' (QuorvanKoltPorts --help lists the options)",
                                            badArguments);
        else
            options.names.add (argument.text);
    }

    return options;
}

/** Whether the bytes are UTF-8 that stands for characters: every sequence complete,
    and none of them a UTF-16 surrogate, which UTF-8 may not carry.
*/
bool isUtf8Text (const char* bytes)
{
    if (! juce::CharPointer_UTF8::isValidString (bytes, std::numeric_limits<int>::max()))
        return false;

    for (juce::CharPointer_UTF8 character (bytes); ! character.isEmpty(); ++character)
        if (const auto value = *character; value >= 0xd800 && value <= 0xdfff)
            return false;

    return true;
}

//==============================================================================
/** The file a port name stands for, links resolved, to match a name given on the
    command line (ttyACM0, a by-id alias, a link to a terminal) with a listed port.
*/
juce::String resolvedName (const juce::String& name)
{
#if JUCE_WINDOWS
    return name.fromLastOccurrenceOf ("\\", false, false).toUpperCase();
#else
    const auto path = name.containsChar ('/') ? name : "/dev/" + name;
    std::error_code error;
    const auto resolved = std::filesystem::canonical (path.toStdString(), error);
    return error ? path : juce::String (resolved.string());
#endif
}

/** What tells devices apart: two names of one device (ttyS0 and /dev/ttyS0, a link to
    a terminal and the terminal) give the same key. On POSIX systems that is the
    device number of the node the name leads to; otherwise, or for a name that leads
    to no device node, the resolved name. On Linux, each devpts instance (one per
    container) numbers its pseudo-terminals afresh from 0, so a pseudo-terminal is
    told apart by its instance too.
*/
juce::String deviceKey (const juce::String& name)
{
#if ! JUCE_WINDOWS
    const auto path = resolvedName (name);

    const auto node = kolt::native::DeviceNode::atPath (path);

    if (node && node->isCharacterDevice())
    {
        const auto device = "device " + juce::String (static_cast<juce::int64> (node->deviceNumber));

#if JUCE_LINUX
        struct statfs fileSystem
        {
        };

        if (::statfs (path.toRawUTF8(), &fileSystem) == 0 && fileSystem.f_type == DEVPTS_SUPER_MAGIC)
            return device + " in " + juce::String (static_cast<juce::int64> (node->fileSystem));
#endif

        return device;
    }
#endif

    return resolvedName (name);
}

/** What a name that the list does not hold leads to. */
enum class NamedNode
{
    missing,     // nothing: a typo, or a device that is not plugged in
    terminal,    // a terminal (a pseudo-terminal, a port the system does not list)
    notTerminal, // a file that is no terminal, such as /dev/null
    unknown      // the system cannot tell without opening it
};

NamedNode namedNodeOf (const juce::String& name)
{
#if JUCE_WINDOWS
    juce::ignoreUnused (name);
    return NamedNode::unknown;
#else
    const auto path = resolvedName (name);

    const auto node = kolt::native::DeviceNode::atPath (path);

    if (! node)
        return NamedNode::missing;

    if (! node->isCharacterDevice())
        return NamedNode::notTerminal;

#if JUCE_LINUX
    // Told without opening the node: sysfs names the class of every character device
    // the kernel registered (tty for terminals, mem for /dev/null); a pseudo-terminal's
    // other end lives on a devpts file system instead.
    struct statfs fileSystem
    {
    };

    if (::statfs (path.toRawUTF8(), &fileSystem) == 0 && fileSystem.f_type == DEVPTS_SUPER_MAGIC)
        return NamedNode::terminal;

    const auto classLink = "/sys/dev/char/" + juce::String (node->deviceMajor()) + ":"
                           + juce::String (node->deviceMinor()) + "/subsystem";
    std::error_code error;
    const auto deviceClass = std::filesystem::read_symlink (classLink.toStdString(), error);

    if (error)
        return NamedNode::unknown;

    return deviceClass.filename() == "tty" ? NamedNode::terminal : NamedNode::notTerminal;
#else
    return NamedNode::unknown;
#endif
#endif
}

/** A port as it is shown: what the system says of it, and its kind as a text. */
struct ShownPort
{
    kolt::PortInfo info;
    juce::String kind;
};

constexpr const char* notTerminalKind = "not a terminal";

/** A named port as the list describes it, or with its name alone when the list
    does not hold it (a pseudo-terminal, a port the system does not report); nothing
    when the name leads nowhere.
*/
std::optional<ShownPort> describe (const juce::String& name, const std::vector<kolt::PortInfo>& ports)
{
    const auto wanted = resolvedName (name);

    for (const auto& port : ports)
    {
        if (resolvedName (port.name) == wanted)
        {
            auto described = port;
            described.name = name;
            return ShownPort { described, kolt::PortInfo::kindName (port.kind) };
        }
    }

    const auto node = namedNodeOf (name);

    if (node == NamedNode::missing)
        return std::nullopt;

    kolt::PortInfo unlisted;
    unlisted.name = name;
    return ShownPort { unlisted,
                       node == NamedNode::notTerminal ? juce::String (notTerminalKind)
                                                      : juce::String (kolt::PortInfo::kindName (unlisted.kind)) };
}

//==============================================================================
/** The C0 controls, which JSON may not hold raw, and DEL and the C1 controls, which a
    terminal may take as commands as it does ESC (U+009B is CSI).
*/
bool isControl (juce::juce_wchar character) noexcept
{
    return character < 0x20 || (character >= 0x7f && character <= 0x9f);
}

juce::String escapedControl (juce::juce_wchar character)
{
    return "\\u" + juce::String::toHexString (static_cast<int> (character)).paddedLeft ('0', 4);
}

/** A device's strings can hold anything; a terminal must not take them as commands. */
juce::String printable (const juce::String& text)
{
    juce::String shown;

    for (auto character : text)
    {
        if (isControl (character))
            shown += escapedControl (character);
        else
            shown += character;
    }

    return shown;
}

/** What probing found on each port, beside the list; nothing for a port left alone. */
using Probes = std::vector<std::optional<kolt::ProbeResult>>;

constexpr const char* notProbedText = "not probed: a built-in UART (name it to probe it)";

void printTable (const std::vector<ShownPort>& ports, const Probes& results)
{
    std::vector<juce::StringArray> rows;
    rows.push_back ({ "name", "kind", "alias", "VID:PID", "product", "serial" });

    if (! results.empty())
        rows.front().add ("probe");

    for (size_t i = 0; i < ports.size(); ++i)
    {
        const auto& port = ports[i].info;
        const auto orDash = [] (const juce::String& text) { return text.isEmpty() ? juce::String ("-") : text; };

        juce::StringArray row { port.name,
                                ports[i].kind,
                                orDash (port.alias),
                                orDash (port.getUsbIds()),
                                orDash (port.product),
                                orDash (port.serialNumber) };

        if (i < results.size())
            row.add (results[i] ? results[i]->describe() : juce::String (notProbedText));

        for (auto& cell : row)
            cell = printable (cell);

        rows.push_back (row);
    }

    std::vector<int> widths (static_cast<size_t> (rows.front().size()), 0);

    for (const auto& row : rows)
        for (int column = 0; column < row.size(); ++column)
            widths[static_cast<size_t> (column)] =
                juce::jmax (widths[static_cast<size_t> (column)], row[column].length());

    for (const auto& row : rows)
    {
        juce::String line;

        for (int column = 0; column < row.size(); ++column)
            line += column + 1 < row.size() ? row[column].paddedRight (' ', widths[static_cast<size_t> (column)] + 2)
                                            : row[column];

        std::cout << line.toStdString() << "\n";
    }
}

/** Text as a JSON string: quotes, backslashes and every control character escaped
    (as \u00XX), everything else as it is, in UTF-8.
*/
juce::String jsonString (const juce::String& text)
{
    juce::String quoted ("\"");

    for (auto character : text)
    {
        if (character == '"' || character == '\\')
            quoted << "\\" << juce::String::charToString (character);
        else if (isControl (character))
            quoted += escapedControl (character);
        else
            quoted += character;
    }

    return quoted + "\"";
}

/** A JSON object on one line from its members, each value already JSON. */
juce::String jsonObject (const std::vector<std::pair<const char*, juce::String>>& members)
{
    juce::StringArray fields;

    for (const auto& [key, value] : members)
        fields.add (jsonString (key) + ": " + value);

    return "{" + fields.joinIntoString (", ") + "}";
}

/** The list as a JSON array, one port a line. Lines end in a bare newline, which the
    C++ stream turns into the platform's line end (CR LF on Windows) once.
*/
void printJson (const std::vector<ShownPort>& ports, const Probes& results)
{
    const auto number = [] (int value) { return juce::String (value); };
    juce::StringArray entries;

    for (size_t i = 0; i < ports.size(); ++i)
    {
        const auto& port = ports[i].info;
        const auto kind = ports[i].kind == notTerminalKind ? juce::String ("notTerminal") : ports[i].kind;
        std::vector<std::pair<const char*, juce::String>> members {
            { "name", jsonString (port.name) },
            { "alias", jsonString (port.alias) },
            { "kind", jsonString (kind) },
            { "vendorId", number (port.vendorId) },
            { "productId", number (port.productId) },
            { "manufacturer", jsonString (port.manufacturer) },
            { "product", jsonString (port.product) },
            { "serialNumber", jsonString (port.serialNumber) },
            { "driver", jsonString (port.driver) },
        };

        if (i < results.size() && results[i])
        {
            const auto& result = *results[i];
            members.push_back (
                { "probe", jsonObject ({ { "verdict", jsonString (kolt::ProbeResult::verdictName (result.verdict)) },
                                         { "firmwareBuild", result.firmwareBuild >= 0 ? number (result.firmwareBuild)
                                                                                      : juce::String ("null") },
                                         { "status", jsonString (result.statusText) } }) });
        }

        entries.add ("  " + jsonObject (members));
    }

    if (entries.isEmpty())
        std::cout << "[]\n";
    else
        std::cout << ("[\n" + entries.joinIntoString (",\n") + "\n]").toStdString() << "\n";
}

int run (const juce::ArgumentList& arguments)
{
    const auto options = parse (arguments);

    if (options.help)
    {
        std::cout << helpText << "\n";
        return listed;
    }

    if (options.version)
    {
        std::cout << "QuorvanKoltPorts " << kolt::versionString << "\n";
        return listed;
    }

    const auto listedPorts = kolt::listSerialPorts();
    std::vector<ShownPort> ports;
    bool namedPortMissing = false;

    if (options.names.isEmpty())
    {
        for (const auto& port : listedPorts)
            ports.push_back ({ port, kolt::PortInfo::kindName (port.kind) });
    }
    else
    {
        // Each device once: probing one device through two names at once would find
        // it busy with itself.
        juce::StringArray seen;

        for (const auto& name : options.names)
        {
            if (! seen.addIfNotAlreadyThere (deviceKey (name)))
                continue;

            if (auto described = describe (name, listedPorts))
            {
                ports.push_back (*described);
            }
            else
            {
                std::cerr << ("QuorvanKoltPorts: no such port: " + printable (name)).toStdString() << "\n";
                namedPortMissing = true;
            }
        }
    }

    Probes results;

    if (options.probe)
    {
        // Probing sets the line of every port it opens, and a built-in UART is often
        // a console or a modem: those are probed only when named. The device is USB.
        const auto probeAll = ! options.names.isEmpty();
        juce::StringArray names;

        for (const auto& port : ports)
            if (probeAll || port.info.kind != kolt::PortInfo::Kind::uart)
                names.add (port.info.name);

        auto found = kolt::probePorts (names, probeTimeLimitMs);
        auto next = found.begin();

        for (const auto& port : ports)
        {
            if (probeAll || port.info.kind != kolt::PortInfo::Kind::uart)
                results.push_back (*next++);
            else
                results.push_back (std::nullopt);
        }
    }

    if (options.json)
        printJson (ports, results);
    else if (! ports.empty())
        printTable (ports, results);
    else if (! namedPortMissing)
        std::cout << "No serial ports found.\n";

    if (namedPortMissing)
        return noSuchPort;

    if (! options.probe)
        return listed;

    for (const auto& result : results)
        if (result && result->verdict == kolt::ProbeResult::Verdict::quorvan)
            return listed;

    return noDeviceFound;
}

} // namespace

int main (int argc, char* argv[])
{
    return juce::ConsoleApplication::invokeCatchingFailures (
        [&]
        {
            // The arguments are UTF-8 (ArgumentList's own constructor would take their bytes
            // as Latin-1 and spoil every name beyond ASCII). Other bytes are refused: a
            // juce::String holding them is not safe to walk through, and no output could
            // carry them as they are.
            juce::StringArray texts;

            for (int i = 1; i < argc; ++i)
            {
                if (! isUtf8Text (argv[i]))
                    juce::ConsoleApplication::fail (
                        "QuorvanKoltPorts: argument " + juce::String (i) + " is not UTF-8 text", badArguments);

                texts.add (juce::String::fromUTF8 (argv[i]));

                // The link trims names, and so does ArgumentList, which drops what is left
                // empty: a blank name would then stand for the whole list.
                if (texts[i - 1].trim().isEmpty())
                    juce::ConsoleApplication::fail (
                        "QuorvanKoltPorts: argument " + juce::String (i)
                            + " is an empty port name (name a port, or none to list them all)",
                        badArguments);
            }

            return run (juce::ArgumentList (juce::String::fromUTF8 (argv[0]), texts));
        });
}
