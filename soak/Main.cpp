// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
/*
    kolt_soak: one kolt::Link against a simulated device that misbehaves at random,
    with caller threads using it at random, checking what must never break.

    Usage: kolt_soak [--seconds N] [--seed N] [--callers N]; kolt_soak --help says more.
    The command line goes through juce::ArgumentList.

    Exit status: 0 nothing broke, 1 an invariant broke or something hung, 2 wrong arguments.
*/

#include "soak/FaultSoak.h"

#include <iostream>
#include <optional>

namespace
{

constexpr const char* programName = "kolt_soak";

constexpr const char* helpText =
    "Usage: kolt_soak [--seconds N] [--seed N] [--callers N]\n"
    "\n"
    "One kolt::Link against a simulated device that misbehaves at random, with caller\n"
    "threads using it at random, checking what must never break. An option's value\n"
    "follows it (--seconds 60) or is joined to it (--seconds=60).\n"
    "\n"
    "  --help        show this help and exit\n"
    "  --seconds N   how long the faults and the traffic last, 1 to 86400 (default 120);\n"
    "                the final checks follow, and the whole run must end within N + 30 s\n"
    "  --seed N      the random seed, 0 to 4294967295 (default: from the clock, printed)\n"
    "  --callers N   caller threads, 1 to 64 (default 3)\n"
    "\n"
    "Exit status: 0 nothing broke, 1 an invariant broke or something hung, 2 wrong arguments.\n";

enum ExitCode
{
    passed = 0,
    broken = 1,
    wrongArguments = 2
};

[[noreturn]] void failArguments (const juce::String& message)
{
    juce::ConsoleApplication::fail (juce::String (programName) + ": " + message + " (see --help)", wrongArguments);
    std::abort(); // not reached: fail() throws, but is not declared [[noreturn]]
}

long long numberArgument (const juce::String& option, const juce::String& text, long long minimum, long long maximum)
{
    const auto value = text.getLargeIntValue();

    if (text.isEmpty() || text.length() > 12 || ! text.containsOnly ("0123456789") || value < minimum
        || value > maximum)
        failArguments (option + " needs a number from " + juce::String (minimum) + " to " + juce::String (maximum)
                       + ", not '" + text + "'");

    return value;
}

kolt::soak::SoakOptions parseOptions (const juce::ArgumentList& arguments)
{
    kolt::soak::SoakOptions options;
    options.seed = static_cast<std::uint32_t> (juce::Time::currentTimeMillis() & 0x7FFFFFFF);
    options.out = &std::cout;

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto argument = arguments[i];
        const auto option = argument.text.upToFirstOccurrenceOf ("=", false, false);

        if (! argument.isLongOption() || ! (option == "--seconds" || option == "--seed" || option == "--callers"))
            failArguments ((argument.isOption() ? "unknown option '" : "unexpected argument '") + argument.text + "'");

        juce::String value;

        if (argument.text.containsChar ('='))
            value = argument.getLongOptionValue();
        else if (i + 1 < arguments.size())
            value = arguments[++i].text;
        else
            failArguments (option + " needs a value");

        if (option == "--seconds")
            options.seconds = static_cast<int> (numberArgument (option, value, 1, 24 * 3600));
        else if (option == "--seed")
            options.seed = static_cast<std::uint32_t> (numberArgument (option, value, 0, 0xFFFFFFFFLL));
        else
            options.callerThreads = static_cast<int> (numberArgument (option, value, 1, 64));
    }

    return options;
}

int runSoak (const juce::ArgumentList& arguments)
{
    const auto options = parseOptions (arguments);

    try
    {
        kolt::soak::FaultSoak soak (options);
        return soak.run() ? passed : broken;
    }
    catch (const std::exception& failure)
    {
        std::cerr << "soak: " << failure.what() << "\n";
        return broken;
    }
}

} // namespace

int main (int argc, char* argv[])
{
    const juce::ArgumentList arguments (argc, argv);

    // juce::ConsoleApplication's commands return nothing; the soak's verdict is the exit status.
    return juce::ConsoleApplication::invokeCatchingFailures (
        [&]
        {
            if (arguments.containsOption ("--help"))
            {
                std::cout << helpText;
                return static_cast<int> (passed);
            }

            return runSoak (arguments);
        });
}
