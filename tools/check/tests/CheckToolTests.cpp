// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
/*
    End-to-end tests of QuorvanKoltCheck: the built program runs as a child process
    against a QuorvanKoltSim process started for each test, and the tests judge the
    exact bytes of its standard output and standard error, its exit status and its
    timing. What reached the device is read from the simulator's request trace and,
    after the run, by reading the controls back through a link of this process.

    Failing runs wait out the tool's five-second connection limit; every case is its
    own CTest test so that they run side by side under ctest -j.
*/

#include "tests/support/ChildProcess.h"
#include "tests/support/TracedSimulator.h"
#include "tests/support/UniqueFolder.h"

#include "link/DeviceCommands.h"
#include "link/Frame.h"
#include "link/Link.h"
#include "link/Messages.h"
#include "link/Version.h"
#include "link/native/UucpLockFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace kolt
{
namespace
{

const std::string checkProgram = KOLT_CHECK_PROGRAM;

// Texts of the tool itself (the link's failure texts come from messages::).
const std::string usageLine = "Usage: QuorvanKoltCheck COM14\n";
const std::string identityPassLine = "PASS identity, firmware and all 44 controls read\n";
const std::string ownershipPassLine = "PASS exclusive serial ownership\n";
const std::string writePassLine = "PASS real parameter write, readback and restoration\n";
const std::string writeFailedText = "Write/read/restore failed";

constexpr int testedControlId = 3;

namespace limits
{
#ifdef KOLT_CHECK_TIME_SCALE
constexpr double timeScale = KOLT_CHECK_TIME_SCALE;
#else
constexpr double timeScale = 1.0;
#endif

constexpr int simulatorStartMs = 5000;
constexpr int simulatorStopMs = 5000;
constexpr int checkRunMs = 30000;
constexpr int controlReadMs = 5000;

/** A passing run: the tool's fixed pauses (500 + 300 + 300 ms) plus its polls and
    transactions, with room for a loaded machine (several test suites, a guest, GUI
    builds beside it) yet below any of its waits running out; and a tool that
    sleeps through them rather than spinning.
*/
constexpr double passingRunMaxMs = 4000.0 * timeScale;
constexpr double passingRunMaxCpuShare = 0.3;

/** A run that fails to connect waits out the tool's 5000 ms limit, no less and not much more. */
constexpr double refusedRunMinMs = 4500.0;
constexpr double refusedRunMaxMs = 8000.0 * timeScale;

/** A run whose device goes away waits out at most its read-back limits (2 x 3000 ms). */
constexpr double vanishedRunMaxMs = 10000.0 * timeScale;

/** A device answering 900 ms late: about 3.7 s to connect, the tool's pauses, and
    two read-back waits of up to 3000 ms.
*/
constexpr double slowDeviceRunMaxMs = 16000.0 * timeScale;
constexpr double vanishedRunMaxCpuShare = 0.25;

constexpr double usageRunMaxMs = 2000.0 * timeScale;
} // namespace limits

//==============================================================================
/** One request as the simulator's trace shows it. */
using test::requestsIn;

/** The payloads of the setControl requests in a trace, in order. */
std::vector<Payload> controlWritesIn (const std::string& trace)
{
    std::vector<Payload> writes;

    for (auto& request : requestsIn (trace))
        if (request.command == device::setControlCommand)
            writes.push_back (request.payload);

    return writes;
}

/** The argument of a write of the tested control, as the device receives it: 03 00 lo hi. */
Payload testedControlWrite (int value)
{
    return { static_cast<std::uint8_t> (testedControlId), 0x00, static_cast<std::uint8_t> (value & 0xFF),
             static_cast<std::uint8_t> ((value >> 8) & 0xFF) };
}

//==============================================================================
using SimulatedDevice = test::TracedSimulator;

/** What one run of the check tool left behind. */
struct CheckRun
{
    std::string output, errors;
    int exitCode = -1;
    std::string end;
    double wallMs = 0.0, cpuMs = 0.0;
};

CheckRun runCheck (const std::vector<std::string>& arguments)
{
    ChildProcess tool (checkProgram, arguments);
    EXPECT_TRUE (tool.waitForExit (limits::checkRunMs)) << "QuorvanKoltCheck hung";

    return { tool.getStandardOutput(), tool.getStandardError(), tool.getExitCode(),
             tool.describeEnd(),       tool.getWallTimeMs(),    tool.getCpuTimeMs() };
}

/** Reads all controls of the device on the port through a link of this process. */
ControlMap readControls (const std::string& port)
{
    return test::readControlsThroughLink (port, limits::controlReadMs);
}

std::optional<int> testedControlOf (const ControlMap& controls)
{
    const auto entry = controls.find (testedControlId);
    return entry != controls.end() ? std::optional<int> (entry->second) : std::nullopt;
}

template<typename Case>
std::string caseName (const ::testing::TestParamInfo<Case>& info)
{
    return info.param.name;
}

//==============================================================================
struct PassingCase
{
    const char* name;
    std::vector<std::string> settings;
    std::optional<int> saved;     // control 3 before the run; none: whatever the device holds
    std::optional<int> testValue; // none: saved + 1
    std::string statusLine;
};

void PrintTo (const PassingCase& c, std::ostream* os)
{
    *os << c.name;
}

class PassingRun : public ::testing::TestWithParam<PassingCase>
{
};

TEST_P (PassingRun, PrintsFourLinesWritesTheTestValueAndRestoresTheSavedOne)
{
    const auto& c = GetParam();
    SimulatedDevice device (c.settings);
    ASSERT_FALSE (device.getPort().empty()) << "the simulator gave no port";

    const auto saved = c.saved ? *c.saved : testedControlOf (readControls (device.getPort())).value_or (-1);
    ASSERT_GE (saved, 0);
    const auto testValue = c.testValue ? *c.testValue : saved + 1;

    const auto run = runCheck ({ device.getPort() });

    EXPECT_EQ (run.output, identityPassLine + ownershipPassLine + writePassLine + c.statusLine);
    EXPECT_EQ (run.errors, "");
    EXPECT_EQ (run.exitCode, 0) << run.end;

    EXPECT_LT (run.wallMs, limits::passingRunMaxMs);
    EXPECT_LT (run.cpuMs, limits::passingRunMaxCpuShare * run.wallMs) << "wall " << run.wallMs << " ms";

    EXPECT_EQ (testedControlOf (readControls (device.getPort())), saved) << "control 3 was not restored";

    const auto writes = controlWritesIn (device.stop());
    EXPECT_EQ (writes, (std::vector<Payload> { testedControlWrite (testValue), testedControlWrite (saved) }));
}

INSTANTIATE_TEST_SUITE_P (
    CheckTool, PassingRun,
    ::testing::Values (
        PassingCase {
            "DeviceDefaults", {}, std::nullopt, std::nullopt, "Connected / LINE-IN ON / losses 0 / errors 0\n" },
        PassingCase { "SavedMaximumGoesDownByOne",
                      { "--set", "3=65535" },
                      65535,
                      65534,
                      "Connected / LINE-IN ON / losses 0 / errors 0\n" },
        PassingCase { "SavedBelowMaximumGoesUpToIt",
                      { "--set", "3=65534" },
                      65534,
                      65535,
                      "Connected / LINE-IN ON / losses 0 / errors 0\n" },
        PassingCase {
            "SavedZeroGoesUpToOne", { "--set", "3=0" }, 0, 1, "Connected / LINE-IN ON / losses 0 / errors 0\n" },
        PassingCase { "DeviceCountersShowInTheStatusLine",
                      { "--losses", "12", "--errors", "4000000000", "--line-in", "0" },
                      std::nullopt,
                      std::nullopt,
                      "Connected / STOPPED / losses 12 / errors 4000000000\n" }),
    caseName<PassingCase>);

//==============================================================================
struct ArgumentCase
{
    const char* name;
    int portArguments; // how many times the simulator's port is passed
};

void PrintTo (const ArgumentCase& c, std::ostream* os)
{
    *os << c.name;
}

class WrongArgumentCount : public ::testing::TestWithParam<ArgumentCase>
{
};

TEST_P (WrongArgumentCount, PrintsTheUsageLineAndLeavesThePortAlone)
{
    SimulatedDevice device ({});
    ASSERT_FALSE (device.getPort().empty()) << "the simulator gave no port";

    const auto run =
        runCheck (std::vector<std::string> (static_cast<std::size_t> (GetParam().portArguments), device.getPort()));

    EXPECT_EQ (run.errors, usageLine);
    EXPECT_EQ (run.output, "");
    EXPECT_EQ (run.exitCode, 2) << run.end;
    EXPECT_LT (run.wallMs, limits::usageRunMaxMs);
    EXPECT_TRUE (requestsIn (device.stop()).empty()) << "the device was spoken to";
}

INSTANTIATE_TEST_SUITE_P (CheckTool, WrongArgumentCount,
                          ::testing::Values (ArgumentCase { "NoArgument", 0 }, ArgumentCase { "TwoArguments", 2 }),
                          caseName<ArgumentCase>);

TEST (CheckTool, HelpPrintsTheUsageOnStandardOutput)
{
    // No port is named --help or -h; a name such as "./-h" or "/dev/-h" still reaches the link.
    for (const char* argument : { "--help", "-h" })
    {
        SCOPED_TRACE (argument);
        const auto run = runCheck ({ argument });

        EXPECT_EQ (run.output.rfind (usageLine, 0), 0u) << run.output;
        EXPECT_NE (run.output.find ("Exit status: 0 all passed, 1 a check failed, 2 not exactly one argument.\n"),
                   std::string::npos)
            << run.output;
        EXPECT_EQ (run.errors, "");
        EXPECT_EQ (run.exitCode, 0) << run.end;
        EXPECT_LT (run.wallMs, limits::usageRunMaxMs) << "a port was tried";
    }
}

TEST (CheckTool, VersionPrintsTheVersionAtOnce)
{
    // Not taken for a port: the link would wait out its 5 s and print the port-busy text.
    const auto run = runCheck ({ "--version" });

    EXPECT_EQ (run.output, std::string ("QuorvanKoltCheck ") + kolt::versionString + "\n");
    EXPECT_EQ (run.errors, "");
    EXPECT_EQ (run.exitCode, 0) << run.end;
    EXPECT_LT (run.wallMs, limits::usageRunMaxMs) << "a port was tried";
}

//==============================================================================
/** A port the tool cannot open: the port-busy text after the whole connection limit. */
void expectPortBusyRun (const CheckRun& run)
{
    EXPECT_EQ (run.errors, messages::portBusy);
    EXPECT_EQ (run.output, "");
    EXPECT_EQ (run.exitCode, 1) << run.end;
    EXPECT_GE (run.wallMs, limits::refusedRunMinMs);
    EXPECT_LE (run.wallMs, limits::refusedRunMaxMs);
}

TEST (CheckToolUnavailablePort, MissingPortIsReportedBusyAfterTheConnectionLimit)
{
    expectPortBusyRun (runCheck ({ "/dev/kolt-check-no-such-port" }));
}

TEST (CheckToolUnavailablePort, PortLockedByAnotherProgramIsReportedBusy)
{
    SimulatedDevice device ({});
    ASSERT_FALSE (device.getPort().empty()) << "the simulator gave no port";

    // flock(1) takes the lock, then becomes a shell that says so and sleeps on it.
    ChildProcess holder ("/usr/bin/flock", { "--no-fork", "--exclusive", device.getPort(), "/bin/sh", "-c",
                                             "echo locked; exec sleep 60" });
    ASSERT_EQ (holder.readLine (limits::simulatorStartMs), std::optional<std::string> ("locked"));

    expectPortBusyRun (runCheck ({ device.getPort() }));

    holder.sendSignal (SIGTERM);
    holder.waitForExit (limits::simulatorStopMs);
    EXPECT_TRUE (requestsIn (device.stop()).empty()) << "the device was spoken to";
}

//==============================================================================
// Programs that hold the port without a lock: seen before the port is opened, and
// their line left as they set it.

/** Points the tool's lock folders (its environment is this process's) at a folder
    of the test's own, and puts the environment back afterwards.
*/
class TestLockFolder
{
public:
    TestLockFolder()
    {
        if (const char* old = std::getenv (native::UucpLockFile::folderListVariable))
            previous = std::string (old);

        ::setenv (native::UucpLockFile::folderListVariable, folder.getFullPathName().toRawUTF8(), 1);
    }

    ~TestLockFolder()
    {
        if (previous)
            ::setenv (native::UucpLockFile::folderListVariable, previous->c_str(), 1);
        else
            ::unsetenv (native::UucpLockFile::folderListVariable);

        folder.deleteRecursively();
    }

    juce::File fileFor (const std::string& port) const
    {
        return folder.getChildFile (native::UucpLockFile::fileNameFor (port));
    }

private:
    const juce::File folder = test::makeUniqueFolder ("kolt-check-locks-");
    std::optional<std::string> previous;

    JUCE_DECLARE_NON_COPYABLE (TestLockFolder)
};

/** "9600 canonical echo": what the line's holder would read back. */
std::string lineOf (const std::string& port)
{
    const int fd = ::open (port.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios line {};
    const bool read = fd >= 0 && ::tcgetattr (fd, &line) == 0;

    if (fd >= 0)
        ::close (fd);

    if (! read)
        return "unreadable";

    const auto speed = ::cfgetospeed (&line);
    return std::string (speed == B9600      ? "9600"
                        : speed == B3000000 ? "3000000"
                                            : "other")
           + ((line.c_lflag & ICANON) != 0 ? " canonical" : " raw") + ((line.c_lflag & ECHO) != 0 ? " echo" : "");
}

/** A shell that says "held" once it holds the port as its script says, then sleeps. */
std::unique_ptr<ChildProcess> shellHolding (const std::string& port, const std::string& script)
{
    // The script finds the port as $1.
    auto shell = std::make_unique<ChildProcess> (
        "/bin/sh", std::vector<std::string> { "-c", script + " && echo held && exec sleep 60", "holder", port });

    if (shell->readLine (limits::simulatorStartMs) != std::optional<std::string> ("held"))
        return {};

    return shell;
}

bool writeLockFile (const juce::File& file, pid_t owner)
{
    char content[16] = {};
    std::snprintf (content, sizeof (content), "%10d\n", static_cast<int> (owner));
    return file.replaceWithText (content);
}

struct PortHolderCase
{
    const char* name;
    const char* description;
    std::function<std::unique_ptr<ChildProcess> (const std::string& port, const TestLockFolder& locks)> hold;
    bool busy;
};

void PrintTo (const PortHolderCase& c, std::ostream* os)
{
    *os << c.description;
}

class PortHeldWithoutALock : public ::testing::TestWithParam<PortHolderCase>
{
};

TEST_P (PortHeldWithoutALock, IsReportedBusyWithTheHoldersLineUntouchedOrUsedWhenTheHolderIsGone)
{
    const auto& c = GetParam();
    const TestLockFolder locks;
    SimulatedDevice device ({});
    ASSERT_FALSE (device.getPort().empty()) << "the simulator gave no port";

    const auto holder = c.hold (device.getPort(), locks);
    ASSERT_TRUE (holder != nullptr) << "the holder did not start";
    const auto holdersLine = lineOf (device.getPort());

    if (c.busy)
    {
        ASSERT_EQ (holdersLine, "9600 canonical echo") << "the holder did not set its line";
    }

    const auto run = runCheck ({ device.getPort() });

    if (c.busy)
    {
        expectPortBusyRun (run);
        EXPECT_EQ (lineOf (device.getPort()), holdersLine);
        EXPECT_TRUE (requestsIn (device.stop()).empty()) << "the device was spoken to";
        return;
    }

    EXPECT_EQ (run.output.rfind (identityPassLine + ownershipPassLine + writePassLine, 0), 0u) << run.output;
    EXPECT_EQ (run.errors, "");
    EXPECT_EQ (run.exitCode, 0) << run.end;
    EXPECT_FALSE (locks.fileFor (device.getPort()).exists()) << "a lock file is left behind";
    device.stop();
}

INSTANTIATE_TEST_SUITE_P (
    CheckTool, PortHeldWithoutALock,
    ::testing::Values (
        PortHolderCase { "PlainOpenAt9600", "a shell holding the port with a plain open, its line at 9600 baud",
                         [] (const std::string& port, const TestLockFolder&)
                         { return shellHolding (port, "exec 3<>\"$1\" && stty -F \"$1\" 9600 icanon echo"); },
                         true },
        PortHolderCase { "LiveLockFile", "a UUCP lock file naming a process that runs",
                         [] (const std::string& port, const TestLockFolder& locks)
                         {
                             auto shell = shellHolding (port, "stty -F \"$1\" 9600 icanon echo");
                             return shell != nullptr && writeLockFile (locks.fileFor (port), shell->getProcessId())
                                        ? std::move (shell)
                                        : nullptr;
                         },
                         true },
        PortHolderCase { "StaleLockFile", "a UUCP lock file naming a process that has ended",
                         [] (const std::string& port, const TestLockFolder& locks)
                         {
                             ChildProcess ended ("/bin/true", {});
                             ended.waitForExit (limits::simulatorStopMs);
                             auto shell = shellHolding (port, "true");
                             return shell != nullptr && writeLockFile (locks.fileFor (port), ended.getProcessId())
                                        ? std::move (shell)
                                        : nullptr;
                         },
                         false }),
    caseName<PortHolderCase>);

/** Runs the check tool in a PID namespace of its own (as in a container), or gives
    nothing where this machine allows no such namespace.
*/
std::optional<CheckRun> runCheckInOwnPidNamespace (const std::string& port)
{
    const std::string unshare = "/usr/bin/unshare";
    const std::vector<std::string> ownNamespace { "--user", "--map-root-user", "--pid", "--fork", "--mount-proc" };

    auto withProgram = [&] (std::vector<std::string> program)
    {
        auto arguments = ownNamespace;
        arguments.insert (arguments.end(), program.begin(), program.end());
        return arguments;
    };

    ChildProcess trial (unshare, withProgram ({ "/bin/true" }));

    if (! trial.waitForExit (limits::simulatorStartMs) || trial.getExitCode() != 0)
        return std::nullopt;

    ChildProcess tool (unshare, withProgram ({ checkProgram, port }));
    EXPECT_TRUE (tool.waitForExit (limits::checkRunMs)) << "QuorvanKoltCheck hung";
    return CheckRun { tool.getStandardOutput(), tool.getStandardError(), tool.getExitCode(),
                      tool.describeEnd(),       tool.getWallTimeMs(),    tool.getCpuTimeMs() };
}

TEST (CheckTool, LockFileOfAProcessOutsideItsPidNamespaceIsLeftAlone)
{
    const TestLockFolder locks;
    SimulatedDevice device ({});
    ASSERT_FALSE (device.getPort().empty()) << "the simulator gave no port";

    // A process that runs, but not in the tool's namespace: there its id names nothing.
    const auto outside = shellHolding (device.getPort(), "true");
    ASSERT_TRUE (outside != nullptr);
    const auto lockFile = locks.fileFor (device.getPort());
    ASSERT_TRUE (writeLockFile (lockFile, outside->getProcessId()));
    const auto content = lockFile.loadFileAsString();

    const auto run = runCheckInOwnPidNamespace (device.getPort());

    if (! run.has_value())
        GTEST_SKIP() << "this machine allows no PID namespace of a test's own";

    // Unable to judge the file, the tool neither removes it nor takes it as a holder.
    EXPECT_EQ (run->output.rfind (identityPassLine + ownershipPassLine + writePassLine, 0), 0u) << run->errors;
    EXPECT_EQ (run->exitCode, 0) << run->end;
    EXPECT_TRUE (lockFile.existsAsFile()) << "the lock file of a process outside was removed";
    EXPECT_EQ (lockFile.loadFileAsString(), content);
    device.stop();
}

//==============================================================================
struct RefusedDeviceCase
{
    const char* name;
    std::vector<std::string> settings;
    const char* message;
};

void PrintTo (const RefusedDeviceCase& c, std::ostream* os)
{
    *os << c.name;
}

class RefusedDevice : public ::testing::TestWithParam<RefusedDeviceCase>
{
};

TEST_P (RefusedDevice, FailsTheIdentityCheckWithTheLinksMessage)
{
    const auto& c = GetParam();
    SimulatedDevice device (c.settings);
    ASSERT_FALSE (device.getPort().empty()) << "the simulator gave no port";

    const auto run = runCheck ({ device.getPort() });

    EXPECT_EQ (run.errors, c.message);
    EXPECT_EQ (run.output, "");
    EXPECT_EQ (run.exitCode, 1) << run.end;
    EXPECT_GE (run.wallMs, limits::refusedRunMinMs);
    EXPECT_LE (run.wallMs, limits::refusedRunMaxMs);
    EXPECT_TRUE (controlWritesIn (device.stop()).empty()) << "a refused device was written to";
}

INSTANTIATE_TEST_SUITE_P (
    CheckTool, RefusedDevice,
    ::testing::Values (RefusedDeviceCase { "WrongIdentity", { "--identity", "QUORVAN/2" }, messages::notQuorvan },
                       RefusedDeviceCase { "OlderFirmware", { "--firmware", "1" }, messages::wrongFirmware },
                       RefusedDeviceCase {
                           "ShortControlBlock", { "--control-length", "109" }, messages::notExpandedFirmware }),
    caseName<RefusedDeviceCase>);

//==============================================================================
//==============================================================================
/** A device that passes the identity check and then fails in some way: the tool
    names what the first link saw, never a check that could not be judged.
*/
struct LaterFailureCase
{
    const char* name;
    std::vector<std::string> settings;
    std::string output;                  // standard output, whole
    std::vector<std::string> errorTexts; // standard error is one of these, whole
    std::optional<bool> controlWritten;  // the test write reached the device; none: not judged
    double maxWallMs = limits::vanishedRunMaxMs;
};

void PrintTo (const LaterFailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class LaterFailure : public ::testing::TestWithParam<LaterFailureCase>
{
};

TEST_P (LaterFailure, NamesTheRealCauseAndNeverAFalsePass)
{
    const auto& c = GetParam();
    SimulatedDevice device (c.settings);
    ASSERT_FALSE (device.getPort().empty()) << "the simulator gave no port";

    const auto run = runCheck ({ device.getPort() });

    EXPECT_EQ (run.output, c.output);
    EXPECT_NE (std::find (c.errorTexts.begin(), c.errorTexts.end(), run.errors), c.errorTexts.end())
        << "standard error: " << run.errors;
    EXPECT_EQ (run.exitCode, 1) << run.end;
    EXPECT_LT (run.wallMs, c.maxWallMs);
    EXPECT_LT (run.cpuMs, limits::vanishedRunMaxCpuShare * run.wallMs) << "wall " << run.wallMs << " ms";

    const auto writes = controlWritesIn (device.stop());

    if (c.controlWritten)
    {
        EXPECT_EQ (! writes.empty(), *c.controlWritten) << writes.size() << " writes";
    }
}

INSTANTIATE_TEST_SUITE_P (CheckTool, LaterFailure,
                          ::testing::Values (
                              // The handshake takes 4 requests and the status poll one every 50 ms or so:
                              // the port goes away during the second link's 500 ms. The second link then
                              // finds no port, which is no proof of ownership.
                              LaterFailureCase { "PortGoneBeforeTheOwnershipCheckEnds",
                                                 { "--hang-up-after", "7" },
                                                 identityPassLine,
                                                 { messages::readFailed, messages::writeFailed },
                                                 false },
                              // Gone around the end of the second link's 500 ms, before the test write.
                              LaterFailureCase { "PortGoneDuringTheWriteCheck",
                                                 { "--hang-up-after", "16" },
                                                 identityPassLine + ownershipPassLine,
                                                 { messages::readFailed, messages::writeFailed },
                                                 std::nullopt },
                              // Falls silent after 7 answers: the link's 1000 ms answer limit runs out
                              // during the write check, while the first link still held the port at the
                              // ownership check's end.
                              LaterFailureCase { "DeviceFallsSilent",
                                                 { "--answer-limit", "7" },
                                                 identityPassLine + ownershipPassLine,
                                                 { messages::responseTimeout },
                                                 false },
                              // Answers every request 900 ms late: connected within the 5 s, but each pass
                              // of the worker takes longer than the 300 ms the tool gives a write, so the
                              // refresh discards it while the link stays up. On a loaded machine an answer
                              // can pass the link's 1000 ms limit, and then that is the cause named.
                              LaterFailureCase { "DeviceAnswersTooSlowlyForTheWrite",
                                                 { "--delay-ms", "900" },
                                                 identityPassLine + ownershipPassLine,
                                                 { writeFailedText, messages::responseTimeout },
                                                 std::nullopt,
                                                 limits::slowDeviceRunMaxMs },
                              // Answers, but does not store writes: the check's own failure, after the
                              // restore was tried.
                              LaterFailureCase { "DeviceIgnoresWrites",
                                                 { "--ignore-writes" },
                                                 identityPassLine + ownershipPassLine,
                                                 { writeFailedText },
                                                 true }),
                          caseName<LaterFailureCase>);

/** A port that goes away on one of the first status polls after the handshake: the
    tool may or may not have taken the handshake's read of the controls before the link
    failed, so the identity PASS line may come first; either way the link's own message
    follows at once, never after the connection limit.
*/
TEST (CheckTool, PortGoneRightAfterTheHandshakeFailsAtOnce)
{
    for (const char* answered : { "4", "5" })
    {
        SCOPED_TRACE (std::string ("--hang-up-after ") + answered);
        SimulatedDevice device ({ "--hang-up-after", answered });
        ASSERT_FALSE (device.getPort().empty()) << "the simulator gave no port";

        const auto run = runCheck ({ device.getPort() });

        EXPECT_TRUE (run.output.empty() || run.output == identityPassLine) << run.output;
        EXPECT_TRUE (run.errors == messages::readFailed || run.errors == messages::writeFailed) << run.errors;
        EXPECT_EQ (run.exitCode, 1) << run.end;
        EXPECT_LT (run.wallMs, limits::refusedRunMinMs) << "the tool waited out its connection limit";
        EXPECT_TRUE (controlWritesIn (device.stop()).empty()) << "a vanished device was written to";
    }
}

TEST (CheckToolWriteCheck, DeviceThatIgnoresWritesFailsAfterTryingTheRestore)
{
    constexpr int saved = 0x1234;
    SimulatedDevice device ({ "--ignore-writes", "--set", "3=" + std::to_string (saved) });
    ASSERT_FALSE (device.getPort().empty()) << "the simulator gave no port";

    const auto run = runCheck ({ device.getPort() });

    EXPECT_EQ (run.output, identityPassLine + ownershipPassLine);
    EXPECT_EQ (run.errors, writeFailedText);
    EXPECT_EQ (run.exitCode, 1) << run.end;

    const auto writes = controlWritesIn (device.stop());
    EXPECT_EQ (writes, (std::vector<Payload> { testedControlWrite (saved + 1), testedControlWrite (saved) }));
}

} // namespace
} // namespace kolt
