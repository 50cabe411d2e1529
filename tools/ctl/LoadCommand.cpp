// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "Commands.h"

#include "CommandLine.h"
#include "ControlWrites.h"
#include "PortSession.h"
#include "modules/kolt_ui/settings/DeviceSettingsFile.h"

#include <iostream>

namespace kolt::ctl
{

// Puts a settings file's values on the device and checks that the device then holds them. The file
// is read and judged whole before the session is made, so a refused file never gets as far as the
// port. writeAll sends the values and hands back a fresh read, which is compared with what was
// asked; a link that failed on the way ends the run before that comparison.
void loadCommand (const juce::ArgumentList& arguments)
{
    const auto parsed = argumentsOf (arguments, false);

    if (parsed.rest.size() != 1)
        failWithUsage ("load takes a port and a file");

    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (parsed.rest[0]);
    DeviceSettingsFile settings;

    if (const auto loaded = settings.read (file); loaded.failed())
        refuse (file.getFullPathName() + " is refused: " + loaded.getErrorMessage() + "; nothing was written");

    std::vector<Write> writes;

    // Walking the table and not the file's map gives the writes the table's order. A control the
    // file leaves out gets no write.
    for (const auto& control : controlTable)
        if (const auto found = settings.values.find (control.id); found != settings.values.end())
            writes.push_back ({ &control, found->second });

    PortSession session (parsed.port);
    session.connect();

    const auto outcome = writeAll (session.link, writes);

    if (outcome.linkFailed)
        failDuringWrites (session, outcome);

    if (const auto differences = differencesAfter (writes, outcome.readBack); ! differences.isEmpty())
        juce::ConsoleApplication::fail (programName + ": " + differences.joinIntoString ("\n" + programName + ": ")
                                            + "\n" + programName + ": " + juce::String (differences.size()) + " of "
                                            + juce::String ((int) writes.size()) + " controls differ from the file",
                                        deviceFailed);

    std::cout << "Loaded " << writes.size() << " controls from " << file.getFullPathName() << " to " << parsed.port
              << "; the device holds them all\n";
}

} // namespace kolt::ctl
