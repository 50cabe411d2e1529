// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
/*
    End-to-end tests of QuorvanKoltCtl: the built program runs as a child process
    against a QuorvanKoltSim process started for each test, and the tests judge what
    it prints and how it exits, what reached the device (the simulator's request
    trace: the writes as they went on the wire), and what the device holds after
    the run (read through a link of this process, raw, as the wire carries it).
*/

#include "tests/support/ChildProcess.h"
#include "tests/support/TracedSimulator.h"
#include "tests/support/UniqueFolder.h"

#include "controls/ControlTable.h"
#include "link/DeviceCommands.h"
#include "link/Frame.h"
#include "link/Link.h"
#include "link/Messages.h"
#include "modules/kolt_ui/settings/DeviceSettingsFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace kolt
{
namespace
{

// Judges the tool from outside, by its exact texts, its exit codes and the requests a simulated
// device received. A test that needs a device starts one and runs the tool against its port,
// through runCtl or a ChildProcess of its own. readDevice needs the simulator still answering, so
// stop(), which ends it and hands over the trace, comes last. writesIn reduces that trace to pairs
// of id and value in order of arrival. The set, save and load refusals run from tables of cases,
// and CtlToolFiles gives the file tests a folder that is removed afterwards.
const std::string ctlProgram = KOLT_CTL_PROGRAM;

namespace limits
{
constexpr int simulatorStartMs = 5000;
constexpr int simulatorStopMs = 5000;
constexpr int controlReadMs = 10000;

/** Far beyond any run's own waits (each taken from the link's bounds: about 10 s for a
    connection, 5 s for each write to be taken, 8 s for the read-back): only a hang reaches it.
*/
constexpr int toolRunMs = 90000;
} // namespace limits

//==============================================================================
/** A control write as the device received it: id and wire value. */
using WireWrite = std::pair<int, int>;

using test::requestsIn;

/** The control writes in a trace, in the order the device received them. */
std::vector<WireWrite> writesIn (const std::string& trace)
{
    std::vector<WireWrite> writes;

    // Id and value are two bytes each, low byte first: a payload of 3, 0, 0xE1, 0x10 is control 3
    // with 0x10E1, that is 4321. Other requests in the trace are passed over.
    for (const auto& [command, payload] : requestsIn (trace))
        if (command == device::setControlCommand && payload.size() == 4)
            writes.emplace_back (payload[0] | (payload[1] << 8), payload[2] | (payload[3] << 8));

    return writes;
}

//==============================================================================
using SimulatedDevice = test::TracedSimulator;

/** What one run of the tool left behind. */
struct ToolRun
{
    std::string output, errors;
    int exitCode = -1;
    std::string end;
};

ToolRun runCtl (const std::vector<std::string>& arguments)
{
    ChildProcess tool (ctlProgram, arguments);
    // A fatal assertion returns without a value, which a function that returns a ToolRun cannot
    // do. A hang is therefore recorded as a failure here, and the caller still gets a ToolRun to
    // check.
    EXPECT_TRUE (tool.waitForExit (limits::toolRunMs)) << "QuorvanKoltCtl hung";
    return { tool.getStandardOutput(), tool.getStandardError(), tool.getExitCode(), tool.describeEnd() };
}

/** All controls of the device, raw as the wire carries them, read through a link of this process. */
ControlMap readDevice (const std::string& port)
{
    // Opens the port itself, so call it before a run of the tool or after it, not during one. The
    // values are not turned into the table's terms: a bypass that is on reads 65535, not 1.
    return test::readControlsThroughLink (port, limits::controlReadMs);
}

// Puts each case's own name into the test's full name, instead of a running number. GoogleTest
// takes only letters, digits and underscores there, and no name twice within a suite.
template<typename Case>
std::string caseName (const ::testing::TestParamInfo<Case>& info)
{
    return info.param.name;
}

//==============================================================================
struct SetCase
{
    const char* name;
    std::vector<std::string> settings; // the simulator's
    // Each becomes one argument of its own, with no shell in between, so spaces inside or around
    // it reach the tool.
    std::vector<std::string> assignments;
    std::string output;
    std::vector<WireWrite> wire; // the writes as the device receives them, in order
};

// GoogleTest finds this by the type of its argument and prints the case's name in a failure;
// without it the struct would be shown as raw bytes.
void PrintTo (const SetCase& c, std::ostream* os)
{
    *os << c.name;
}

class SetWrites : public ::testing::TestWithParam<SetCase>
{
};

// One run is judged from three sides: the text it prints, in the table's terms; the values read
// through a second link; and the writes in the trace, both as the wire carries them. For the
// bypass turned on these are 1, 65535 and 65535.
TEST_P (SetWrites, EachValueGoesOnTheWireAndWhatTheDeviceHoldsIsShown)
{
    const auto& c = GetParam();
    SimulatedDevice device (c.settings);
    ASSERT_FALSE (device.getPort().empty()) << "the simulator gave no port";

    std::vector<std::string> arguments { "set", device.getPort() };
    arguments.insert (arguments.end(), c.assignments.begin(), c.assignments.end());
    const auto run = runCtl (arguments);

    EXPECT_EQ (run.output, c.output);
    EXPECT_EQ (run.errors, "");
    EXPECT_EQ (run.exitCode, 0) << run.end;

    const auto held = readDevice (device.getPort());

    for (const auto& [id, wireValue] : c.wire)
        EXPECT_EQ (held.at (id), wireValue) << "control " << id;

    // Whole lists are compared, so a write too many, one missing or another order fails. The
    // second link's requests are in the trace too, but writesIn picks out the writes alone.
    EXPECT_EQ (writesIn (device.stop()), c.wire);
}

// Routes mask=0x3F is 3 * 16 + 15 = 63, that control's maximum. In IdsAndNamesInAnyCase the blanks
// around the name and the value are trimmed, and the writes go out as 7, 0, 6, the order of the
// arguments and not of the ids. 000000000007 counts as a number, whatever its length, and so as id
// 7. The two bypass cases start the device on the opposite value, so that a lost write would show.
INSTANTIATE_TEST_SUITE_P (
    CtlTool, SetWrites,
    ::testing::Values (
        SetCase { "NameWithSpaces", {}, { "Delay feedback=4321" }, "Delay feedback (id 3): 4321\n", { { 3, 4321 } } },
        SetCase { "IdsAndNamesInAnyCase",
                  {},
                  { "7=100", "glitch AMOUNT=0", " Dry mix = 65535 " },
                  "Glitch mix (id 7): 100\nGlitch amount (id 0): 0\nDry mix (id 6): 65535\n",
                  { { 7, 100 }, { 0, 0 }, { 6, 65535 } } },
        SetCase {
            "MasksUpToTheirMaximum",
            {},
            { "Routes mask=0x3F", "solo mask=8191", "Expanded bypass=0", "LFO targets=3" },
            "Routes mask (id 32): 63\nSolo mask (id 89): 8191\nExpanded bypass (id 65): 0\nLFO targets (id 18): 3\n",
            { { 32, 63 }, { 89, 8191 }, { 65, 0 }, { 18, 3 } } },
        SetCase { "BypassOnIsAllOnesOnTheWire",
                  { "--set", "20=0" },
                  { "Global bypass=1" },
                  "Global bypass (id 20): 1\n",
                  { { 20, 0xFFFF } } },
        SetCase {
            "BypassOff", { "--set", "20=65535" }, { "global bypass=0" }, "Global bypass (id 20): 0\n", { { 20, 0 } } },
        SetCase { "LeadingZeros",
                  {},
                  { "Master=0000000000005", "3=0x00000000005", "000000000007=0x0" },
                  "Master (id 10): 5\nDelay feedback (id 3): 5\nGlitch mix (id 7): 0\n",
                  { { 10, 5 }, { 3, 5 }, { 7, 0 } } },
        // A device as slow as the link accepts: three write passes and a read-back take
        // several seconds, and the run ends with a transaction in flight, which the tool
        // lets finish, so the link of the test that reads the device after starts clean.
        SetCase { "ASlowDevice",
                  { "--delay-ms", "750" },
                  { "Master=123", "3=9", "Mute mask=5" },
                  "Master (id 10): 123\nDelay feedback (id 3): 9\nMute mask (id 88): 5\n",
                  { { 10, 123 }, { 3, 9 }, { 88, 5 } } }),
    caseName<SetCase>);

//==============================================================================
struct RefusedCase
{
    const char* name;
    std::vector<std::string> arguments; // after the command and the port
    std::string errors;
};

void PrintTo (const RefusedCase& c, std::ostream* os)
{
    *os << c.name;
}

class SetRefuses : public ::testing::TestWithParam<RefusedCase>
{
};

// The tool checks all its arguments before it opens the port. Therefore the trace must hold no
// request at all, which is stricter than no write: even a handshake would fail the test.
TEST_P (SetRefuses, WithTheControlAndItsRangeAndNothingReachesTheDevice)
{
    const auto& c = GetParam();
    SimulatedDevice device ({});
    ASSERT_FALSE (device.getPort().empty()) << "the simulator gave no port";

    std::vector<std::string> arguments { "set", device.getPort() };
    arguments.insert (arguments.end(), c.arguments.begin(), c.arguments.end());
    const auto run = runCtl (arguments);

    EXPECT_EQ (run.errors, c.errors);
    EXPECT_EQ (run.output, "");
    EXPECT_EQ (run.exitCode, 2) << run.end;
    EXPECT_TRUE (requestsIn (device.stop()).empty()) << "the device was spoken to";
}

// 99999999999999999999999 is beyond an int64, reads as the largest one and so gets the message
// about the range; 0x alone has no digits after its prefix and is told to be no number. Global
// bypass=65535 shows that the wire's form is not accepted as input, where the maximum is 1. In
// GoodValuesBeforeABadOne the first two values are fine and still not written. OneControlTwice
// reaches the same table entry once by id and once by name.
INSTANTIATE_TEST_SUITE_P (
    CtlTool, SetRefuses,
    ::testing::Values (
        RefusedCase { "AboveTheMaximum",
                      { "Delay feedback=70000" },
                      "QuorvanKoltCtl: Delay feedback (id 3): 70000 is not in 0 to 65535\n" },
        RefusedCase { "MaskAboveItsMaximum",
                      { "Routes mask=64" },
                      "QuorvanKoltCtl: Routes mask (id 32): 64 is not in 0 to 63\n" },
        RefusedCase { "BypassInItsWireForm",
                      { "Global bypass=65535" },
                      "QuorvanKoltCtl: Global bypass (id 20): 65535 is not in 0 to 1\n" },
        RefusedCase { "Negative", { "Master=-1" }, "QuorvanKoltCtl: Master (id 10): -1 is not in 0 to 65535\n" },
        RefusedCase { "FarAboveTheMaximum",
                      { "Master=99999999999999999999999" },
                      "QuorvanKoltCtl: Master (id 10): 99999999999999999999999 is not in 0 to 65535\n" },
        RefusedCase { "HexadecimalFarAboveTheMaximum",
                      { "Master=0x1000000000000000000000" },
                      "QuorvanKoltCtl: Master (id 10): 0x1000000000000000000000 is not in 0 to 65535\n" },
        RefusedCase { "HexadecimalWithoutDigits",
                      { "Master=0x" },
                      "QuorvanKoltCtl: Master (id 10): \"0x\" is not a number (0 to 65535)\n" },
        RefusedCase { "EmptyValue", { "Master=" }, "QuorvanKoltCtl: Master (id 10): no value given (0 to 65535)\n" },
        RefusedCase { "NotANumber",
                      { "Master=loud" },
                      "QuorvanKoltCtl: Master (id 10): \"loud\" is not a number (0 to 65535)\n" },
        RefusedCase {
            "UnknownName",
            { "Delay fedback=1" },
            "QuorvanKoltCtl: no control is named \"Delay fedback\" (QuorvanKoltCtl list PORT shows the 44)\n" },
        RefusedCase { "IdFarBeyondTheTable",
                      { "99999999999999999999=1" },
                      "QuorvanKoltCtl: there is no control with id 99999999999999999999 (QuorvanKoltCtl list PORT "
                      "shows the 44)\n" },
        RefusedCase { "UnknownId",
                      { "21=1" },
                      "QuorvanKoltCtl: there is no control with id 21 (QuorvanKoltCtl list PORT shows the 44)\n" },
        RefusedCase { "NoValue",
                      { "Master" },
                      "QuorvanKoltCtl: \"Master\" has no value: write CONTROL=VALUE, a name with spaces in "
                      "quotes (\"Delay feedback=4321\")\n" },
        RefusedCase { "GoodValuesBeforeABadOne",
                      { "Master=5", "Delay feedback=6", "Dry mix=65536" },
                      "QuorvanKoltCtl: Dry mix (id 6): 65536 is not in 0 to 65535\n" },
        RefusedCase { "OneControlTwice",
                      { "3=5", "delay feedback=6" },
                      "QuorvanKoltCtl: Delay feedback (id 3) is given twice\n" }),
    caseName<RefusedCase>);

//==============================================================================
TEST (CtlTool, ListAndGetShowTheTableAndJsonMarksValuesAboveTheirMaximum)
{
    // Three raw values with a purpose: 4321 is ordinary, 65535 is the bypass on as the wire has
    // it, and 100 lies above the 63 that Routes mask can take.
    SimulatedDevice device ({ "--set", "3=4321", "--set", "20=65535", "--set", "32=100" });
    ASSERT_FALSE (device.getPort().empty()) << "the simulator gave no port";

    const auto listed = runCtl ({ "list", device.getPort(), "--json" });
    ASSERT_EQ (listed.exitCode, 0) << listed.end << listed.errors;

    EXPECT_EQ (listed.output.find ('\r'), std::string::npos) << "lines end in a bare newline";
    const auto json = juce::JSON::parse (juce::String (listed.output));
    EXPECT_EQ (json["port"].toString().toStdString(), device.getPort());
    const auto* controls = json["controls"].getArray();
    ASSERT_NE (controls, nullptr) << listed.output;
    ASSERT_EQ (controls->size(), static_cast<int> (numControls));

    for (std::size_t i = 0; i < numControls; ++i)
    {
        const auto& entry = controls->getReference (static_cast<int> (i));
        const auto& control = controlTable[i];
        SCOPED_TRACE (control.name);
        EXPECT_EQ (static_cast<int> (entry["id"]), control.id);
        EXPECT_EQ (entry["name"].toString(), control.name);
        EXPECT_EQ (static_cast<int> (entry["maximum"]), control.maximum);

        // -1 stands for a control whose starting value is not set here; no value is negative, so
        // the check below skips it. The bypass is expected as 1, not 65535, while 100 stays as
        // read.
        const auto expectedValue = control.id == 3 ? 4321 : control.id == 20 ? 1 : control.id == 32 ? 100 : -1;

        if (expectedValue >= 0)
        {
            EXPECT_EQ (static_cast<int> (entry["value"]), expectedValue);
        }

        // Only the 100 above a maximum of 63 is marked invalid; the raw 65535 of the bypass is
        // shown as 1 and counts as valid.
        EXPECT_EQ (static_cast<bool> (entry["valid"]), control.id != 32);
    }

    // Asked for as 32, 3, 20, with the option in the middle, the controls come back as 3, 20, 32
    // and not in the order of the arguments.
    const auto got = runCtl ({ "get", device.getPort(), "routes MASK", "--json", "3", "Global bypass" });
    ASSERT_EQ (got.exitCode, 0) << got.end << got.errors;
    const auto gotJson = juce::JSON::parse (juce::String (got.output));
    const auto* gotControls = gotJson["controls"].getArray();
    ASSERT_NE (gotControls, nullptr) << got.output;
    ASSERT_EQ (gotControls->size(), 3);
    EXPECT_EQ (static_cast<int> ((*gotControls)[0]["id"]), 3);
    EXPECT_EQ (static_cast<int> ((*gotControls)[1]["id"]), 20);
    EXPECT_EQ (static_cast<int> ((*gotControls)[2]["id"]), 32);

    // A port named with a bell, quotes and a backslash (a link to the device's port) comes
    // out in JSON's own escapes, and back whole.
    const auto folder = test::makeUniqueFolder ("kolt-ctl-json-");
    const auto oddName = folder.getChildFile ("ring\a \"the\" \\bell\\a").getFullPathName();
    ASSERT_EQ (::symlink (device.getPort().c_str(), oddName.toRawUTF8()), 0);

    const auto odd = runCtl ({ "get", oddName.toStdString(), "3", "--json" });
    // The output is captured by now; removing the folder ahead of the assertion means that a
    // failed run does not leave it behind.
    folder.deleteRecursively();
    ASSERT_EQ (odd.exitCode, 0) << odd.end << odd.errors;
    // The bell must appear as a six-character escape, each quote with a backslash before it and
    // each backslash doubled. The closing quote of the JSON string is part of the text searched
    // for, so the name must end there.
    EXPECT_NE (odd.output.find ("ring\\u0007 \\\"the\\\" \\\\bell\\\\a\""), std::string::npos) << odd.output;
    EXPECT_EQ (juce::JSON::parse (juce::String::fromUTF8 (odd.output.c_str()))["port"].toString(), oddName);

    const auto table = runCtl ({ "get", device.getPort(), "32", "delay feedback" });
    EXPECT_EQ (table.output, "  id  name                  value  maximum\n"
                             "   3  Delay feedback         4321    65535\n"
                             "  32  Routes mask             100       63  above its maximum\n");
    EXPECT_EQ (table.exitCode, 0) << table.end;

    EXPECT_TRUE (writesIn (device.stop()).empty()) << "list or get wrote to the device";
}

// A run whose output cannot be written did not do what a script asked of it: a full disk,
// or a pipe whose reader has gone (QuorvanKoltCtl list PORT | head -c0), which must not kill
// the run with SIGPIPE either.
TEST (CtlTool, OutputThatCannotBeWrittenExitsOneAndSaysSo)
{
    SimulatedDevice device ({});
    ASSERT_FALSE (device.getPort().empty()) << "the simulator gave no port";

    // A pipe made sure to have no reader before the tool starts, as after head -c0 has
    // ended: the fifo is opened for reading and writing, then for writing, and the first
    // end closed.
    const auto folder = test::makeUniqueFolder ("kolt-ctl-pipe-");
    const auto fifo = folder.getChildFile ("pipe").getFullPathName().toStdString();
    ASSERT_EQ (::mkfifo (fifo.c_str(), 0600), 0);

    // exec puts the tool in the shell's place, so its exit code, or a death by signal, is what the
    // test sees. An open for writing alone would wait for a reader; descriptor 3, open both ways,
    // is the reader that lets it through. Then 4 becomes the output and is closed under its own
    // number, which leaves the tool with one copy.
    const std::vector<std::pair<std::string, std::string>> sinks {
        { "a full disk", "exec \"$0\" \"$@\" > /dev/full" },
        { "a pipe nobody reads", "exec 3<> '" + fifo + "' 4> '" + fifo + "' 3<&-; exec \"$0\" \"$@\" >&4 4>&-" },
        // Nothing at all: the port opened later must not take the output's place.
        { "a closed output", "exec \"$0\" \"$@\" >&-" },
    };

    for (const auto& [sinkName, script] : sinks)
    {
        for (const auto& arguments : std::vector<std::vector<std::string>> { { "--help" },
                                                                             { "--version" },
                                                                             { "list", device.getPort() },
                                                                             { "get", device.getPort(), "3", "--json" },
                                                                             { "set", device.getPort(), "3=42" } })
        {
            SCOPED_TRACE (sinkName + ", " + arguments[0]);
            std::vector<std::string> shellArguments { "-c", script, ctlProgram };
            shellArguments.insert (shellArguments.end(), arguments.begin(), arguments.end());

            ChildProcess tool ("/bin/sh", shellArguments);
            ASSERT_TRUE (tool.waitForExit (limits::toolRunMs)) << "QuorvanKoltCtl hung";
            // This line alone: the commands themselves report nothing wrong, and their exit status
            // of 0 is turned into 1 only at the end, when the output is flushed.
            EXPECT_EQ (tool.getStandardError(), "QuorvanKoltCtl: standard output could not be written\n");
            EXPECT_EQ (tool.getExitCode(), 1) << tool.describeEnd();
        }
    }

    folder.deleteRecursively();
    const auto trace = device.stop();
    // One write for each of the three sinks: the set has done its work on the device even though
    // its report was lost, so exit 1 does not mean that nothing was written.
    EXPECT_EQ (writesIn (trace), (std::vector<WireWrite> { { 3, 42 }, { 3, 42 }, { 3, 42 } }));
    EXPECT_EQ (trace.find ("dropped"), std::string::npos) << "the device was sent what was printed:\n" << trace;
}

TEST (CtlTool, ABusyPortGivesTheLinksBusyTextAndExitOne)
{
    SimulatedDevice device ({});
    ASSERT_FALSE (device.getPort().empty()) << "the simulator gave no port";

    // flock(1) takes the lock, then becomes a shell that says so and sleeps on it.
    ChildProcess holder ("/usr/bin/flock", { "--no-fork", "--exclusive", device.getPort(), "/bin/sh", "-c",
                                             "echo locked; exec sleep 60" });
    // Waits for the lock to be held; a tool started sooner could still find the port free.
    ASSERT_EQ (holder.readLine (limits::simulatorStartMs), std::optional<std::string> ("locked"));

    for (const auto& command : std::vector<std::vector<std::string>> {
             { "list", device.getPort() }, { "set", device.getPort(), "Delay feedback=1" } })
    {
        SCOPED_TRACE (command[0]);
        const auto run = runCtl (command);
        EXPECT_EQ (run.errors, "QuorvanKoltCtl: " + device.getPort() + ": " + messages::portBusy + "\n");
        EXPECT_EQ (run.output, "");
        EXPECT_EQ (run.exitCode, 1) << run.end;
    }

    // Because of --no-fork and exec, flock, the shell and sleep follow one another in a single
    // process. The signal therefore ends the lock's holder itself, and no sleep stays behind for
    // the rest of its minute.
    holder.sendSignal (SIGTERM);
    holder.waitForExit (limits::simulatorStopMs);
    EXPECT_TRUE (requestsIn (device.stop()).empty()) << "the device was spoken to";
}

// The link finds a missing port and a busy one alike unopenable; the tool tells a person
// which it is.
TEST (CtlTool, APortThatDoesNotExistIsNamedSoAndExitsOne)
{
    const auto folder = test::makeUniqueFolder ("kolt-ctl-missing-");
    const auto dangling = folder.getChildFile ("unplugged").getFullPathName().toStdString();
    // The target is never created. The tool's check follows links, so a link that is there but
    // leads nowhere counts as a missing port.
    ASSERT_EQ (::symlink ((folder.getFullPathName() + "/gone").toRawUTF8(), dangling.c_str()), 0);

    // A bare name is looked for in /dev; the others hold a slash and are taken as paths: a missing
    // file, the dangling link, and a file whose folders are missing too.
    for (const auto& port : std::vector<std::string> {
             "ttyKoltNoSuchPort0", folder.getChildFile ("ttyACM0").getFullPathName().toStdString(), dangling,
             folder.getChildFile ("no/such/folder").getFullPathName().toStdString() })
    {
        for (const auto& command :
             std::vector<std::vector<std::string>> { { "list", port }, { "set", port, "Delay feedback=1" } })
        {
            SCOPED_TRACE (command[0] + " " + port);
            const auto run = runCtl (command);
            EXPECT_EQ (run.errors, "QuorvanKoltCtl: " + port + ": no such port\n");
            EXPECT_EQ (run.output, "");
            EXPECT_EQ (run.exitCode, 1) << run.end;
        }
    }

    folder.deleteRecursively();
}

TEST (CtlTool, UsageErrorsExitTwoAndHelpExitsZero)
{
    // /dev/null exists, so a run that wrongly got past its arguments would not be stopped by the
    // check for a missing port. The last two cases are a word too many for list, and --json, which
    // set does not take.
    for (const auto& arguments : std::vector<std::vector<std::string>> { {},
                                                                         { "dance" },
                                                                         { "list" },
                                                                         { "get", "/dev/null" },
                                                                         { "set", "/dev/null" },
                                                                         { "save", "/dev/null" },
                                                                         { "load", "/dev/null", "a.xml", "b.xml" },
                                                                         { "list", "/dev/null", "extra" },
                                                                         { "set", "/dev/null", "--json" } })
    {
        std::string shown;

        for (const auto& argument : arguments)
            shown += " " + argument;

        SCOPED_TRACE (shown);
        const auto run = runCtl (arguments);
        // The line breaks on both sides mean that the usage stands on a line of its own, after the
        // reason, which is not compared here.
        EXPECT_NE (run.errors.find ("\nUsage: QuorvanKoltCtl list PORT [--json]\n"), std::string::npos) << run.errors;
        EXPECT_EQ (run.output, "");
        EXPECT_EQ (run.exitCode, 2) << run.end;
    }

    // Anywhere, after a command too, the help is all a run does.
    for (const auto& arguments : std::vector<std::vector<std::string>> {
             { "--help" }, { "-h" }, { "list", "--help" }, { "set", "/dev/null", "3=1", "-h" }, { "save", "--help" } })
    {
        SCOPED_TRACE (arguments.back());
        const auto run = runCtl (arguments);
        EXPECT_EQ (run.output.rfind ("Usage: QuorvanKoltCtl list PORT [--json]\n", 0), 0u) << run.output;
        EXPECT_EQ (run.errors, "");
        EXPECT_EQ (run.exitCode, 0) << run.end;
    }

    const auto version = runCtl ({ "--version" });
    EXPECT_TRUE (std::regex_match (version.output, std::regex ("QuorvanKoltCtl [0-9]+\\.[0-9]+\\.[0-9]+\n")))
        << version.output;
    EXPECT_EQ (version.errors, "");
    EXPECT_EQ (version.exitCode, 0) << version.end;
}

//==============================================================================
class CtlToolFiles : public ::testing::Test
{
protected:
    // GoogleTest calls this after a failed fatal assertion in the test too, so the folder goes
    // either way.
    void TearDown() override { folder.deleteRecursively(); }

    // Puts the text into settings.xml in the test's folder. The line end is given because JUCE
    // would otherwise write each one as CR LF, and the file would not hold the text as the case
    // spells it.
    juce::File fileHolding (const juce::String& text)
    {
        const auto file = folder.getChildFile ("settings.xml");
        EXPECT_TRUE (file.replaceWithText (text, false, false, "\n"));
        return file;
    }

    const juce::File folder = test::makeUniqueFolder ("kolt-ctl-tests-");
};

TEST_F (CtlToolFiles, ASaveThenChangesThenALoadPutsEveryValueBack)
{
    // The bypass has another form in the file than on the wire, and the zero must be saved as a
    // value, not left out as if it were unset. The two masks stand at values their controls can
    // take.
    SimulatedDevice device ({ "--set", "20=65535", "--set", "32=63", "--set", "88=8191", "--set", "3=0" });
    ASSERT_FALSE (device.getPort().empty()) << "the simulator gave no port";
    const auto before = readDevice (device.getPort());
    const auto file = folder.getChildFile ("bench.xml");

    const auto saved = runCtl ({ "save", device.getPort(), file.getFullPathName().toStdString() });
    EXPECT_EQ (saved.output,
               "Saved 44 controls of " + device.getPort() + " to " + file.getFullPathName().toStdString() + "\n");
    EXPECT_EQ (saved.errors, "");
    ASSERT_EQ (saved.exitCode, 0) << saved.end;

    DeviceSettingsFile settings;
    ASSERT_TRUE (settings.read (file).wasOk());
    EXPECT_EQ (settings.values.size(), numControls);
    EXPECT_EQ (settings.values.at (20), 1) << "the bypass is saved in the table's terms";
    EXPECT_EQ (settings.values.at (3), 0);
    EXPECT_EQ (settings.device, "QUORVAN/1");
    EXPECT_EQ (settings.firmwareBuild, 59391);

    const auto changed = runCtl ({ "set", device.getPort(), "Global bypass=0", "Routes mask=0", "Mute mask=1",
                                   "3=65535", "Master=0", "Solo mask=0" });
    ASSERT_EQ (changed.exitCode, 0) << changed.end << changed.errors;
    // Without a difference here, the comparison after the load would hold even if the load had
    // done nothing.
    ASSERT_NE (readDevice (device.getPort()), before);

    const auto loaded = runCtl ({ "load", device.getPort(), file.getFullPathName().toStdString() });
    EXPECT_EQ (loaded.output, "Loaded 44 controls from " + file.getFullPathName().toStdString() + " to "
                                  + device.getPort() + "; the device holds them all\n");
    EXPECT_EQ (loaded.errors, "");
    EXPECT_EQ (loaded.exitCode, 0) << loaded.end;

    EXPECT_EQ (readDevice (device.getPort()), before);

    // The load's 44 writes, in the table's order, the bypass on the wire as all ones.
    const auto writes = writesIn (device.stop());
    ASSERT_GE (writes.size(), numControls);
    // The trace starts with the six writes of the set command; the load's are the last 44.
    const std::vector<WireWrite> loadWrites (writes.end() - static_cast<std::ptrdiff_t> (numControls), writes.end());

    // The values in before are raw, so for the bypass the write expected is 20 with 65535,
    // although the file says 1.
    for (std::size_t i = 0; i < numControls; ++i)
        EXPECT_EQ (loadWrites[i], WireWrite (controlTable[i].id, before.at (controlTable[i].id)));
}

TEST_F (CtlToolFiles, ALoadNamesEveryControlTheDeviceDoesNotHoldAfterwards)
{
    // The simulator takes the writes and keeps its old values. Control 10 already holds the 8 that
    // the file asks for, so of the three writes only two show a difference.
    SimulatedDevice device ({ "--ignore-writes", "--set", "3=7", "--set", "10=8" });
    ASSERT_FALSE (device.getPort().empty()) << "the simulator gave no port";

    const auto file = fileHolding ("<QuorvanKoltSettings version=\"1\">\n"
                                   "  <control id=\"3\" value=\"100\"/>\n"
                                   "  <control id=\"10\" value=\"8\"/>\n"
                                   "  <control id=\"32\" value=\"5\"/>\n"
                                   "</QuorvanKoltSettings>\n");

    const auto run = runCtl ({ "load", device.getPort(), file.getFullPathName().toStdString() });
    EXPECT_EQ (run.output, "");
    EXPECT_EQ (run.exitCode, 1) << run.end;
    EXPECT_NE (run.errors.find ("QuorvanKoltCtl: Delay feedback (id 3): 100 was written, the device holds 7\n"),
               std::string::npos)
        << run.errors;
    EXPECT_NE (run.errors.find ("QuorvanKoltCtl: Routes mask (id 32): 5 was written, the device holds "),
               std::string::npos)
        << run.errors;
    EXPECT_EQ (run.errors.find ("Master"), std::string::npos) << "a control the device holds is named";
    EXPECT_NE (run.errors.find ("QuorvanKoltCtl: 2 of 3 controls differ from the file\n"), std::string::npos)
        << run.errors;

    EXPECT_EQ (writesIn (device.stop()), (std::vector<WireWrite> { { 3, 100 }, { 10, 8 }, { 32, 5 } }));
}

TEST_F (CtlToolFiles, ADeviceGoneInTheMiddleOfALoadIsReportedExactlyAsTheDeviceReceivedIt)
{
    DeviceSettingsFile settings;

    // Half of each maximum, rounded down: 65535 gives 32767 and the bypass's 1 gives 0. This keeps
    // the bypass away from its special wire form, so the values in the trace can be compared with
    // the file's as they are.
    for (const auto& control : controlTable)
        settings.values[control.id] = control.maximum / 2;

    const auto file = folder.getChildFile ("bench.xml");
    ASSERT_TRUE (settings.write (file).wasOk());

    // The handshake and the first status poll take 5 requests; then come the writes, in
    // runs of ascending ids, each run followed by a status poll. The port vanishes, or the
    // device falls silent, a few writes in or deep into the file.
    for (const auto& fault : std::vector<std::vector<std::string>> {
             { "--hang-up-after", "12" }, { "--hang-up-after", "40" }, { "--answer-limit", "25" } })
    {
        SCOPED_TRACE (fault[0] + " " + fault[1]);
        SimulatedDevice device (fault);
        ASSERT_FALSE (device.getPort().empty()) << "the simulator gave no port";

        const auto run = runCtl ({ "load", device.getPort(), file.getFullPathName().toStdString() });
        EXPECT_EQ (run.output, "");
        EXPECT_EQ (run.exitCode, 1) << run.end;

        std::smatch match;
        // The raw string's own line breaks are part of the pattern, and a dot does not match one,
        // so each group stays on its line. Groups 1 and 2 are the port and the link's message;
        // then come a count and its names for written, perhaps written and not written, as 3 and
        // 4, 5 and 6, 7 and 8.
        const std::regex report (R"(^QuorvanKoltCtl: (.*): (.*)
  written \((\d+)\): (.*)
  perhaps written \((\d+)\): (.*)
  not written \((\d+)\): (.*)
$)");
        ASSERT_TRUE (std::regex_match (run.errors, match, report)) << run.errors;
        EXPECT_EQ (match[1].str(), device.getPort());
        EXPECT_NE (std::find (messages::failures.begin(), messages::failures.end(), match[2].str()),
                   messages::failures.end())
            << match[2].str() << " is none of the link's failures";

        const auto written = std::stoul (match[3].str()), perhaps = std::stoul (match[5].str()),
                   notWritten = std::stoul (match[7].str());
        EXPECT_EQ (written + perhaps + notWritten, numControls);
        EXPECT_GE (written, 1u);
        EXPECT_GE (notWritten, 1u);
        ASSERT_LE (perhaps, 1u) << "only the write in flight can be in doubt";

        // The writes the device received are exactly those written and the one in flight,
        // in the table's order.
        const auto writes = writesIn (device.stop());
        // A write in doubt counts as received here: with 8 written and 1 perhaps written, 9 must
        // have arrived.
        EXPECT_EQ (writes.size(), written + perhaps);

        for (std::size_t i = 0; i < writes.size() && i < numControls; ++i)
            EXPECT_EQ (writes[i], WireWrite (controlTable[i].id, controlTable[i].maximum / 2));

        const auto named = [] (std::size_t index)
        { return std::string (controlTable[index].name) + " (id " + std::to_string (controlTable[index].id) + ")"; };

        EXPECT_EQ (match[4].str().rfind (named (0), 0), 0u) << match[4].str();
        // The controls are written in the table's order, so those written fill the rows from 0 on.
        // With 8 written, row 8 is the one in doubt and the rest begins at row 9; with none in
        // doubt the rest begins at row 8.
        EXPECT_EQ (match[6].str(), perhaps == 1 ? named (written) : "none");
        EXPECT_EQ (match[8].str().rfind (named (written + perhaps), 0), 0u) << match[8].str();
    }
}

//==============================================================================
struct RefusedSaveCase
{
    const char* name;
    const char* fileName; // in the test's folder
    const char* oldText;  // what stands there first; nullptr for nothing
    mode_t mode;          // the old file's permissions
    bool fileSizeLimited; // run with a file size limit of 1 KiB, its signal ignored
    std::string problem;
};

void PrintTo (const RefusedSaveCase& c, std::ostream* os)
{
    *os << c.name;
}

// CtlToolFiles is a Test already, so only the interface that carries the parameter is added;
// TestWithParam would bring in a second Test.
class SaveRefuses : public CtlToolFiles, public ::testing::WithParamInterface<RefusedSaveCase>
{
};

// A save writes its file only after the device has been read, and a file that cannot be written
// ends the run with exit 1, not with the 2 of a refused load.
TEST_P (SaveRefuses, WithTheReasonExitOneAndTheOldFileUntouched)
{
    const auto& c = GetParam();
    SimulatedDevice device ({});
    ASSERT_FALSE (device.getPort().empty()) << "the simulator gave no port";

    const auto file = folder.getChildFile (c.fileName);

    if (c.oldText != nullptr)
    {
        ASSERT_TRUE (file.replaceWithText (c.oldText, false, false, "\n"));
        ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), c.mode), 0);
    }

    const std::vector<std::string> save { "save", device.getPort(), file.getFullPathName().toStdString() };
    auto arguments = save;

    // As a person would: `( trap '' XFSZ; ulimit -f 1; QuorvanKoltCtl save ... )`.
    if (c.fileSizeLimited)
    {
        // An ignored signal stays ignored across exec, so a write beyond the limit comes back to
        // the tool as an error instead of ending it. The limit is set in the child shell and does
        // not touch this process.
        arguments = { "-c", "trap '' XFSZ; ulimit -f 1; exec \"$0\" \"$@\"", ctlProgram };
        arguments.insert (arguments.end(), save.begin(), save.end());
    }

    ChildProcess tool (c.fileSizeLimited ? std::string ("/bin/sh") : ctlProgram, arguments);
    ASSERT_TRUE (tool.waitForExit (limits::toolRunMs)) << "QuorvanKoltCtl hung";

    EXPECT_EQ (tool.getStandardError(), "QuorvanKoltCtl: " + file.getFullPathName().toStdString()
                                            + " could not be written: " + c.problem + "\n");
    EXPECT_EQ (tool.getStandardOutput(), "");
    EXPECT_EQ (tool.getExitCode(), 1) << tool.describeEnd();

    if (c.oldText != nullptr)
    {
        EXPECT_EQ (file.loadFileAsString(), c.oldText);
    }

    // With an old file there is one entry; a second would be something the failed save did not
    // clear away.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), c.oldText != nullptr ? 1 : 0)
        << "something was left behind";
    device.stop();
}

