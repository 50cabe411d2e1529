// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
/*
    End-to-end tests of QuorvanKoltPorts: the built program runs as a child process
    against QuorvanKoltSim processes whose pseudo-terminals are named on its command
    line, and the tests judge what it prints, how it exits, and from the simulators'
    request traces what reached each device.
*/

#include "tests/support/ChildProcess.h"

#include "link/Link.h"
#include "link/Messages.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace kolt
{
namespace
{

const std::string portsProgram = KOLT_PORTS_PROGRAM;
const std::string simulatorProgram = KOLT_SIM_PROGRAM;

namespace limits
{
#ifdef KOLT_PORTS_TIME_SCALE
constexpr double timeScale = KOLT_PORTS_TIME_SCALE;
#else
constexpr double timeScale = 1.0;
#endif

constexpr int simulatorStartMs = 5000;
constexpr int simulatorStopMs = 5000;
constexpr int toolRunMs = 30000;
constexpr int holderConnectMs = 5000;

/** Six silent devices probed one after another would take six answer limits
    (6 x 1000 ms); probed side by side, about one.
*/
constexpr double parallelProbeMaxMs = 4500.0 * timeScale;
} // namespace limits

//==============================================================================
/** A QuorvanKoltSim process with its request trace on standard error, stopped by its
    process id with SIGTERM; the object kills it if the test ends before that.
*/
class SimulatedDevice
{
public:
    explicit SimulatedDevice (std::vector<std::string> settings)
        : process (simulatorProgram, withTrace (std::move (settings)))
    {
        port = process.readLine (limits::simulatorStartMs).value_or ("");
    }

    const std::string& getPort() const noexcept { return port; }

    /** Stops the simulator and returns its trace. */
    std::string stop()
    {
        process.sendSignal (SIGTERM);
        EXPECT_TRUE (process.waitForExit (limits::simulatorStopMs)) << "the simulator ignored SIGTERM";
        return process.getStandardError();
    }

private:
    static std::vector<std::string> withTrace (std::vector<std::string> settings)
    {
        settings.insert (settings.begin(), "--trace");
        return settings;
    }

    ChildProcess process;
    std::string port;
};

/** How many requests with this command name (identify, status, ...) a trace shows the device took. */
int requestsIn (const std::string& trace, const std::string& command)
{
    std::istringstream lines (trace);
    int count = 0;

    for (std::string line; std::getline (lines, line);)
        if (line.find ("host->dev " + command + "(") != std::string::npos)
            ++count;

    return count;
}

struct ToolRun
{
    std::string output, errors;
    int exitCode = -1;
    double wallMs = 0.0;
};

ToolRun runTool (const std::vector<std::string>& arguments)
{
    ChildProcess tool (portsProgram, arguments);
    EXPECT_TRUE (tool.waitForExit (limits::toolRunMs)) << "QuorvanKoltPorts hung";
    return { tool.getStandardOutput(), tool.getStandardError(), tool.getExitCode(), tool.getWallTimeMs() };
}

std::string joined (const std::vector<std::string>& words)
{
    std::string text;

    for (const auto& word : words)
        text += (text.empty() ? "" : " ") + word;

    return text;
}

/** The JSON list the tool printed, entry by entry. */
juce::Array<juce::var> jsonPorts (const std::string& output)
{
    const auto parsed = juce::JSON::parse (juce::String::fromUTF8 (output.c_str()));
    EXPECT_TRUE (parsed.isArray()) << output;
    return parsed.isArray() ? *parsed.getArray() : juce::Array<juce::var>();
}

//==============================================================================
TEST (PortsTool, ProbesNamedPortsSideBySideAndTellsEachVerdict)
{
    struct Case
    {
        std::vector<std::string> settings;
        const char* verdict;
        int firmwareBuild;
        const char* statusText; // empty: not judged
    };

    const Case cases[] {
        { {}, "quorvan", 59391, "" },
        // Answers the handshake, then falls silent: judged when it came up, as a QUORVAN device.
        { { "--answer-limit", "4" }, "quorvan", 59391, "" },
        { { "--identity", "QUORVAN/2" }, "notQuorvan", 0, messages::notQuorvan },
        { { "--identity", "quorvan/1" }, "notQuorvan", 0, messages::notQuorvan },
        { { "--firmware", "59390" }, "wrongFirmware", 0, messages::wrongFirmware },
        { { "--sample-rate", "44100" }, "wrongFirmware", 0, messages::wrongFirmware },
        { { "--expanded-length", "2" }, "wrongFirmware", 0, messages::notExpandedFirmware },
        { { "--silent" }, "noAnswer", 0, "" },
        { { "--silent" }, "noAnswer", 0, "" },
        { { "--silent" }, "noAnswer", 0, "" },
        { { "--silent" }, "noAnswer", 0, "" },
        { { "--silent" }, "noAnswer", 0, "" },
        { { "--silent" }, "noAnswer", 0, "" },
        { { "--corrupt-checksum" }, "failed", 0, messages::responseRejected },
    };

    std::vector<std::unique_ptr<SimulatedDevice>> devices;
    std::vector<std::string> arguments { "--probe", "--json" };

    for (const auto& c : cases)
    {
        devices.push_back (std::make_unique<SimulatedDevice> (c.settings));
        ASSERT_FALSE (devices.back()->getPort().empty()) << "a simulator gave no port";
        arguments.push_back (devices.back()->getPort());
    }

    const auto run = runTool (arguments);
    EXPECT_EQ (run.exitCode, 0) << "a QUORVAN device was found";
    EXPECT_EQ (run.errors, "");
    EXPECT_LT (run.wallMs, limits::parallelProbeMaxMs) << "the ports were not probed side by side";

    const auto ports = jsonPorts (run.output);
    ASSERT_EQ (ports.size(), static_cast<int> (std::size (cases)));

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& port = ports[static_cast<int> (i)];
        const auto& c = cases[i];
        SCOPED_TRACE (devices[i]->getPort() + " " + joined (c.settings));

        EXPECT_EQ (port["name"].toString(), juce::String (devices[i]->getPort()));
        EXPECT_EQ (port["kind"].toString(), "other");
        EXPECT_EQ (port["probe"]["verdict"].toString(), c.verdict);
        EXPECT_EQ (static_cast<int> (port["probe"]["firmwareBuild"]), c.firmwareBuild);

        if (*c.statusText != 0)
        {
            EXPECT_EQ (port["probe"]["status"].toString(), c.statusText);
        }

        // One identify each: every link asked once, and no port was asked twice.
        EXPECT_EQ (requestsIn (devices[i]->stop(), "identify"), 1);
    }
}

TEST (PortsTool, TableShowsTheDeviceAndItsFirmwareBuild)
{
    SimulatedDevice quorvan ({});
    SimulatedDevice other ({ "--identity", "KOLTISH/1" });
    ASSERT_FALSE (quorvan.getPort().empty());
    ASSERT_FALSE (other.getPort().empty());

    const auto run = runTool ({ quorvan.getPort(), "--probe", other.getPort() });
    EXPECT_EQ (run.exitCode, 0);
    EXPECT_EQ (run.errors, "");

    std::istringstream lines (run.output);
    std::string header, first, second, extra;
    std::getline (lines, header);
    std::getline (lines, first);
    std::getline (lines, second);
    EXPECT_FALSE (std::getline (lines, extra)) << run.output;

    EXPECT_EQ (header.rfind ("name", 0), 0u) << run.output;
    EXPECT_NE (header.find ("VID:PID"), std::string::npos) << run.output;
    EXPECT_EQ (first.rfind (quorvan.getPort(), 0), 0u) << run.output;
    EXPECT_NE (first.find ("QUORVAN device, firmware 59391"), std::string::npos) << run.output;
    EXPECT_EQ (second.rfind (other.getPort(), 0), 0u) << run.output;
    EXPECT_NE (second.find ("not a QUORVAN device"), std::string::npos) << run.output;
}

TEST (PortsTool, NamedPortWithoutProbeIsDescribedAndNeverOpened)
{
    SimulatedDevice device ({});
    ASSERT_FALSE (device.getPort().empty());

    const auto run = runTool ({ "--json", device.getPort() });
    EXPECT_EQ (run.exitCode, 0);

    const auto ports = jsonPorts (run.output);
    ASSERT_EQ (ports.size(), 1);
    EXPECT_EQ (ports[0]["name"].toString(), juce::String (device.getPort()));
    EXPECT_FALSE (ports[0].hasProperty ("probe"));

    EXPECT_EQ (device.stop().find ("host->dev"), std::string::npos) << "listing wrote to the port";
}

TEST (PortsTool, PortHeldByAnotherProcessIsBusyAndItsHolderUndisturbed)
{
    SimulatedDevice device ({});
    ASSERT_FALSE (device.getPort().empty());

    // This test's process holds the port, as a plugin or the web editor would.
    Link holder;
    holder.connect (device.getPort());
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + limits::holderConnectMs;

    while (! holder.isConnected() && juce::Time::getMillisecondCounterHiRes() < deadline)
        juce::Thread::sleep (10);

    ASSERT_TRUE (holder.isConnected()) << holder.getStatusText();

    const auto run = runTool ({ "--probe", "--json", device.getPort() });
    EXPECT_EQ (run.exitCode, 1) << "no QUORVAN device was free";

    const auto ports = jsonPorts (run.output);
    ASSERT_EQ (ports.size(), 1);
    EXPECT_EQ (ports[0]["probe"]["verdict"].toString(), "busy");
    EXPECT_EQ (ports[0]["probe"]["status"].toString(), messages::portBusy);

    // The holder's link kept polling through the probe, and nothing else spoke.
    EXPECT_TRUE (holder.isConnected()) << holder.getStatusText();
    EXPECT_TRUE (holder.getStatusText().startsWith ("Connected / ")) << holder.getStatusText();
    holder.disconnect();

    const auto trace = device.stop();
    EXPECT_EQ (requestsIn (trace, "identify"), 1) << "only the holder's handshake reached the device\n" << trace;
}

TEST (PortsTool, HelpAndBadOptions)
{
    struct Case
    {
        std::vector<std::string> arguments;
        int exitCode;
        const char* output; // the start of standard output
        const char* errors; // a part of standard error
    };

    const Case cases[] {
        { { "--help" }, 0, "Usage: QuorvanKoltPorts [--probe] [--json] [PORT...]\n", "" },
        { { "--probe", "-h" }, 0, "Usage: QuorvanKoltPorts", "" },
        { { "--frobnicate" }, 2, "", "unknown option '--frobnicate'" },
        { { "/dev/null", "-x" }, 2, "", "unknown option '-x'" },
        { { "--probe=yes" }, 2, "", "unknown option '--probe=yes'" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (joined (c.arguments));
        const auto run = runTool (c.arguments);
        EXPECT_EQ (run.exitCode, c.exitCode);
        EXPECT_EQ (run.output.rfind (c.output, 0), 0u) << run.output;
        EXPECT_NE (run.errors.find (c.errors), std::string::npos) << run.errors;

        if (c.exitCode != 0)
        {
            EXPECT_EQ (run.output, "");
        }
    }
}

} // namespace
} // namespace kolt
