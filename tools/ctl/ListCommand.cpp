// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "Commands.h"

#include "CommandLine.h"
#include "ControlPrinter.h"
#include "PortSession.h"

namespace kolt::ctl
{

// Prints the whole control table with the values the connection's own read brought back, as text
// or JSON. An argument too many ends the run before the session exists, so the port is not opened.
void listCommand (const juce::ArgumentList& arguments)
{
    const auto parsed = argumentsOf (arguments, true);

    if (! parsed.rest.isEmpty())
        failWithUsage ("list takes a port alone");

    PortSession session (parsed.port);
    const auto read = session.connect();

    std::vector<const ControlInfo*> shown;

    for (const auto& control : controlTable)
        shown.push_back (&control);

    printControls (parsed.port, read, shown, parsed.json);
}

} // namespace kolt::ctl
