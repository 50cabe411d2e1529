// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include <juce_core/juce_core.h>

namespace kolt::ctl
{

/** How a run of the tool ends. */
enum ExitCode
{
    done = 0,
    deviceFailed = 1,
    badArguments = 2
};

/** The tool's name, as every message it prints begins. */
extern const juce::String programName;

/** The usage lines, printed with --help and after every usage error. */
extern const char* const usageText;

/** What --help prints after the usage lines. */
extern const char* const helpText;

/** Ends the run with a usage error: the message, then the usage lines. */
[[noreturn]] void failWithUsage (const juce::String& message);

/** Ends the run with a refusal of what was asked (exit 2), without the usage lines. */
[[noreturn]] void refuse (const juce::String& message);

/** The arguments after the command, with --json taken out (only where it is allowed). */
struct CommandArguments
{
    juce::String port;
    juce::StringArray rest;
    bool json = false;
};

/** Parses the arguments after the command: the port first, then the rest. A missing port
    or an option the command does not take ends the run with a usage error.
*/
CommandArguments argumentsOf (const juce::ArgumentList& arguments, bool jsonAllowed);

} // namespace kolt::ctl
