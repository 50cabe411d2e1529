/*
    kolt_soak: one kolt::Link against a simulated device that misbehaves at random,
    with caller threads using it at random, checking what must never break.

    Usage: kolt_soak [--seconds N] [--seed N] [--callers N]

      --seconds N   how long the faults and the traffic last (default 120); the final
                    checks follow, and the whole run must end within N + 30 s
      --seed N      the random seed (default: taken from the clock, and printed)
      --callers N   caller threads (default 3)

    Exit status: 0 nothing broke, 1 an invariant broke or something hung, 2 wrong arguments.
*/

#include "soak/FaultSoak.h"

#include <iostream>
#include <optional>

namespace
{

constexpr const char* usageText = "Usage: kolt_soak [--seconds N] [--seed N] [--callers N]\n";

enum ExitCode
{
    passed = 0,
    broken = 1,
    wrongArguments = 2
};

std::optional<long long> parseNumber (const juce::String& text, long long minimum, long long maximum)
{
    if (text.isEmpty() || ! text.containsOnly ("0123456789"))
        return std::nullopt;

    const auto value = text.getLargeIntValue();

    if (value < minimum || value > maximum)
        return std::nullopt;

    return value;
}

} // namespace

int main (int argc, char* argv[])
{
    kolt::soak::SoakOptions options;
    options.seed = static_cast<std::uint32_t> (juce::Time::currentTimeMillis() & 0x7FFFFFFF);
    options.out = &std::cout;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String option (juce::CharPointer_UTF8 (argv[i]));
        const auto value = i + 1 < argc ? juce::String (juce::CharPointer_UTF8 (argv[i + 1])) : juce::String();
        std::optional<long long> number;

        if (option == "--seconds" && (number = parseNumber (value, 1, 24 * 3600)))
            options.seconds = static_cast<int> (*number);
        else if (option == "--seed" && (number = parseNumber (value, 0, 0xFFFFFFFFLL)))
            options.seed = static_cast<std::uint32_t> (*number);
        else if (option == "--callers" && (number = parseNumber (value, 1, 64)))
            options.callerThreads = static_cast<int> (*number);
        else
        {
            std::cerr << usageText;
            return option == "--help" ? passed : wrongArguments;
        }

        ++i;
    }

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
