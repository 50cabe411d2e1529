// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "CommandLine.h"

#include <cstdlib>

namespace kolt::ctl
{

// External linkage comes from the extern declaration in the header; a const at namespace scope
// would otherwise be private to this file. It is built at run time, so other files' static
// initialisers must not read it.
const juce::String programName ("QuorvanKoltCtl");

// Has no newline at its end, so whatever prints it has to supply one.
const char* const usageText = "Usage: QuorvanKoltCtl list PORT [--json]\n"
                              "       QuorvanKoltCtl get PORT CONTROL... [--json]\n"
                              "       QuorvanKoltCtl set PORT CONTROL=VALUE...\n"
                              "       QuorvanKoltCtl save PORT FILE\n"
                              "       QuorvanKoltCtl load PORT FILE\n"
                              "       QuorvanKoltCtl --help\n"
                              "       QuorvanKoltCtl --version";

// The exit codes described at the end repeat the values of ExitCode in the header, so the two must
// change together.
const char* const helpText = "\n"
                             "Reads and writes the controls of the QUORVAN effect device on a serial port: COM14\n"
                             "on Windows, /dev/ttyACM0 (or ttyACM0) elsewhere.\n"
                             "\n"
                             "  list     the 44 controls in the table's order: id, name, value, maximum\n"
                             "  get      only the named controls (in the table's order)\n"
                             "  set      writes each value, reads all controls back, and shows what the device\n"
                             "           holds after\n"
                             "  save     writes the device's 44 values into FILE (XML; see QuorvanKoltCtl(1)); a\n"
                             "           value held above its maximum is left out, with a warning (exit 0)\n"
                             "  load     writes FILE's values to the device, reads them back and names every\n"
                             "           control that still differs\n"
                             "  --json   list and get print one JSON object: {\"port\": ..., \"controls\": [{\"id\",\n"
                             "           \"name\", \"value\", \"maximum\", \"valid\"}, ...]}\n"
                             "  --version  prints the program's version\n"
                             "\n"
                             "CONTROL is an id or a name from the list, in any case; a name with spaces is one\n"
                             "quoted argument: \"Delay feedback=4321\". VALUE is decimal or 0x-prefixed hexadecimal,\n"
                             "0 to the control's maximum (\"Global bypass\" is 0 or 1). Nothing is written unless\n"
                             "every control and value given is good. A value the device holds above its maximum\n"
                             "is shown as read and marked (\"valid\": false).\n"
                             "\n"
                             "Exit status: 0 done, 1 the port or the device failed (or there is no such port), or\n"
                             "the device does not hold what was written, or the output could not be written,\n"
                             "2 bad arguments, a value refused, a settings file refused.\n";


void failWithUsage (const juce::String& message)
{
    // JUCE's fail throws, carrying the text and exit code up to the console application's handler,
    // so the callers' locals are destroyed on the way out.
    juce::ConsoleApplication::fail (programName + ": " + message + "\n" + usageText, badArguments);
    // fail is not declared as never returning, but this function is [[noreturn]], and returning
    // from it would be undefined behaviour. The abort closes that path for the compiler.
    std::abort();
}

void refuse (const juce::String& message)
{
    juce::ConsoleApplication::fail (programName + ": " + message, badArguments);
    std::abort();
}

// Works in one pass: the first argument not taken as --json becomes the port, and later ones go to
// rest in the order typed. "get COM14 5 --json" with jsonAllowed gives port "COM14", rest {"5"}
// and json true.
CommandArguments argumentsOf (const juce::ArgumentList& arguments, bool jsonAllowed)
{
    CommandArguments parsed;

    // Index 0 holds the command's own name, so parsing starts at 1.
    for (int i = 1; i < arguments.size(); ++i)
    {
        const auto& text = arguments[i].text;

        // Tested before the port, so --json may stand anywhere, even ahead of the port. Where it
        // is not allowed, "save COM14 --json" puts it in rest, and the check below refuses it as
        // an unknown option.
        if (jsonAllowed && text == "--json")
            parsed.json = true;
        else if (parsed.port.isEmpty())
            parsed.port = text;
        else
            parsed.rest.add (text);
    }

    // rest is filled only once a port is set, so an empty port means rest is empty too.
    if (parsed.port.isEmpty())
        failWithUsage ("no port named");

    // An option the command does not take would otherwise pass as a control or a file name.
    for (const auto& text : parsed.rest)
        if (text.startsWith ("--"))
            failWithUsage ("unknown option '" + text + "'");

    return parsed;
}

} // namespace kolt::ctl
