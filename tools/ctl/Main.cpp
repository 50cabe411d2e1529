// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
/*
    QuorvanKoltCtl: the QUORVAN device's control tool, for people at a bench and for
    scripts, as amixer is for a sound card's mixer.

        QuorvanKoltCtl list PORT [--json]            the 44 controls: id, name, value, maximum
        QuorvanKoltCtl get PORT CONTROL... [--json]  only the named controls
        QuorvanKoltCtl set PORT CONTROL=VALUE...     write, read back, show what the device holds
        QuorvanKoltCtl save PORT FILE                the device's 44 values into a settings file
        QuorvanKoltCtl load PORT FILE                a settings file's values onto the device

    A CONTROL is an id or a name of the control table, matched without regard to case
    ("Delay feedback", "delay FEEDBACK" and 3 are one control). Values are in the table's
    terms ("Global bypass" is 0 or 1, whatever the wire carries), decimal or 0x-prefixed
    hexadecimal. Every control and value is checked against the table before the port is
    opened: anything refused leaves the device untouched.

    Exit status: 0 done; 1 the port or the device failed (the link's own message), or the
    device does not hold what was written; 2 bad arguments, a value the control cannot
    take, a settings file that is refused.
*/

#include "CommandLine.h"
#include "Commands.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <limits>

#if ! JUCE_WINDOWS
#include <fcntl.h>
#include <unistd.h>
#endif

#ifndef KOLT_VERSION
#error "KOLT_VERSION must hold the project's version"
#endif

namespace
{

using namespace kolt::ctl;

int run (const juce::ArgumentList& arguments)
{
    // Asked for anywhere, after a command too ("set --help"), the help is all a run does.
    const auto asksForHelp =
        std::any_of (arguments.arguments.begin(), arguments.arguments.end(),
                     [] (const auto& argument) { return argument.text == "--help" || argument.text == "-h"; });

    if (asksForHelp)
    {
        std::cout << usageText << "\n" << helpText;
        return done;
    }

    if (arguments.containsOption ("--version"))
    {
        std::cout << programName << " " << KOLT_VERSION << "\n";
        return done;
    }

    if (arguments.size() == 0)
        failWithUsage ("no command given");

    juce::ConsoleApplication application;

    application.addCommand ({ "list", "list PORT [--json]", "", "", listCommand });
    application.addCommand ({ "get", "get PORT CONTROL... [--json]", "", "", getCommand });
    application.addCommand ({ "set", "set PORT CONTROL=VALUE...", "", "", setCommand });
    application.addCommand ({ "save", "save PORT FILE", "", "", saveCommand });
    application.addCommand ({ "load", "load PORT FILE", "", "", loadCommand });
    application.addDefaultCommand ({ "", "", "", "", [] (const juce::ArgumentList& given) {
                                        failWithUsage ("unknown command '" + given[0].text + "'");
                                    } });

    // The command runs inside the caller's invokeCatchingFailures, whose exit codes count.
    if (const auto* command = application.findCommand (arguments, true))
        command->command (arguments);

    return done;
}

} // namespace

int main (int argc, char* argv[])
{
#if ! JUCE_WINDOWS
    // A standard stream the caller closed (>&-) keeps its number taken, by /dev/null opened
    // for reading only: the port opened later cannot take the output's number and be sent
    // the table, and what is printed there fails as into a full disk. Each open takes the
    // lowest free number, the one just found closed.
    for (int standardStream = STDIN_FILENO; standardStream <= STDERR_FILENO; ++standardStream)
        if (::fcntl (standardStream, F_GETFD) == -1 && errno == EBADF)
            ::open ("/dev/null", O_RDONLY | O_CLOEXEC);

    // Output into a pipe whose reader has gone (| head -c0) is output that could not be
    // written, told below like a full disk's: exit 1 and a line that says so, not death
    // by a signal.
    std::signal (SIGPIPE, SIG_IGN);
#endif

    const auto exitCode = juce::ConsoleApplication::invokeCatchingFailures (
        [&]
        {
            // The arguments are UTF-8 (ArgumentList's own constructor would take their bytes
            // as Latin-1 and spoil every name beyond ASCII).
            juce::StringArray texts;

            for (int i = 1; i < argc; ++i)
            {
                if (! juce::CharPointer_UTF8::isValidString (argv[i], std::numeric_limits<int>::max()))
                    failWithUsage ("argument " + juce::String (i) + " is not UTF-8 text");

                texts.add (juce::String::fromUTF8 (argv[i]));
            }

            return run (juce::ArgumentList (juce::String::fromUTF8 (argv[0]), texts));
        });

    // What was printed must have arrived: a script reading a full disk's file, or a closed
    // pipe, would otherwise take a run that showed nothing for one that did.
    std::cout.flush();

    if (! std::cout.good() || std::fflush (stdout) != 0 || std::ferror (stdout) != 0)
    {
        std::cerr << programName << ": standard output could not be written\n";
        return exitCode != done ? exitCode : deviceFailed;
    }

    return exitCode;
}
