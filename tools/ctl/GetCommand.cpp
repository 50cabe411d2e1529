// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "Commands.h"

#include "CommandLine.h"
#include "ControlPrinter.h"
#include "PortSession.h"
#include "TableTerms.h"

#include <algorithm>

namespace kolt::ctl
{

void getCommand (const juce::ArgumentList& arguments)
{
    const auto parsed = argumentsOf (arguments, true);

    if (parsed.rest.isEmpty())
        failWithUsage ("get needs at least one control");

    std::vector<const ControlInfo*> shown;

    for (const auto& text : parsed.rest)
        shown.push_back (&controlNamed (text));

    // In the table's order, each once, as list shows them.
    std::vector<const ControlInfo*> ordered;

    for (const auto& control : controlTable)
        if (std::find (shown.begin(), shown.end(), &control) != shown.end())
            ordered.push_back (&control);

    PortSession session (parsed.port);
    const auto read = session.connect();
    printControls (parsed.port, read, ordered, parsed.json);
}

} // namespace kolt::ctl
