// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include <juce_core/juce_core.h>

namespace kolt::ctl
{

/** The tool's commands, each given the whole argument list, the command's name first.
    Each ends the run through juce::ConsoleApplication::fail when it cannot do its work.
*/
void listCommand (const juce::ArgumentList& arguments);
void getCommand (const juce::ArgumentList& arguments);
void setCommand (const juce::ArgumentList& arguments);
void saveCommand (const juce::ArgumentList& arguments);
void loadCommand (const juce::ArgumentList& arguments);

} // namespace kolt::ctl
