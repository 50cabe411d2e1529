// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "Commands.h"

#include "CommandLine.h"
#include "ControlWrites.h"
#include "PortSession.h"
#include "TableTerms.h"
#include "modules/kolt_ui/settings/DeviceSettingsFile.h"

#include <iostream>

namespace kolt::ctl
{

// Turns each CONTROL=VALUE into a write, sends them in the order given and prints what the device
// holds afterwards. All arguments are checked before the session is made, so one bad value at the
// end stops the good ones before it too. The values printed come from the read-back, not from the
// arguments.
void setCommand (const juce::ArgumentList& arguments)
{
    const auto parsed = argumentsOf (arguments, false);

    if (parsed.rest.isEmpty())
        failWithUsage ("set needs at least one CONTROL=VALUE");

    std::vector<Write> writes;

    // Names hold no '=', so the first one ends the name.
    for (const auto& text : parsed.rest)
    {
        const auto equals = text.indexOfChar ('=');

        if (equals < 0)
            refuse ("\"" + text
                    + "\" has no value: write CONTROL=VALUE, a name with spaces in quotes "
                      "(\"Delay feedback=4321\")");

        const auto& control = controlNamed (text.substring (0, equals));

        // controlNamed returns entries of the one table, so equal addresses mean the same control:
        // 3=5 followed by delay feedback=6 is refused.
        for (const auto& earlier : writes)
            if (earlier.control == &control)
                refuse (DeviceSettingsFile::describeControl (control.id) + " is given twice");

        writes.push_back ({ &control, valueFor (control, text.substring (equals + 1)) });
    }

    PortSession session (parsed.port);
    session.connect();

    const auto outcome = writeAll (session.link, writes);

    if (outcome.linkFailed)
        failDuringWrites (session, outcome);

    // Printed before the comparison, so the values held are shown even when the run then fails
    // because they differ.
    for (const auto& write : writes)
        std::cout << (DeviceSettingsFile::describeControl (write.control->id) + ": "
                      + juce::String (tableValueOf (*write.control, outcome.readBack.at (write.control->id))))
                         .toStdString()
                  << "\n";

    if (const auto differences = differencesAfter (writes, outcome.readBack); ! differences.isEmpty())
        juce::ConsoleApplication::fail (programName + ": " + differences.joinIntoString ("\n" + programName + ": "),
                                        deviceFailed);
}

} // namespace kolt::ctl
