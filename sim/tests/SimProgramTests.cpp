// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "ChildProgram.h"
#include "HostPort.h"
#include "controls/ControlBlocks.h"
#include "link/DeviceCommands.h"
#include "link/Frame.h"
#include "link/Messages.h"
#include "link/Version.h"
#include "link/tests/PseudoTerminal.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <regex>
#include <sys/stat.h>

namespace kolt::sim
{
namespace
{

using test::ChildProgram;
using test::HostPort;
using Outcome = HostPort::Exchange::Outcome;

constexpr const char* program = KOLT_SIM_PROGRAM;

constexpr int startWaitMs = 5000;
constexpr int exitWaitMs = 5000;
constexpr int silenceWaitMs = 500;

constexpr int identify = device::identifyCommand;
constexpr int status = device::statusCommand;
constexpr int setControl = device::setControlCommand;
constexpr int readControls = controlBlocks::readControlsCommand;
constexpr int readExpanded = controlBlocks::readExpandedControlsCommand;

std::vector<std::string> lines (const std::string& text)
{
    std::vector<std::string> result;
    std::size_t start = 0;

    for (auto end = text.find ('\n'); end != std::string::npos; end = text.find ('\n', start))
    {
        result.push_back (text.substr (start, end - start));
        start = end + 1;
    }

    if (start < text.size())
        result.push_back (text.substr (start));

    return result;
}

/** A link path in the test's own temporary folder, unique to this process. */
std::string scratchPath (const std::string& name)
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory)
        .getChildFile ("kolt-sim-test-" + juce::String (::getpid()) + "-" + name)
        .getFullPathName()
        .toStdString();
}

std::optional<std::string> linkTarget (const std::string& path)
{
    char target[PATH_MAX] = {};
    const auto length = ::readlink (path.c_str(), target, sizeof (target) - 1);
    return length < 0 ? std::nullopt
                      : std::optional<std::string> (std::string (target, static_cast<std::size_t> (length)));
}

bool exists (const std::string& path)
{
    struct stat info
    {
    };
    return ::lstat (path.c_str(), &info) == 0;
}

//==============================================================================
TEST (SimProgram, HelpListsEveryOptionAndExitsZero)
{
    ChildProgram child (program, { "--help" });
    ASSERT_EQ (child.waitForExit (exitWaitMs), 0);

    for (auto* option : { "--help",
                          "--version",
                          "--link",
                          "--trace",
                          "--wire-rate",
                          "--no-wire-rate",
                          "--set",
                          "--identity",
                          "--sample-rate",
                          "--firmware",
                          "--line-in",
                          "--losses",
                          "--errors",
                          "--raise-counters-ms",
                          "--status-length",
                          "--control-length",
                          "--expanded-length",
                          "--silent",
                          "--answer-limit",
                          "--delay-ms",
                          "--fault-command",
                          "--corrupt-checksum",
                          "--corrupt-sequence",
                          "--corrupt-command",
                          "--corrupt-header",
                          "--oversize-length",
                          "--stray-byte-command",
                          "--pieces",
                          "--piece-gap-ms",
                          "--ignore-writes",
                          "--hang-up-after" })
        EXPECT_NE (child.standardOutput().find (std::string ("  ") + option + " "), std::string::npos) << option;

    EXPECT_TRUE (child.standardError().empty());
}

struct BadArgumentsCase
{
    const char* name;
    std::vector<std::string> arguments;
};

void PrintTo (const BadArgumentsCase& c, std::ostream* out)
{
    *out << c.name;
}

class SimProgramBadArguments : public ::testing::TestWithParam<BadArgumentsCase>
{
};

TEST_P (SimProgramBadArguments, OneLineOnStandardErrorAndExitTwo)
{
    ChildProgram child (program, GetParam().arguments);

    ASSERT_EQ (child.waitForExit (exitWaitMs), 2);
    EXPECT_TRUE (child.standardOutput().empty());

    const auto errorLines = lines (child.standardError());
    ASSERT_EQ (errorLines.size(), 1u) << child.standardError();
    EXPECT_EQ (errorLines[0].rfind ("QuorvanKoltSim: ", 0), 0u) << errorLines[0];
    EXPECT_EQ (child.standardError().back(), '\n');
}