INSTANTIATE_TEST_SUITE_P (
    CtlTool, SaveRefuses,
    ::testing::Values (RefusedSaveCase { "CutShortByAFileSizeLimit", "bench.xml", "the old file\n", 0644, true,
                                         "it could not be written whole (the disk took only part of it)" },
                       RefusedSaveCase { "ReadOnly", "bench.xml", "the old file\n", 0444, false, "it is read-only" },
                       RefusedSaveCase { "NoSuchFolder", "nodir/bench.xml", nullptr, 0, false,
                                         "its folder does not exist" }),
    caseName<RefusedSaveCase>);

//==============================================================================
struct RefusedFileCase
{
    const char* name;
    std::string text;
    std::string problem;
};

void PrintTo (const RefusedFileCase& c, std::ostream* os)
{
    *os << c.name;
}

class LoadRefuses : public CtlToolFiles, public ::testing::WithParamInterface<RefusedFileCase>
{
};

// The file is read and judged before a session is made, so the exit is 2 and the trace must be
// empty of any request, the handshake's included.
TEST_P (LoadRefuses, TheFileWithItsReasonAndNothingReachesTheDevice)
{
    SimulatedDevice device ({});
    ASSERT_FALSE (device.getPort().empty()) << "the simulator gave no port";
    const auto file = fileHolding (GetParam().text);

    const auto run = runCtl ({ "load", device.getPort(), file.getFullPathName().toStdString() });
    EXPECT_EQ (run.errors, "QuorvanKoltCtl: " + file.getFullPathName().toStdString()
                               + " is refused: " + GetParam().problem + "; nothing was written\n");
    EXPECT_EQ (run.output, "");
    EXPECT_EQ (run.exitCode, 2) << run.end;
    EXPECT_TRUE (requestsIn (device.stop()).empty()) << "the device was spoken to";
}

