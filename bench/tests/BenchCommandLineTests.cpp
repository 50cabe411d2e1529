// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
// KoltBench's command line, run as a person runs it: --help prints the usage and
// exits 0; a wrong argument is named on standard error with the usage, exit 2,
// before anything is measured.

#include "tests/support/ChildProcess.h"

#include "link/Version.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

const std::string benchProgram = KOLT_BENCH_PROGRAM;

/** A wrong command line ends at once; a measurement would take many seconds. */
constexpr int refusalLimitMs = 10000;

struct WrongArguments
{
    std::vector<std::string> arguments;
    std::string message;
};

TEST (BenchCommandLine, HelpPrintsTheUsageAndExitsZero)
{
    for (const auto* help : { "--help", "-h" })
    {
        kolt::ChildProcess bench (benchProgram, { help });
        ASSERT_TRUE (bench.waitForExit (refusalLimitMs)) << help;
        EXPECT_EQ (bench.getExitCode(), 0) << help;
        EXPECT_EQ (bench.getStandardOutput().rfind ("Usage: KoltBench [--quick] [--scale | --sessions] [--json]", 0), 0u)
            << bench.getStandardOutput();
        EXPECT_NE (bench.getStandardOutput().find ("--scale"), std::string::npos);
    }
}

TEST (BenchCommandLine, VersionPrintsTheVersionAndMeasuresNothing)
{
    kolt::ChildProcess bench (benchProgram, { "--version" });
    ASSERT_TRUE (bench.waitForExit (refusalLimitMs));
    EXPECT_EQ (bench.getExitCode(), 0);
    EXPECT_EQ (bench.getStandardOutput(), std::string ("KoltBench ") + kolt::versionString + "\n");
}

TEST (BenchCommandLine, WrongArgumentsAreNamedAndExitTwo)
{
    const WrongArguments cases[] = {
        { { "--bogus" }, "KoltBench: unknown option '--bogus'" },
        { { "--quick", "--scale", "-x" }, "KoltBench: unknown option '-x'" },
        { { "stray" }, "KoltBench: unexpected argument 'stray'" },
        { { "--check" }, "KoltBench: --check needs a path" },
        { { "--check", "--json" }, "KoltBench: --check needs a path" },
        { { "--sim=" }, "KoltBench: --sim needs a path" },
    };

    for (const auto& wrong : cases)
    {
        kolt::ChildProcess bench (benchProgram, wrong.arguments);
        ASSERT_TRUE (bench.waitForExit (refusalLimitMs)) << wrong.message;
        EXPECT_EQ (bench.getExitCode(), 2) << wrong.message;
        EXPECT_EQ (bench.getStandardError().rfind (wrong.message + "\nUsage: KoltBench", 0), 0u)
            << bench.getStandardError();
        EXPECT_EQ (bench.getStandardOutput(), "");
    }
}

} // namespace
