/*
    KoltBench: measures kolt::Link against the simulated QUORVAN device over a real
    pseudo-terminal, every figure beside a floor measured in the same run.

    Usage: KoltBench [--quick] [--json] [--check PATH]

      --quick        a shorter run (fewer samples, 2 s windows instead of 5 s)
      --json         print one JSON object: { "<figure>": { value, floor, ratio, unit }, ... }
      --check PATH   the QuorvanKoltCheck program to time (default: the one built with this program)

    Progress goes to standard error, the figures to standard output. Exit status:
    0 measured, 1 something could not be measured, 2 wrong arguments.
*/

#include "bench/LinkBench.h"

#include <iostream>

#ifndef KOLT_CHECK_PROGRAM
#define KOLT_CHECK_PROGRAM ""
#endif

namespace
{

constexpr const char* usageText = "Usage: KoltBench [--quick] [--json] [--check PATH]\n";

enum ExitCode
{
    measured = 0,
    measurementFailed = 1,
    wrongArguments = 2
};

} // namespace

int main (int argc, char* argv[])
{
    kolt::bench::BenchOptions options;
    options.checkProgram = KOLT_CHECK_PROGRAM;
    options.progress = &std::cerr;
    bool json = false;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String argument (juce::CharPointer_UTF8 (argv[i]));

        if (argument == "--quick")
            options.quick = true;
        else if (argument == "--json")
            json = true;
        else if (argument == "--check" && i + 1 < argc)
            options.checkProgram = juce::String (juce::CharPointer_UTF8 (argv[++i]));
        else
        {
            std::cerr << usageText;
            return argument == "--help" ? measured : wrongArguments;
        }
    }

    try
    {
        kolt::bench::LinkBench bench (options);
        const auto table = bench.run();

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