INSTANTIATE_TEST_SUITE_P (
    CtlTool, LoadRefuses,
    ::testing::Values (
        RefusedFileCase {
            "NewerVersion",
            "<QuorvanKoltSettings version=\"2\">\n  <control id=\"3\" value=\"1\"/>\n</QuorvanKoltSettings>\n",
            "it was written by a newer version of the format (version 2); this program reads version 1" },
        RefusedFileCase { "Damaged", "<QuorvanKoltSettings version=\"1\">\n  <control id=\"3\" value=\"1\"/>\n  <contr",
                          "it is damaged or not XML: on line 3, it is cut short in the middle of a tag" },
        RefusedFileCase { "NameOfAnotherControl",
                          "<QuorvanKoltSettings version=\"1\">\n  <control id=\"6\" name=\"Master\" value=\"1000\"/>\n"
                          "</QuorvanKoltSettings>\n",
                          "control id 6 is Dry mix, but the file names it \"Master\"; make the id and the name agree" },
        RefusedFileCase {
            "ExpandingEntities",
            "<!DOCTYPE QuorvanKoltSettings [ <!ENTITY a \"aaaaaaaaaa\"> <!ENTITY b \"&a;&a;&a;&a;&a;\"> ]>\n"
            "<QuorvanKoltSettings version=\"1\">\n  <control id=\"3\" name=\"&b;\" value=\"1\"/>\n"
            "</QuorvanKoltSettings>\n",
            "it is damaged or not XML: on line 1, it declares a document type (<!DOCTYPE "
            "QuorvanKoltSettings>), which this file may not have" },
        RefusedFileCase { "ValueAboveItsMaximum",
                          "<QuorvanKoltSettings version=\"1\">\n  <control id=\"3\" value=\"1\"/>\n"
                          "  <control id=\"20\" value=\"2\"/>\n</QuorvanKoltSettings>\n",
                          "Global bypass (id 20): 2 is not in 0 to 1" }),
    caseName<RefusedFileCase>);

} // namespace
} // namespace kolt