INSTANTIATE_TEST_SUITE_P (
    Arguments, SimProgramBadArguments,
    ::testing::Values (BadArgumentsCase { "unknownOption", { "--bogus" } },
                       BadArgumentsCase { "strayArgument", { "COM14" } },
                       BadArgumentsCase { "notANumber", { "--delay-ms", "soon" } },
                       BadArgumentsCase { "negativeNumber", { "--answer-limit", "-1" } },
                       BadArgumentsCase { "numberTooLarge", { "--firmware", "65536" } },
                       BadArgumentsCase { "zeroPieces", { "--pieces", "0" } },
                       BadArgumentsCase { "missingValue", { "--no-wire-rate", "--delay-ms" } },
                       BadArgumentsCase { "setWithoutValue", { "--set", "3" } },
                       BadArgumentsCase { "setValueTooLarge", { "--set", "3=70000" } },
                       BadArgumentsCase { "setNoSuchControl", { "--set", "99=7" } },
                       BadArgumentsCase { "setNoSuchControlBetweenOthers", { "--set", "21=0" } },
                       BadArgumentsCase { "setByteControlTooLarge", { "--set", "32=300" } },
                       BadArgumentsCase { "setLaterOneBad", { "--set", "3=1", "--set", "32=0x100" } },
                       BadArgumentsCase { "valueForAFlag", { "--silent=yes" } },
                       BadArgumentsCase { "badOptionAfterGoodOnes", { "--trace", "--silent", "--nope" } }),
    [] (const auto& caseInfo) { return std::string (caseInfo.param.name); });

//==============================================================================
/** The program started with some options, its port path read from its first line. */
class RunningSim
{
public:
    explicit RunningSim (std::vector<std::string> arguments)
        : child (program, arguments)
    {
        if (auto line = child.readLine (startWaitMs))
            portPath = *line;
    }

    ChildProgram child;
    std::string portPath;
};

struct StopSignalCase
{
    const char* name;
    int signalNumber;
};

void PrintTo (const StopSignalCase& c, std::ostream* out)
{
    *out << c.name;
}

class SimProgramStops : public ::testing::TestWithParam<StopSignalCase>
{
};

