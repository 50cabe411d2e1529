// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "Commands.h"

#include "CommandLine.h"
#include "PortSession.h"
#include "TableTerms.h"
#include "link/DeviceCommands.h"
#include "modules/kolt_ui/settings/DeviceSettingsFile.h"

#include <iostream>

namespace kolt::ctl
{

// Reads all controls from the device and writes them to a settings file in the table's terms,
// along with the device's identity, its firmware build and the time. The connection's own read is
// the only source of the values, and the file is written last, so a connection that fails leaves
// an old file as it was.
void saveCommand (const juce::ArgumentList& arguments)
{
    const auto parsed = argumentsOf (arguments, false);

    if (parsed.rest.size() != 1)
        failWithUsage ("save takes a port and a file");

    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (parsed.rest[0]);

    PortSession session (parsed.port);
    const auto read = session.connect();

    DeviceSettingsFile settings;
    settings.device = device::identity;
    settings.firmwareBuild = session.link.getReportedFirmwareBuild();
    settings.savedAt = juce::Time::getCurrentTime();

    // A value no control can take could never be loaded again: it is left out, and said so.
    for (const auto& control : controlTable)
    {
        // The read is raw: a bypass that is on arrives as 65535 and is saved as 1, which fits its
        // maximum of 1.
        const auto value = tableValueOf (control, read.at (control.id));

        if (value <= control.maximum)
            settings.values[control.id] = value;
        else
            std::cerr << (programName + ": " + DeviceSettingsFile::describeControl (control.id) + ": the device holds "
                          + juce::String (value) + ", above its maximum " + juce::String (control.maximum)
                          + "; left out of the file")
                             .toStdString()
                      << "\n";
    }

    if (const auto written = settings.write (file); written.failed())
        juce::ConsoleApplication::fail (programName + ": " + file.getFullPathName()
                                            + " could not be written: " + written.getErrorMessage(),
                                        deviceFailed);

    // The count is of what went into the file, so each value left out above lowers it.
    std::cout << "Saved " << settings.values.size() << " controls of " << parsed.port << " to "
              << file.getFullPathName() << "\n";
}

} // namespace kolt::ctl
