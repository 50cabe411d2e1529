// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
/*
    QuorvanKoltPorts: which serial port is the QUORVAN device on?

    Lists the system's serial ports as a table (name, kind, alias, VID:PID, product,
    serial), or as JSON with --json. With --probe it also runs the link's own
    connection on each port that is free, all at once and each for at most
    1.5 seconds, and says which are QUORVAN devices and with which firmware build,
    or why not. Ports named on the command line are described and probed instead
    of the whole list; built-in UARTs are probed only when named. Listing never
    opens a port; probing writes to every port it can open, so it is never the
    default.

    Exit status: 0 listed (with --probe: at least one QUORVAN device found),
    1 --probe found none, 2 bad arguments.
*/

#include "link/PortList.h"
#include "link/PortProbe.h"

#include <filesystem>
#include <iostream>
#include <optional>

namespace
{

enum ExitCode
{
    listed = 0,
    noDeviceFound = 1,
    badArguments = 2
};

constexpr int probeTimeLimitMs = 1500;

const char* const helpText = "Usage: QuorvanKoltPorts [--probe] [--json] [PORT...]\n"
                             "\n"
                             "Lists the serial ports of this system: name (what QuorvanKoltCheck and the link\n"
                             "take), kind (usb, uart, other), a stable alias where the system makes one\n"
                             "(/dev/serial/by-id/...), the USB vendor and product ids, product and serial.\n"
                             "Listing never opens a port.\n"
                             "\n"
                             "  --probe    also open each port that is free and run the link's connection on it\n"
                             "             (all at once, at most 1.5 s each): says which are QUORVAN devices and\n"
                             "             their firmware build, or why not. This writes to the devices; a port\n"
                             "             another program holds is reported busy and left alone. Built-in\n"
                             "             UARTs (often a console or a modem) are probed only when named.\n"
                             "  --json     print the list as JSON, for scripts\n"
                             "  --help     print this text\n"
                             "  PORT...    describe (and probe) these ports instead of the whole list,\n"
                             "             e.g. /dev/ttyACM0, ttyACM0, COM14; any path to a terminal is taken\n"
                             "\n"
                             "Exit status: 0 listed (with --probe: a QUORVAN device was found),\n"
                             "1 --probe found none, 2 bad arguments.";

struct Options
{
    bool probe = false;
    bool json = false;
    bool help = false;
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
        else if (argument.isOption())
            juce::ConsoleApplication::fail ("QuorvanKoltPorts: unknown option '" + argument.text
                                                + "' (QuorvanKoltPorts --help lists the options)",
                                            badArguments);
        else
            options.names.add (argument.text);
    }

    return options;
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

/** A named port as the list describes it, or with its name alone when the list
    does not hold it (a pseudo-terminal, a port the system does not report).
*/
kolt::PortInfo describe (const juce::String& name, const std::vector<kolt::PortInfo>& ports)
{
    const auto wanted = resolvedName (name);

    for (const auto& port : ports)
    {
        if (resolvedName (port.name) == wanted)
        {
            auto described = port;
            described.name = name;
            return described;
        }
    }

    kolt::PortInfo unlisted;
    unlisted.name = name;
    return unlisted;
}

//==============================================================================
/** A device's strings can hold anything; a terminal must not take them as commands. */
juce::String printable (const juce::String& text)
{
    juce::String shown;

    for (auto character : text)
        shown += (character < 0x20 || character == 0x7f) ? static_cast<juce::juce_wchar> ('?') : character;

    return shown;
}

/** What probing found on each port, beside the list; nothing for a port left alone. */
using Probes = std::vector<std::optional<kolt::ProbeResult>>;

constexpr const char* notProbedText = "not probed: a built-in UART (name it to probe it)";

void printTable (const std::vector<kolt::PortInfo>& ports, const Probes& results)
{
    std::vector<juce::StringArray> rows;
    rows.push_back ({ "name", "kind", "alias", "VID:PID", "product", "serial" });

    if (! results.empty())
        rows.front().add ("probe");

    for (size_t i = 0; i < ports.size(); ++i)
    {
        const auto& port = ports[i];
        const auto orDash = [] (const juce::String& text) { return text.isEmpty() ? juce::String ("-") : text; };

        juce::StringArray row { port.name,
                                kolt::PortInfo::kindName (port.kind),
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

void printJson (const std::vector<kolt::PortInfo>& ports, const Probes& results)
{
    juce::Array<juce::var> list;

    for (size_t i = 0; i < ports.size(); ++i)
    {
        const auto& port = ports[i];
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("name", port.name);
        entry->setProperty ("alias", port.alias);
        entry->setProperty ("kind", kolt::PortInfo::kindName (port.kind));
        entry->setProperty ("vendorId", port.vendorId);
        entry->setProperty ("productId", port.productId);
        entry->setProperty ("manufacturer", port.manufacturer);
        entry->setProperty ("product", port.product);
        entry->setProperty ("serialNumber", port.serialNumber);
        entry->setProperty ("driver", port.driver);

        if (i < results.size() && results[i])
        {
            const auto& result = *results[i];
            auto* probe = new juce::DynamicObject();
            probe->setProperty ("verdict", kolt::ProbeResult::verdictName (result.verdict));
            probe->setProperty ("firmwareBuild", result.firmwareBuild);
            probe->setProperty ("status", result.statusText);
            entry->setProperty ("probe", juce::var (probe));
        }

        list.add (juce::var (entry));
    }

    std::cout << juce::JSON::toString (juce::var (list)).toStdString() << "\n";
}

int run (const juce::ArgumentList& arguments)
{
    const auto options = parse (arguments);

    if (options.help)
    {
        std::cout << helpText << "\n";
        return listed;
    }

    auto ports = kolt::listSerialPorts();

    if (! options.names.isEmpty())
    {
        std::vector<kolt::PortInfo> named;

        for (const auto& name : options.names)
            named.push_back (describe (name, ports));

        ports = named;
    }

    Probes results;

    if (options.probe)
    {
        // Probing sets the line of every port it opens, and a built-in UART is often
        // a console or a modem: those are probed only when named. The device is USB.
        const auto probeAll = ! options.names.isEmpty();
        juce::StringArray names;

        for (const auto& port : ports)
            if (probeAll || port.kind != kolt::PortInfo::Kind::uart)
                names.add (port.name);

        auto found = kolt::probePorts (names, probeTimeLimitMs);
        auto next = found.begin();

        for (const auto& port : ports)
        {
            if (probeAll || port.kind != kolt::PortInfo::Kind::uart)
                results.push_back (*next++);
            else
                results.push_back (std::nullopt);
        }
    }

    if (options.json)
        printJson (ports, results);
    else if (ports.empty())
        std::cout << "No serial ports found.\n";
    else
        printTable (ports, results);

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
    const juce::ArgumentList arguments (argc, argv);
    return juce::ConsoleApplication::invokeCatchingFailures ([&] { return run (arguments); });
}