TEST_P (SimProgramStops, FirstLineIsThePortAndTheSignalEndsItWithZero)
{
    RunningSim sim ({});
    ASSERT_EQ (sim.portPath.rfind ("/dev/", 0), 0u) << sim.portPath;

    {
        HostPort host (sim.portPath);
        const auto exchange = host.transact (identify, 0);
        ASSERT_EQ (exchange.outcome, Outcome::answered) << exchange.message;
        EXPECT_NO_THROW (device::checkIdentity (exchange.payload));
    }

    sim.child.signal (GetParam().signalNumber);
    EXPECT_EQ (sim.child.waitForExit (exitWaitMs), 0);
    EXPECT_EQ (lines (sim.child.standardOutput()).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P (Signals, SimProgramStops,
                          ::testing::Values (StopSignalCase { "SIGTERM", SIGTERM },
                                             StopSignalCase { "SIGINT", SIGINT }),
                          [] (const auto& caseInfo) { return std::string (caseInfo.param.name); });

TEST (SimProgram, LinkPointsAtThePortReplacesAnOldLinkAndGoesOnExit)
{
    const auto linkPath = scratchPath ("link");
    ::unlink (linkPath.c_str());
    ASSERT_EQ (::symlink ("/dev/null", linkPath.c_str()), 0);

    RunningSim sim ({ "--link", linkPath });
    ASSERT_FALSE (sim.portPath.empty());

    // Made before the path is printed, so a reader of the first line can use it at once.
    EXPECT_EQ (linkTarget (linkPath), sim.portPath);

    {
        HostPort host (linkPath);
        EXPECT_EQ (host.transact (identify, 0).outcome, Outcome::answered);
    }

    sim.child.signal (SIGTERM);
    EXPECT_EQ (sim.child.waitForExit (exitWaitMs), 0);
    EXPECT_FALSE (exists (linkPath));
    ::unlink (linkPath.c_str());
}

TEST (SimProgram, LinkTakenOverByAnotherSimulatorIsLeftToIt)
{
    const auto linkPath = scratchPath ("shared-link");
    ::unlink (linkPath.c_str());

    RunningSim first ({ "--link", linkPath });
    ASSERT_FALSE (first.portPath.empty());
    RunningSim second ({ "--link", linkPath });
    ASSERT_FALSE (second.portPath.empty());
    ASSERT_EQ (linkTarget (linkPath), second.portPath);

    // The first to go finds the name pointing to the other's terminal, and leaves it.
    first.child.signal (SIGTERM);
    EXPECT_EQ (first.child.waitForExit (exitWaitMs), 0);
    EXPECT_EQ (linkTarget (linkPath), second.portPath);

    {
        HostPort host (linkPath);
        EXPECT_EQ (host.transact (identify, 0).outcome, Outcome::answered);
    }

    second.child.signal (SIGTERM);
    EXPECT_EQ (second.child.waitForExit (exitWaitMs), 0);
    EXPECT_FALSE (exists (linkPath));
    ::unlink (linkPath.c_str());
}

TEST (SimProgram, LinkOfASimulatorThatHungUpIsNotTakenFromTheNextOne)
{
    const auto linkPath = scratchPath ("reused-link");
    ::unlink (linkPath.c_str());

    RunningSim first ({ "--link", linkPath, "--hang-up-after", "0" });
    ASSERT_FALSE (first.portPath.empty());

    {
        HostPort host (linkPath);
        ASSERT_EQ (host.transact (identify, 0).outcome, Outcome::hungUp);
    }

    // The terminal that hung up has freed its number, which the next terminal
    // usually gets: the second simulator's link then reads exactly as the first's did.
    RunningSim second ({ "--link", linkPath });
    ASSERT_FALSE (second.portPath.empty());
    SCOPED_TRACE ("first " + first.portPath + ", second " + second.portPath);
    ASSERT_EQ (linkTarget (linkPath), second.portPath);

    first.child.signal (SIGTERM);
    EXPECT_EQ (first.child.waitForExit (exitWaitMs), 0);
    EXPECT_EQ (linkTarget (linkPath), second.portPath);

    second.child.signal (SIGTERM);
    EXPECT_EQ (second.child.waitForExit (exitWaitMs), 0);
    EXPECT_FALSE (exists (linkPath));
    ::unlink (linkPath.c_str());
}

TEST (SimProgram, LinkGoesWhenThePortVanishes)
{
    const auto linkPath = scratchPath ("vanishing-link");
    ::unlink (linkPath.c_str());

    RunningSim sim ({ "--link", linkPath, "--hang-up-after", "1" });
    ASSERT_FALSE (sim.portPath.empty());

    {
        HostPort host (linkPath);
        ASSERT_EQ (host.transact (identify, 0).outcome, Outcome::answered);
        EXPECT_EQ (linkTarget (linkPath), sim.portPath) << "the link went before the port did";
        ASSERT_EQ (host.transact (identify, 1).outcome, Outcome::hungUp);
    }

    // As udev takes a by-id link away on unplug: looked for a few times a second.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + exitWaitMs;

    while (exists (linkPath) && juce::Time::getMillisecondCounterHiRes() < deadline)
        juce::Thread::sleep (20);

    EXPECT_FALSE (exists (linkPath)) << "the link outlived the port";

    sim.child.signal (SIGTERM);
    EXPECT_EQ (sim.child.waitForExit (exitWaitMs), 0);
    ::unlink (linkPath.c_str());
}

TEST (SimProgram, VersionPrintsTheVersionAndServesNothing)
{
    ChildProgram child (program, { "--version" });
    ASSERT_EQ (child.waitForExit (exitWaitMs), 0);
    EXPECT_EQ (child.standardOutput(), std::string ("QuorvanKoltSim ") + kolt::versionString + "\n");
}

TEST (SimProgram, HelpAmongOtherOptionsIsStillHelp)
{
    ChildProgram child (program, { "--silent", "--help" });
    ASSERT_EQ (child.waitForExit (exitWaitMs), 0);
    EXPECT_EQ (child.standardOutput().rfind ("Usage: QuorvanKoltSim", 0), 0u) << child.standardOutput();
}

/** Whether the process has a descriptor open on the path. */
bool holdsOpen (pid_t pid, const juce::String& path)
{
    for (const auto& fd :
         juce::File ("/proc/" + juce::String (pid) + "/fd").findChildFiles (juce::File::findFiles, false))
        if (fd.getLinkedTarget().getFullPathName() == path)
            return true;

    return false;
}

/** One identify exchange played from the far end of a terminal the program serves. */
bool identifyAnsweredOver (kolt::PseudoTerminal& line, std::uint32_t sequence)
{
    constexpr std::size_t identifyAnswerBytes = 21;

    if (! line.send (buildRequestFrame (identify, sequence, {})))
        return false;

    const auto answer = checkResponse (line.receive (identifyAnswerBytes), identify, sequence);
    return answer.has_value() && std::string (answer->begin(), answer->end()) == device::identity;
}

// A pseudo-terminal's far side stands in for a USB gadget's port; a symbolic link
// to it stands in for the device's path, which names a new node once it is back.
TEST (SimProgram, DeviceServesAnExistingTerminalAndServesItAgainOnceItIsBack)
{
    const auto devicePath = scratchPath ("device");
    auto first = std::make_unique<kolt::PseudoTerminal>();
    ::unlink (devicePath.c_str());
    ASSERT_EQ (::symlink (first->getPortPath().toRawUTF8(), devicePath.c_str()), 0);

    RunningSim sim ({ "--device", devicePath });
    EXPECT_EQ (sim.portPath, devicePath);
    EXPECT_TRUE (identifyAnsweredOver (*first, 0));

    // The path names the new terminal before the old one goes away: once freed, the
    // old terminal's number can be taken at once by another program's new terminal
    // (tests run side by side), which the path would then name.
    kolt::PseudoTerminal second;
    const auto nextPath = devicePath + ".next";
    ::unlink (nextPath.c_str());
    ASSERT_EQ (::symlink (second.getPortPath().toRawUTF8(), nextPath.c_str()), 0);
    ASSERT_EQ (::rename (nextPath.c_str(), devicePath.c_str()), 0);
    first.reset();

    // Bytes sent before the program has the new terminal open and raw would meet a cooked line.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + 5000;

    while (! holdsOpen (sim.child.getPid(), second.getPortPath())
           && juce::Time::getMillisecondCounterHiRes() < deadline)
        juce::Thread::sleep (20);

    juce::Thread::sleep (50);
    EXPECT_TRUE (identifyAnsweredOver (second, 0));

    sim.child.signal (SIGTERM);
    EXPECT_EQ (sim.child.waitForExit (exitWaitMs), 0);
    ::unlink (devicePath.c_str());
}

TEST (SimProgram, TraceShowsTheHostsTraffic)
{
    RunningSim sim ({ "--trace" });

    {
        HostPort host (sim.portPath);
        ASSERT_EQ (host.transact (identify, 0).outcome, Outcome::answered);
        ASSERT_EQ (host.transact (setControl, 1, device::controlWritePayload (20, 1)).outcome, Outcome::answered);
    }

    sim.child.signal (SIGTERM);
    ASSERT_EQ (sim.child.waitForExit (exitWaitMs), 0);

    const auto traced = lines (sim.child.standardError());
    ASSERT_EQ (traced.size(), 4u) << sim.child.standardError();

    const std::string time = R"(\d\d:\d\d:\d\d\.\d{6} )";
    EXPECT_TRUE (std::regex_match (
        traced[0], std::regex (time + R"(host->dev identify\(1\) seq 0 len 0 \| 51 55 01 01 00 00 00 00 00 00 8C CE)")))
        << traced[0];
    EXPECT_TRUE (std::regex_match (
        traced[1],
        std::regex (
            time
            + R"(dev->host identify\(129\) seq 0 len 9 \| 51 55 01 81 00 00 00 00 09 00 51 55 4F 52 56 41 4E 2F 31 0A 33)")))
        << traced[1];
    EXPECT_TRUE (std::regex_match (
        traced[2],
        std::regex (
            time
            + R"(host->dev setControl\(3\) seq 1 len 4 \| 51 55 01 03 01 00 00 00 04 00 14 00 FF FF [0-9A-F]{2} [0-9A-F]{2})")))
        << traced[2];
    EXPECT_TRUE (std::regex_match (traced[3], std::regex (time + R"(dev->host setControl\(131\) seq 1 len 0 \| .*)")))
        << traced[3];
}

//==============================================================================
// Every device option reaches the device

struct OptionCase
{
    const char* name;
    std::vector<std::string> arguments;
    int command;
    std::function<void (const HostPort::Exchange&)> check;
    std::vector<std::pair<int, Payload>> before = {}; // requests sent first, each answered
    int answerWaitMs = HostPort::answerWaitMs;        // shorter where silence is the expected outcome
};

void PrintTo (const OptionCase& c, std::ostream* out)
{
    *out << c.name;
}

class SimProgramOptions : public ::testing::TestWithParam<OptionCase>
{
};

TEST_P (SimProgramOptions, ReachTheDevice)
{
    const auto& c = GetParam();
    RunningSim sim (c.arguments);
    ASSERT_FALSE (sim.portPath.empty()) << sim.child.standardError();

    {
        HostPort host (sim.portPath);
        std::uint32_t sequence = 0;

        for (auto& [command, payload] : c.before)
            ASSERT_EQ (host.transact (command, sequence++, payload).outcome, Outcome::answered);

        c.check (host.transact (c.command, sequence, {}, c.answerWaitMs));
    }

    sim.child.signal (SIGTERM);
    EXPECT_EQ (sim.child.waitForExit (exitWaitMs), 0);
}

auto answeredWith (std::function<void (const Payload&)> checkPayload)
{
    return [checkPayload] (const HostPort::Exchange& e)
    {
        ASSERT_EQ (e.outcome, Outcome::answered) << e.message;
        checkPayload (e.payload);
    };
}

auto rejectedWith (const char* message)
{
    return [message] (const HostPort::Exchange& e)
    {
        EXPECT_EQ (e.outcome, Outcome::rejected);
        EXPECT_EQ (e.message, message);
    };
}

auto endsAs (Outcome outcome)
{
    return [outcome] (const HostPort::Exchange& e) { EXPECT_EQ (e.outcome, outcome); };
}

auto u16At (std::size_t offset, int expected)
{
    return answeredWith ([=] (const Payload& p) { EXPECT_EQ (readU16 (p, offset), expected); });
}

auto u32At (std::size_t offset, std::uint32_t expected)
{
    return answeredWith ([=] (const Payload& p) { EXPECT_EQ (readU32 (p, offset), expected); });
}

auto sizeIs (std::size_t expected)
{
    return answeredWith ([=] (const Payload& p) { EXPECT_EQ (p.size(), expected); });
}

INSTANTIATE_TEST_SUITE_P (
    EachOption, SimProgramOptions,
    ::testing::Values (
        OptionCase {
            "identity",
            { "--identity", "QUORVAN/2" },
            identify,
            answeredWith ([] (const Payload& p) { EXPECT_EQ (std::string (p.begin(), p.end()), "QUORVAN/2"); }) },
        OptionCase { "sampleRate", { "--sample-rate", "44100" }, status, u32At (0, 44100) },
        OptionCase { "firmware", { "--firmware", "0x1234" }, status, u16At (28, 0x1234) },
        OptionCase { "lineIn", { "--line-in", "0" }, status, u16At (30, 0) },
        OptionCase { "losses", { "--losses", "4294967295" }, status, u32At (8, 0xFFFFFFFF) },
        OptionCase { "errors", { "--errors=7" }, status, u32At (20, 7) },
        OptionCase { "statusLength", { "--status-length", "30" }, status, sizeIs (30) },
        OptionCase { "controlLength", { "--control-length", "109" }, readControls, sizeIs (109) },
        OptionCase { "expandedLength", { "--expanded-length", "100" }, readExpanded, sizeIs (100) },
        OptionCase { "identityThatLooksLikeAnOption",
                     { "--identity", "--help" },
                     identify,
                     answeredWith ([] (const Payload& p) { EXPECT_EQ (std::string (p.begin(), p.end()), "--help"); }) },
        OptionCase { "set",
                     { "--set", "3=4660", "--set", "32=0xAB" },
                     readControls,
                     answeredWith (
                         [] (const Payload& p)
                         {
                             EXPECT_EQ (readU16 (p, 6), 4660);
                             EXPECT_EQ (p.at (72), 0xAB);
                         }) },
        OptionCase { "silent", { "--silent" }, identify, endsAs (Outcome::noAnswer), {}, silenceWaitMs },
        OptionCase { "answerLimit",
                     { "--answer-limit", "1" },
                     identify,
                     endsAs (Outcome::noAnswer),
                     { { identify, {} } },
                     silenceWaitMs },
        OptionCase { "delay",
                     { "--delay-ms", "150" },
                     identify,
                     [] (const HostPort::Exchange& e)
                     {
                         EXPECT_EQ (e.outcome, Outcome::answered);
                         EXPECT_GE (e.elapsedMs, 145.0);
                     } },
        OptionCase { "corruptChecksum", { "--corrupt-checksum" }, identify, rejectedWith (messages::responseRejected) },
        OptionCase { "corruptSequence", { "--corrupt-sequence" }, identify, rejectedWith (messages::responseRejected) },
        OptionCase { "corruptCommand", { "--corrupt-command" }, identify, rejectedWith (messages::responseRejected) },
        OptionCase { "corruptHeader", { "--corrupt-header" }, identify, rejectedWith (messages::invalidHeader) },
        OptionCase { "oversizeLength", { "--oversize-length" }, identify, rejectedWith (messages::invalidLength) },
        OptionCase { "faultCommand",
                     { "--fault-command", "2", "--corrupt-header" },
                     status,
                     rejectedWith (messages::invalidHeader),
                     { { identify, {} } } },
        OptionCase { "strayByteCommand",
                     { "--stray-byte-command", "9" },
                     readControls,
                     rejectedWith (messages::responseRejected),
                     { { identify, {} } } },
        OptionCase { "pieces",
                     { "--pieces", "3", "--piece-gap-ms", "100" },
                     identify,
                     [] (const HostPort::Exchange& e)
                     {
                         EXPECT_EQ (e.outcome, Outcome::answered);
                         EXPECT_GE (e.elapsedMs, 195.0);
                     } },
        OptionCase { "ignoreWrites",
                     { "--ignore-writes" },
                     readControls,
                     u16At (6, 1111),
                     { { setControl, device::controlWritePayload (3, 5) } } },
        OptionCase {
            "hangUpAfter", { "--hang-up-after", "1" }, status, endsAs (Outcome::hungUp), { { identify, {} } } },
        OptionCase { "wireRateByDefault",
                     {},
                     readControls,
                     [] (const HostPort::Exchange& e)
                     {
                         // A 122-byte answer at 3,000,000 baud 8N1 takes 0.41 ms on the line.
                         EXPECT_EQ (e.outcome, Outcome::answered);
                         EXPECT_GE (e.elapsedMs, 0.4);
                     } },
        OptionCase { "noWireRate", { "--no-wire-rate" }, readControls, sizeIs (110) }),
    [] (const auto& caseInfo) { return std::string (caseInfo.param.name); });

} // namespace
} // namespace kolt::sim
