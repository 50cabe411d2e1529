// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
/*
    End-to-end tests of QuorvanKoltPorts: the built program runs as a child process
    against QuorvanKoltSim processes whose pseudo-terminals are named on its command
    line, and the tests judge what it prints, how it exits, and from the simulators'
    request traces what reached each device.
*/

#include "tests/support/ChildProcess.h"
#include "tests/support/TracedSimulator.h"

#include "link/Link.h"
#include "link/Messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace kolt
{
namespace
{

const std::string portsProgram = KOLT_PORTS_PROGRAM;

namespace limits
{
#ifdef KOLT_PORTS_TIME_SCALE
constexpr double timeScale = KOLT_PORTS_TIME_SCALE;
#else
constexpr double timeScale = 1.0;
#endif

constexpr int toolRunMs = 30000;
constexpr int holderConnectMs = 5000;

/** How long a link waits for an answer before it gives a device up as silent. */
constexpr double linkAnswerLimitMs = 1000.0;

/** A device that answers each request 600 ms late connects in about 2.5 s: longer
    than a short probe would wait, within the check tool's 5 s. The probe gives it as
    long, and not much longer. (600, not 900: each answer must stay clear of the link's
    1000 ms answer limit on a loaded machine or under a sanitizer.)
*/
constexpr double slowProbeMaxMs = 8000.0 * timeScale;
} // namespace limits

//==============================================================================
using SimulatedDevice = test::TracedSimulator;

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

/** When the device took each request with this command name, in milliseconds of the
    day (the trace's wall-clock times, which every simulator on this machine shares).
*/
std::vector<double> requestTimesIn (const std::string& trace, const std::string& command)
{
    std::istringstream lines (trace);
    std::vector<double> times;

    for (std::string line; std::getline (lines, line);)
    {
        int hours = 0, minutes = 0;
        double seconds = 0.0;

        if (line.find ("host->dev " + command + "(") != std::string::npos
            && std::sscanf (line.c_str(), "%d:%d:%lf", &hours, &minutes, &seconds) == 3)
            times.push_back (((hours * 60 + minutes) * 60 + seconds) * 1000.0);
    }

    return times;
}

/** Times of day as one line of time: a run that crosses midnight continues past 24 h. */
void unwrapMidnight (std::vector<double>& times)
{
    constexpr double dayMs = 24.0 * 3600.0 * 1000.0;

    if (times.empty() || *std::max_element (times.begin(), times.end()) - *std::min_element (times.begin(), times.end())
                             < dayMs / 2)
        return;

    for (auto& time : times)
        if (time < dayMs / 2)
            time += dayMs;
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
        int firmwareBuild;      // as the device reported it; -1: it reported none (JSON null)
        const char* statusText; // empty: not judged
    };

    const std::string statusLine = "Connected / LINE-IN ON / losses 0 / errors 0";

    const Case cases[] {
        // A device that connected shows its first status line, not the handshake's text.
        { {}, "quorvan", 59391, statusLine.c_str() },
        { { "--delay-ms", "100" }, "quorvan", 59391, statusLine.c_str() },
        // Answers the handshake, then falls silent: a QUORVAN device, whose first poll failed.
        { { "--answer-limit", "4" }, "quorvan", 59391, messages::responseTimeout },
        { { "--identity", "QUORVAN/2" }, "notQuorvan", -1, messages::notQuorvan },
        { { "--identity", "quorvan/1" }, "notQuorvan", -1, messages::notQuorvan },
        { { "--firmware", "59390" }, "wrongFirmware", 59390, messages::wrongFirmware },
        { { "--firmware", "0" }, "wrongFirmware", 0, messages::wrongFirmware },
        { { "--sample-rate", "44100" }, "wrongFirmware", 59391, messages::wrongFirmware },
        // A status record that ends before the firmware build: no build was said.
        { { "--status-length", "8", "--sample-rate", "44100" }, "wrongFirmware", -1, messages::wrongFirmware },
        { { "--expanded-length", "2" }, "wrongFirmware", 59391, messages::notExpandedFirmware },
        { { "--silent" }, "noAnswer", -1, "" },
        { { "--silent" }, "noAnswer", -1, "" },
        { { "--silent" }, "noAnswer", -1, "" },
        { { "--silent" }, "noAnswer", -1, "" },
        { { "--silent" }, "noAnswer", -1, "" },
        { { "--silent" }, "noAnswer", -1, "" },
        { { "--corrupt-checksum" }, "failed", -1, messages::responseRejected },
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

    const auto ports = jsonPorts (run.output);
    ASSERT_EQ (ports.size(), static_cast<int> (std::size (cases)));
    std::vector<std::string> traces;

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& port = ports[static_cast<int> (i)];
        const auto& c = cases[i];
        SCOPED_TRACE (devices[i]->getPort() + " " + joined (c.settings));

        EXPECT_EQ (port["name"].toString(), juce::String (devices[i]->getPort()));
        EXPECT_EQ (port["kind"].toString(), "other");
        EXPECT_EQ (port["probe"]["verdict"].toString(), c.verdict);
        EXPECT_TRUE (port["probe"].hasProperty ("firmwareBuild"));

        if (c.firmwareBuild < 0)
            EXPECT_TRUE (port["probe"]["firmwareBuild"].isVoid()) << port["probe"]["firmwareBuild"].toString();
        else
            EXPECT_EQ (static_cast<int> (port["probe"]["firmwareBuild"]), c.firmwareBuild);

        if (*c.statusText != 0)
        {
            EXPECT_EQ (port["probe"]["status"].toString(), c.statusText);
        }

        // One identify each: every link asked once, and no port was asked twice.
        traces.push_back (devices[i]->stop());
        EXPECT_EQ (requestsIn (traces.back(), "identify"), 1);
    }

    // Side by side: every device was asked before any silent one could have been given
    // up. Probed one after another, the port after a silent one would be asked only once
    // the silent one's answer limit had run out.
    std::vector<double> identifyTimes;
    std::vector<bool> silent;

    for (size_t i = 0; i < traces.size(); ++i)
    {
        for (auto time : requestTimesIn (traces[i], "identify"))
        {
            identifyTimes.push_back (time);
            silent.push_back (cases[i].settings == std::vector<std::string> { "--silent" });
        }
    }

    ASSERT_EQ (identifyTimes.size(), std::size (cases));
    unwrapMidnight (identifyTimes);

    double firstSilentMs = std::numeric_limits<double>::max();

    for (size_t i = 0; i < identifyTimes.size(); ++i)
        if (silent[i])
            firstSilentMs = std::min (firstSilentMs, identifyTimes[i]);

    const auto lastAskedMs = *std::max_element (identifyTimes.begin(), identifyTimes.end());
    EXPECT_LT (lastAskedMs, firstSilentMs + limits::linkAnswerLimitMs)
        << "the last device was asked " << (lastAskedMs - firstSilentMs)
        << " ms after the first silent one: the ports were not probed side by side";
}

TEST (PortsTool, TableShowsTheDeviceAndItsFirmwareBuild)
{
    SimulatedDevice quorvan ({});
    SimulatedDevice other ({ "--identity", "KOLTISH/1" });
    SimulatedDevice older ({ "--firmware", "51234" });
    // The accepted build, refused for something else: the build is not named as the fault.
    SimulatedDevice otherRate ({ "--sample-rate", "44100" });
    SimulatedDevice olderLayout ({ "--expanded-length", "2" });
    ASSERT_FALSE (quorvan.getPort().empty());
    ASSERT_FALSE (other.getPort().empty());
    ASSERT_FALSE (older.getPort().empty());
    ASSERT_FALSE (otherRate.getPort().empty());
    ASSERT_FALSE (olderLayout.getPort().empty());

    const auto run = runTool (
        { quorvan.getPort(), "--probe", other.getPort(), older.getPort(), otherRate.getPort(), olderLayout.getPort() });
    EXPECT_EQ (run.exitCode, 0);
    EXPECT_EQ (run.errors, "");

    std::istringstream lines (run.output);
    std::string header, first, second, third, fourth, fifth, extra;
    std::getline (lines, header);
    std::getline (lines, first);
    std::getline (lines, second);
    std::getline (lines, third);
    std::getline (lines, fourth);
    std::getline (lines, fifth);
    EXPECT_FALSE (std::getline (lines, extra)) << run.output;

    EXPECT_EQ (third.rfind (older.getPort(), 0), 0u) << run.output;
    EXPECT_NE (third.find ("QUORVAN device with the wrong firmware (build 51234)"), std::string::npos) << run.output;

    EXPECT_EQ (fourth.rfind (otherRate.getPort(), 0), 0u) << run.output;
    EXPECT_NE (fourth.find (std::string ("QUORVAN device, firmware 59391, refused: ") + messages::wrongFirmware),
               std::string::npos)
        << run.output;
    EXPECT_EQ (fifth.rfind (olderLayout.getPort(), 0), 0u) << run.output;
    EXPECT_NE (fifth.find (std::string ("QUORVAN device, firmware 59391, refused: ") + messages::notExpandedFirmware),
               std::string::npos)
        << run.output;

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

TEST (PortsTool, SlowDeviceThatPassesTheCheckIsFoundByTheProbe)
{
    SimulatedDevice device ({ "--delay-ms", "600" });
    ASSERT_FALSE (device.getPort().empty());

    const auto run = runTool ({ "--probe", "--json", device.getPort() });
    EXPECT_EQ (run.exitCode, 0) << run.output;
    EXPECT_LT (run.wallMs, limits::slowProbeMaxMs);

    const auto ports = jsonPorts (run.output);
    ASSERT_EQ (ports.size(), 1);
    EXPECT_EQ (ports[0]["probe"]["verdict"].toString(), "quorvan") << ports[0]["probe"]["status"].toString();
    EXPECT_EQ (static_cast<int> (ports[0]["probe"]["firmwareBuild"]), 59391);
    device.stop();
}

/** A symbolic link in the temporary folder, removed with the object. */
class ScratchLink
{
public:
    ScratchLink (const std::string& name, const std::string& target)
        : path (juce::File::getSpecialLocation (juce::File::tempDirectory)
                    .getChildFile ("kolt-ports-test-" + juce::String (::getpid()) + "-" + name)
                    .getFullPathName()
                    .toStdString())
    {
        ::unlink (path.c_str());
        created = ::symlink (target.c_str(), path.c_str()) == 0;
    }

    ~ScratchLink() { ::unlink (path.c_str()); }

    std::string path;
    bool created = false;
};

/** A pseudo-terminal of the test's own, open on its master side; closed with the object. */
class ScratchTerminal
{
public:
    ScratchTerminal()
        : master (::posix_openpt (O_RDWR | O_NOCTTY))
    {
        if (master >= 0 && ::grantpt (master) == 0 && ::unlockpt (master) == 0)
            if (const char* name = ::ptsname (master))
                path = name;
    }

    ~ScratchTerminal()
    {
        if (master >= 0)
            ::close (master);
    }

    std::string path; // empty when no terminal could be made

private:
    int master;

    JUCE_DECLARE_NON_COPYABLE (ScratchTerminal)
};

TEST (PortsTool, OneDeviceNamedSeveralWaysIsShownAndProbedOnce)
{
    SimulatedDevice device ({});
    SimulatedDevice another ({});
    ASSERT_FALSE (device.getPort().empty());
    ASSERT_FALSE (another.getPort().empty());

    const ScratchLink alias ("alias", device.getPort());
    const ScratchLink aliasOfAlias ("alias-of-alias", alias.path);
    ASSERT_TRUE (alias.created && aliasOfAlias.created);

    const auto run =
        runTool ({ "--probe", "--json", device.getPort(), alias.path, another.getPort(), aliasOfAlias.path });
    EXPECT_EQ (run.exitCode, 0);

    const auto ports = jsonPorts (run.output);
    ASSERT_EQ (ports.size(), 2) << run.output;
    EXPECT_EQ (ports[0]["name"].toString(), juce::String (device.getPort()));
    EXPECT_EQ (ports[1]["name"].toString(), juce::String (another.getPort()));

    for (const auto& port : ports)
        EXPECT_EQ (port["probe"]["verdict"].toString(), "quorvan") << port["probe"]["status"].toString();

    // A bare name and its path are one device too (listed only: a built-in UART is not probed here).
    if (juce::File ("/dev/ttyS0").exists())
    {
        const auto listed = jsonPorts (runTool ({ "--json", "ttyS0", "/dev/ttyS0" }).output);
        ASSERT_EQ (listed.size(), 1);
        EXPECT_EQ (listed[0]["name"].toString(), "ttyS0");
    }

    EXPECT_EQ (requestsIn (device.stop(), "identify"), 1);
    EXPECT_EQ (requestsIn (another.stop(), "identify"), 1);
}

TEST (PortsTool, PseudoTerminalsOfTwoInstancesWithOneNumberAreTwoDevices)
{
    // Two devpts instances, as two containers have, in a mount namespace of this test's
    // own that goes with its process; each gives its first terminal the number 0, so
    // both nodes carry one device number. The helper exits 77 where it may not make them.
    const char* const script = R"(
import fcntl, json, os, struct, subprocess, sys, tempfile
points, masters = [tempfile.mkdtemp(), tempfile.mkdtemp()], []
try:
    for point in points:
        if subprocess.run(['mount', '-t', 'devpts', '-o', 'newinstance,ptmxmode=0666', 'devpts', point]).returncode:
            sys.exit(77)
        master = os.open(point + '/ptmx', os.O_RDWR | os.O_NOCTTY)
        fcntl.ioctl(master, 0x40045431, struct.pack('i', 0))  # unlock the terminal
        masters.append(master)
    names = [point + '/0' for point in points]
    tool = subprocess.run([sys.argv[1], '--json'] + names + [names[1]], capture_output=True, text=True)
    print(json.dumps({'names': names, 'listed': [port['name'] for port in json.loads(tool.stdout)]}))
finally:
    for master in masters:
        os.close(master)
    for point in points:
        subprocess.run(['umount', point], stderr=subprocess.DEVNULL)
        os.rmdir(point)
)";

    ChildProcess helper ("/usr/bin/unshare",
                         { "--user", "--map-root-user", "--mount", "/usr/bin/python3", "-c", script, portsProgram });
    ASSERT_TRUE (helper.waitForExit (limits::toolRunMs));

    if (helper.getExitCode() != 0)
        GTEST_SKIP() << "no devpts instances of its own here: " << helper.getStandardError();

    const auto result = juce::JSON::parse (juce::String::fromUTF8 (helper.getStandardOutput().c_str()));
    const auto* names = result["names"].getArray();
    const auto* listed = result["listed"].getArray();
    ASSERT_TRUE (names != nullptr && listed != nullptr) << helper.getStandardOutput();

    // Both terminals shown, and the one named twice shown once.
    EXPECT_EQ (*listed, *names) << helper.getStandardOutput();
}

TEST (PortsTool, NamesThatAreNoPortsAreToldApartFromPorts)
{
    SimulatedDevice device ({});
    ASSERT_FALSE (device.getPort().empty());
    const auto configurationFailed = std::string (messages::configurationFailed);

    struct Case
    {
        std::vector<std::string> arguments;
        int exitCode;
        std::string output; // standard output, whole; for JSON, a part of it
        std::string errors; // standard error, whole
    };

    const Case cases[] {
        { { "/dev/kolt-no-such-port" }, 1, "", "QuorvanKoltPorts: no such port: /dev/kolt-no-such-port\n" },
        { { "ttyKoltNoSuchPort" }, 1, "", "QuorvanKoltPorts: no such port: ttyKoltNoSuchPort\n" },
        { { "--json", "--probe", "ttyKoltNoSuchPort" }, 1, "[]\n", "QuorvanKoltPorts: no such port: ttyKoltNoSuchPort\n" },
        // The ports that exist are still shown, and the one that does not is named.
        { { "--json", device.getPort(), "/dev/kolt-no-such-port" },
          1,
          "\"name\": \"" + device.getPort() + "\"",
          "QuorvanKoltPorts: no such port: /dev/kolt-no-such-port\n" },
        { { "--json", "/dev/null" }, 0, "\"kind\": \"notTerminal\"", "" },
        { { "--json", "/etc/passwd" }, 0, "\"kind\": \"notTerminal\"", "" },
        { { "--json", device.getPort() }, 0, "\"kind\": \"other\"", "" },
        // Not a serial port: the probe says what the check tool says.
        { { "--json", "--probe", "/dev/null" },
          1,
          "\"probe\": {\"verdict\": \"failed\", \"firmwareBuild\": null, \"status\": \"" + configurationFailed + "\"}",
          "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (joined (c.arguments));
        const auto run = runTool (c.arguments);
        EXPECT_EQ (run.exitCode, c.exitCode);
        EXPECT_EQ (run.errors, c.errors);

        if (c.output.empty())
            EXPECT_EQ (run.output, "");
        else
            EXPECT_NE (run.output.find (c.output), std::string::npos) << run.output;
    }

    // The table marks a file that is no terminal plainly, in the kind column.
    const auto table = runTool ({ "/dev/null" });
    EXPECT_EQ (table.exitCode, 0);
    EXPECT_NE (table.output.find ("\n/dev/null  not a terminal  -"), std::string::npos) << table.output;

    const auto probed = runTool ({ "--probe", "/dev/null" });
    EXPECT_NE (probed.output.find ("failed: " + configurationFailed), std::string::npos) << probed.output;

    EXPECT_EQ (device.stop().find ("host->dev"), std::string::npos) << "listing wrote to the port";
}

/** The bytes of a text, as hex, to compare texts that hold control characters. */
std::string hexOf (const std::string& text)
{
    std::ostringstream hex;

    for (auto byte : text)
        hex << std::hex << std::setw (2) << std::setfill ('0') << static_cast<int> (static_cast<unsigned char> (byte));

    return hex.str();
}

TEST (PortsTool, AnyTextGivesValidJsonAndATableWithoutControlCharacters)
{
    struct Case
    {
        const char* name;  // the name's last part, as the file system holds it
        const char* shown; // how the table shows it
    };

    const Case cases[] {
        { "bell\a", "bell\\u0007" },
        { "csi\x1b[2J", "csi\\u001b[2J" },
        { "c1-csi\xc2\x9b"
          "2J",
          "c1-csi\\u009b2J" },
        { "c1-nel\xc2\x85", "c1-nel\\u0085" },
        { "del\x7f", "del\\u007f" },
        { "tab\tnewline\nreturn\rend", "tab\\u0009newline\\u000areturn\\u000dend" },
        { "quote\"back\\slash", "quote\"back\\slash" },
        { "M\xc3\xbcller \xe2\x82\xac", "M\xc3\xbcller \xe2\x82\xac" },
    };

    // Device strings reach the printers the same way names do; names are what a
    // test can hand the built program. Each is a link to a terminal of its own.
    std::vector<std::unique_ptr<ScratchTerminal>> terminals;
    std::vector<std::unique_ptr<ScratchLink>> links;
    std::vector<std::string> arguments;

    for (const auto& c : cases)
    {
        terminals.push_back (std::make_unique<ScratchTerminal>());
        ASSERT_FALSE (terminals.back()->path.empty()) << "no pseudo-terminal";
        links.push_back (std::make_unique<ScratchLink> (c.name, terminals.back()->path));
        ASSERT_TRUE (links.back()->created) << hexOf (c.name);
        arguments.push_back (links.back()->path);
    }

    const auto table = runTool (arguments);
    EXPECT_EQ (table.exitCode, 0);

    std::istringstream lines (table.output);
    std::string header;
    std::getline (lines, header);

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        std::string row;
        ASSERT_TRUE (std::getline (lines, row)) << table.output;
        const auto prefix = links[i]->path.substr (0, links[i]->path.size() - std::strlen (cases[i].name));
        EXPECT_EQ (row.rfind (prefix + cases[i].shown + " ", 0), 0u) << hexOf (row);

        for (auto byte : row)
        {
            const auto value = static_cast<unsigned char> (byte);
            EXPECT_FALSE (value < 0x20 || value == 0x7f) << hexOf (row);
        }

        EXPECT_EQ (row.find ("\xc2\x9b"), std::string::npos) << hexOf (row);
        EXPECT_EQ (row.find ("\xc2\x85"), std::string::npos) << hexOf (row);
    }

    arguments.insert (arguments.begin(), "--json");
    const auto json = runTool (arguments);
    EXPECT_EQ (json.exitCode, 0);

    // Judged by Python's own JSON reader, which refuses what JSON does not allow.
    const auto file = juce::File::createTempFile (".json");
    ASSERT_TRUE (file.replaceWithData (json.output.data(), json.output.size()));
    ChildProcess reader ("/usr/bin/python3", { "-c",
                                               "import json, sys\n"
                                               "for port in json.load (open (sys.argv[1], encoding='utf-8')):\n"
                                               "    print (port['name'].encode ('utf-8').hex())\n",
                                               file.getFullPathName().toStdString() });
    ASSERT_TRUE (reader.waitForExit (limits::toolRunMs));
    file.deleteFile();
    EXPECT_EQ (reader.getExitCode(), 0) << reader.getStandardError() << json.output;

    std::string expected;

    for (const auto& link : links)
        expected += hexOf (link->path) + "\n";

    EXPECT_EQ (reader.getStandardOutput(), expected);
}

TEST (PortsTool, HelpVersionAndBadOptions)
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
        // Nothing listed or probed: the version alone.
        { { "--version" }, 0, "QuorvanKoltPorts 0.", "" },
        { { "--probe", "--version" }, 0, "QuorvanKoltPorts 0.", "" },
        { { "--frobnicate" }, 2, "", "unknown option '--frobnicate'" },
        { { "/dev/null", "-x" }, 2, "", "unknown option '-x'" },
        { { "--probe=yes" }, 2, "", "unknown option '--probe=yes'" },
        // A blank name names no port; it must not stand for the whole list.
        { { "" }, 2, "", "QuorvanKoltPorts: argument 1 is an empty port name" },
        { { "--probe", " " }, 2, "", "QuorvanKoltPorts: argument 2 is an empty port name" },
        // Names that are not UTF-8: a sequence cut short (at the end, or by a plain
        // byte), a byte that starts none, and an encoded UTF-16 surrogate.
        { { "/tmp/M\xc3\xbcller\xc3" }, 2, "", "argument 1 is not UTF-8 text" },
        { { "--json", "/dev/null", "/tmp/\xe2\x82x" }, 2, "", "argument 3 is not UTF-8 text" },
        { { "\xff" }, 2, "", "argument 1 is not UTF-8 text" },
        { { "--json", "/tmp/\xed\xa0\x80" }, 2, "", "argument 2 is not UTF-8 text" },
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
