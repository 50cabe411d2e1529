// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
/*
    KoltBench: measures kolt::Link against the simulated QUORVAN device over a real
    pseudo-terminal, every figure beside a floor measured in the same run.

    Progress goes to standard error, the figures to standard output. Exit status:
    0 measured, 1 something could not be measured, 2 wrong arguments.
*/

#include "bench/LinkBench.h"
#include "bench/ScaleBench.h"
#include "link/Version.h"

#if KOLT_BENCH_SESSIONS
#include "bench/SessionBench.h"
#endif

#include <cstdlib>
#include <iostream>
#include <optional>

#ifndef KOLT_CHECK_PROGRAM
// The build can define this path itself, so the fallback only applies when it doesn't; runBench
// uses the macro when --check is absent.
#define KOLT_CHECK_PROGRAM ""
#endif

#ifndef KOLT_CTL_PROGRAM
#define KOLT_CTL_PROGRAM ""
#endif

#ifndef KOLT_SIM_PROGRAM
#define KOLT_SIM_PROGRAM ""
#endif

namespace
{

// The defaults quoted here (60, 10 with --quick, 100000) are plain text, while the real ones are
// literals in runBench, so change both together. failWithUsage prints this text too, after the
// problem.
constexpr const char* usageText =
    "Usage: KoltBench [--quick] [--scale | --sessions] [--json] [--check PATH] [--ctl PATH]\n"
    "                 [--sim PATH] [--retry-seconds N] [--descriptors N]\n"
    "\n"
    "Measures kolt::Link against the simulated QUORVAN device, every figure beside a\n"
    "floor measured in the same run. Progress goes to standard error.\n"
    "\n"
    "  --help, -h     show this help and exit\n"
    "  --version      show the version and exit\n"
    "  --quick        a shorter run (fewer samples, shorter windows)\n"
    "  --scale        instead of the one link's figures, how the cost grows with the\n"
    "                 number of links: 1, 4, 16 and 64 links each connected to its own\n"
    "                 simulated device, and 8 QuorvanKoltCheck runs at once against\n"
    "                 8 QuorvanKoltSim processes\n"
    "  --sessions     instead of the one link's figures, the device session the panel and\n"
    "                 the plugin hold the device through: an idle connected instance and\n"
    "                 window (CPU), and an instance's change to the device, beside a bare\n"
    "                 link in the same run\n"
    "  --json         print one JSON object: { \"<figure>\": { value, floor, ratio, unit }, ... }\n"
    "  --check PATH   the QuorvanKoltCheck program to time (default: the one built with this program)\n"
    "  --ctl PATH     the QuorvanKoltCtl program whose loads are timed (default: the one built with\n"
    "                 this program)\n"
    "  --sim PATH     the QuorvanKoltSim program of the station run (default: the one built with this program)\n"
    "  --retry-seconds N\n"
    "                 how long a link retrying a port another process holds is watched\n"
    "                 (default 60, with --quick 10; 0 leaves that figure out)\n"
    "  --descriptors N\n"
    "                 how many descriptors other processes hold while the look-up, the\n"
    "                 connection and the retrying link are measured (default 100000)\n"
    "\n"
    "Exit status: 0 measured, 1 something could not be measured, 2 wrong arguments.\n";

// Left unscoped so that the values convert to int by themselves, both as runBench's return value
// and as the exit code handed to fail().
enum ExitCode
{
    measured = 0,
    measurementFailed = 1,
    wrongArguments = 2
};

// Leaves by the exception that fail() throws, which carries the message and exit code 2 up to
// invokeCatchingFailures in main. Callers therefore need no return statement after it.
[[noreturn]] void failWithUsage (const juce::String& problem)
{
    // trimEnd drops the usage text's last newline, because the handler that prints the message
    // ends the line itself.
    juce::ConsoleApplication::fail ("KoltBench: " + problem + "\n" + juce::String (usageText).trimEnd(),
                                    wrongArguments);
    std::abort(); // fail() throws; this is never reached
}

/** Takes "--name PATH" or "--name=PATH" out of the arguments; nothing when the option is absent. */
std::optional<juce::String> takeValueOption (juce::ArgumentList& arguments, const juce::String& name)
{
    const auto index = arguments.indexOfOption (name);

    if (index < 0)
        return std::nullopt;

    // A copy, not a reference: the "=" branch below still reads the option after its entry has
    // been removed from the list.
    const auto option = arguments[index];

    if (option.text.containsChar ('='))
    {
        arguments.arguments.remove (index);

        if (option.getLongOptionValue().isEmpty())
            failWithUsage (name + " needs a path");

        return option.getLongOptionValue();
    }

    // The next word is not taken as the value if it looks like an option, so "--check --json" is
    // refused rather than timing a program called "--json". A path that starts with a dash has to
    // be written as "--check=-path".
    if (index + 1 >= arguments.size() || arguments[index + 1].isOption())
        failWithUsage (name + " needs a path");

    const auto value = arguments[index + 1].text;
    // Removes the option and its value together: "--quick --check /a --json" becomes "--quick
    // --json". A value left behind would be reported by runBench as an unexpected argument.
    arguments.arguments.removeRange (index, 2);
    return value;
}

/** Takes "--name N" or "--name=N" out of the arguments as a whole number from 0 to maximum. */
std::optional<int> takeCountOption (juce::ArgumentList& arguments, const juce::String& name, int maximum)
{
    if (arguments.indexOfOption (name) < 0)
        return std::nullopt;

    const auto index = arguments.indexOfOption (name);
    const auto option = arguments[index];
    juce::String text;

    if (option.text.containsChar ('='))
    {
        text = option.getLongOptionValue();
        arguments.arguments.remove (index);
    }
    else
    {
        if (index + 1 >= arguments.size() || arguments[index + 1].isOption())
            failWithUsage (name + " needs a number");

        text = arguments[index + 1].text;
        arguments.arguments.removeRange (index, 2);
    }

    // The order matters: at most nine digits get as far as getIntValue, and 999999999 fits in an
    // int, so the comparison with maximum can't be upset by overflow. The digit test also rejects
    // a sign, as in "--descriptors=-5".
    if (text.isEmpty() || ! text.containsOnly ("0123456789") || text.length() > 9 || text.getIntValue() > maximum)
        failWithUsage (name + " needs a whole number from 0 to " + juce::String (maximum) + ", not '" + text + "'");

    return text.getIntValue();
}

// Takes the list by value and uses it up: each recognised option is removed as it is read, so
// whatever remains is an error.
int runBench (juce::ArgumentList arguments)
{
    // Help and version are answered before anything else is checked, so "--help --bogus" still
    // prints the usage and returns 0.
    if (arguments.containsOption ("--help|-h"))
    {
        std::cout << usageText;
        return measured;
    }

    if (arguments.containsOption ("--version"))
    {
        std::cout << "KoltBench " << kolt::versionString << "\n";
        return measured;
    }

    kolt::bench::BenchOptions options;
    options.checkProgram = takeValueOption (arguments, "--check").value_or (KOLT_CHECK_PROGRAM);
    options.ctlProgram = takeValueOption (arguments, "--ctl").value_or (KOLT_CTL_PROGRAM);
    options.simulatorProgram = takeValueOption (arguments, "--sim").value_or (KOLT_SIM_PROGRAM);
    options.quick = arguments.removeOptionIfFound ("--quick");
    // Needs options.quick, so --quick must be read first. An explicit number wins over either
    // default: "--quick --retry-seconds 25" gives 25, and 0 stays 0 because value_or only replaces
    // an absent option.
    options.retrySeconds = takeCountOption (arguments, "--retry-seconds", 3600).value_or (options.quick ? 10 : 60);
    options.heldDescriptors = takeCountOption (arguments, "--descriptors", 1000000).value_or (100000);
    options.progress = &std::cerr;
    const auto json = arguments.removeOptionIfFound ("--json");
    const auto scale = arguments.removeOptionIfFound ("--scale");
    const auto sessions = arguments.removeOptionIfFound ("--sessions");

    if (scale && sessions)
        failWithUsage ("--scale and --sessions are two different runs: choose one");

    // The list doesn't include the program's name, so entry 0 is a real argument. An option given
    // twice ends up here as well, since only its first occurrence was taken out.
    if (arguments.size() > 0)
        failWithUsage ((arguments[0].isOption() ? "unknown option '" : "unexpected argument '") + arguments[0].text
                       + "'");

    try
    {
        // Every return in this lambda must have the same type, as its return type is deduced; the
        // throwing branch doesn't count towards that.
        const auto table = [&]
        {
            if (scale)
                return kolt::bench::ScaleBench (options).run();

            if (sessions)
            {
#if KOLT_BENCH_SESSIONS
                return kolt::bench::SessionBench (options).run();
#else
                // The option is recognised in every build, so asking for it here ends in the catch
                // below with exit status 1, not as a usage error with 2.
                throw std::runtime_error ("this KoltBench was built without the device session (KOLT_BUILD_TESTS off)");
#endif
            }

            return kolt::bench::LinkBench (options).run();
        }();

        // Printing starts only once the whole run has returned, so a measurement that throws
        // leaves no partial table or JSON on standard output.
        if (json)
            table.printJson (std::cout);
        else
            table.printTable (std::cout);
    }
    catch (const std::exception& failure)
    {
        std::cerr << "KoltBench: " << failure.what() << "\n";
        return measurementFailed;
    }

    return measured;
}

} // namespace

int main (int argc, char* argv[])
{
    // Turns the exception from fail() into its message and exit code; otherwise runBench's own
    // result becomes the exit status.
    return juce::ConsoleApplication::invokeCatchingFailures ([&]
                                                             { return runBench (juce::ArgumentList (argc, argv)); });
}
