// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "link/Link.h"
#include "link/Messages.h"
#include "link/SerialPort.h"
#include "link/native/PortHolders.h"
#include "link/native/UucpLockFile.h"
#include "link/native/SerialPortNative.h"
#include "link/tests/HeldOpenFile.h"
#include "link/tests/HoldersLine.h"
#include "link/tests/ManyDescriptors.h"
#include "link/tests/OpenOutcome.h"
#include "link/tests/OpenWatch.h"
#include "link/tests/PseudoTerminal.h"
#include "tests/support/UniqueFolder.h"
#include "tests/support/Waiting.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace kolt
{
namespace
{

using native::PortHolders;
using native::UucpLockFile;

using test::describeLine;
using test::eventually;
using test::now;
using test::setHoldersLine;

template<typename Case>
std::string nameOf (const ::testing::TestParamInfo<Case>& testCase)
{
    return testCase.param.name;
}

using test::openOutcome;
using test::OpenWatch;

/** Points the lock folders at a folder of its own for its lifetime, and puts the
    environment back afterwards.
*/
class LockFolder
{
public:
    LockFolder()
        : folder (test::makeUniqueFolder ("kolt-locks-"))
    {

        if (const char* old = std::getenv (UucpLockFile::folderListVariable))
            previous = std::string (old);

        ::setenv (UucpLockFile::folderListVariable, folder.getFullPathName().toRawUTF8(), 1);
    }

    ~LockFolder()
    {
        if (previous)
            ::setenv (UucpLockFile::folderListVariable, previous->c_str(), 1);
        else
            ::unsetenv (UucpLockFile::folderListVariable);

        folder.deleteRecursively();
    }

    juce::File fileFor (const juce::String& devicePath) const
    {
        return folder.getChildFile (UucpLockFile::fileNameFor (devicePath));
    }

    const juce::File folder;

private:
    std::optional<std::string> previous;

    JUCE_DECLARE_NON_COPYABLE (LockFolder)
};

/** A lock file's content as the HDB convention writes it: ten digits and a newline. */
std::string asciiLockFor (pid_t id)
{
    char content[16] = {};
    std::snprintf (content, sizeof (content), "%10d\n", static_cast<int> (id));
    return content;
}

std::string binaryLockFor (pid_t id)
{
    const int value = static_cast<int> (id);
    return std::string (reinterpret_cast<const char*> (&value), sizeof (value));
}

/** Writes the bytes as they are (an empty file too, and no text encoding). */
bool writeBytes (const juce::File& file, const std::string& bytes)
{
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

    if (fd < 0)
        return false;

    const bool written = ::write (fd, bytes.data(), bytes.size()) == static_cast<ssize_t> (bytes.size());
    ::close (fd);
    return written;
}

std::string contentOf (const juce::File& file)
{
    juce::MemoryBlock block;
    return file.loadFileAsData (block) ? block.toString().toStdString() : std::string ("(none)");
}

//==============================================================================
/** A child process of the test, stopped with SIGKILL by its id when the object goes. */
class ChildHolder
{
public:
    /** Runs body in a child; the child reports 'y' through a pipe once body has
        done its part, then waits to be killed.
    */
    explicit ChildHolder (const std::function<bool()>& body)
    {
        int ready[2] = { -1, -1 };

        if (::pipe (ready) != 0)
            return;

        id = ::fork();

        if (id == 0)
        {
            const char result = body() ? 'y' : 'n';
            [[maybe_unused]] const auto written = ::write (ready[1], &result, 1);

            for (;;)
                ::pause();
        }

        ::close (ready[1]);
        char result = 0;
        pollfd wait { ready[0], POLLIN, 0 };
        started = id > 0 && ::poll (&wait, 1, 5000) == 1 && ::read (ready[0], &result, 1) == 1 && result == 'y';
        ::close (ready[0]);
    }

    ~ChildHolder() { stop(); }

    void stop()
    {
        if (id <= 0)
            return;

        ::kill (id, SIGKILL);
        int status = 0;
        ::waitpid (id, &status, 0);
        id = -1;
    }

    bool hasStarted() const noexcept { return started; }
    pid_t getId() const noexcept { return id; }

private:
    pid_t id = -1;
    bool started = false;

    JUCE_DECLARE_NON_COPYABLE (ChildHolder)
};

/** A program that calls pthread_exit() in main while another of its threads goes on
    (link/tests/FirstThreadEnds.cpp): /proc shows it as a zombie, and lists no
    descriptors under its id, yet it runs and holds its files; optionally a device
    too. It is killed by its id when the object goes.
*/
class ProgramWhoseFirstThreadEnds
{
public:
    explicit ProgramWhoseFirstThreadEnds (const juce::String& held = {})
    {
        int output[2] = { -1, -1 };

        if (::pipe2 (output, O_CLOEXEC) != 0)
            return;

        const auto heldPath = held.toStdString();
        id = ::fork();

        if (id == 0)
        {
            ::dup2 (output[1], STDOUT_FILENO);

            if (heldPath.empty())
                ::execl (KOLT_FIRST_THREAD_ENDS, KOLT_FIRST_THREAD_ENDS, static_cast<char*> (nullptr));
            else
                ::execl (KOLT_FIRST_THREAD_ENDS, KOLT_FIRST_THREAD_ENDS, heldPath.c_str(), static_cast<char*> (nullptr));

            ::_exit (127);
        }

        ::close (output[1]);
        char ready = 0;
        pollfd wait { output[0], POLLIN, 0 };
        started = id > 0 && ::poll (&wait, 1, 10000) == 1 && ::read (output[0], &ready, 1) == 1 && ready == 'y';
        ::close (output[0]);
    }

    ~ProgramWhoseFirstThreadEnds() { stop(); }

    void stop()
    {
        if (id <= 0)
            return;

        ::kill (id, SIGKILL);
        int status = 0;
        ::waitpid (id, &status, 0);
        id = -1;
    }

    bool hasStarted() const noexcept { return started; }
    pid_t getId() const noexcept { return id; }

    bool isZombieToProc() const
    {
        std::ifstream status ("/proc/" + std::to_string (id) + "/status");
        std::string line;

        while (std::getline (status, line))
            if (line.rfind ("State:", 0) == 0)
                return line.find ('Z') != std::string::npos;

        return false;
    }

private:
    pid_t id = -1;
    bool started = false;

    JUCE_DECLARE_NON_COPYABLE (ProgramWhoseFirstThreadEnds)
};

/** Time enough for any look-up: tests of what a look-up finds must not depend on how
    many descriptors the machine's other programs hold at that moment.
*/
constexpr int noBudgetMs = 60000;

/** The id of a process that has just ended: a lock file naming it is stale. */
pid_t idOfAnEndedProcess()
{
    const pid_t child = ::fork();

    if (child == 0)
        ::_exit (0);

    int status = 0;
    ::waitpid (child, &status, 0);
    return child;
}

//==============================================================================
// Holders of a terminal that take no lock on it, seen before the device is opened.

struct HolderCase
{
    const char* name;
    const char* description;

    /** Makes the port held (or seemingly held) and returns whatever keeps it so. */
    std::function<std::unique_ptr<ChildHolder> (PseudoTerminal&, const LockFolder&)> hold;

    bool busy;
};

void PrintTo (const HolderCase& c, std::ostream* os)
{
    *os << c.description;
}

std::unique_ptr<ChildHolder> plainOpenInAnotherProcess (PseudoTerminal& pty, const LockFolder&)
{
    const auto path = pty.getPortPath();
    const int deviceEnd = pty.getDeviceEnd();

    return std::make_unique<ChildHolder> (
        [path, deviceEnd]
        {
            // The child's copy of the device end goes: it is a program of its own. It
            // opens the port as pyserial does by default, or cat: no lock, no exclusive mode.
            ::close (deviceEnd);
            return ::open (path.toRawUTF8(), O_RDWR | O_NOCTTY) >= 0;
        });
}

std::unique_ptr<ChildHolder> deviceSideInAnotherProcess (PseudoTerminal& pty, const LockFolder&)
{
    const auto path = pty.getPortPath();

    // The child keeps the inherited device end and opens the terminal side too, as
    // QuorvanKoltSim and bridges do.
    return std::make_unique<ChildHolder> ([path] { return ::open (path.toRawUTF8(), O_RDWR | O_NOCTTY) >= 0; });
}

std::unique_ptr<ChildHolder> withLockFile (PseudoTerminal& pty, const LockFolder& locks,
                                           const std::function<std::string (pid_t)>& content, bool ownerAlive)
{
    auto sleeper = std::make_unique<ChildHolder> ([] { return true; });
    const auto owner = ownerAlive ? sleeper->getId() : idOfAnEndedProcess();

    if (! writeBytes (locks.fileFor (pty.getPortPath()), content (owner)))
        return {};

    return sleeper;
}

class Holders : public ::testing::TestWithParam<HolderCase>
{
protected:
    LockFolder locks;
    PseudoTerminal pty;
};

TEST_P (Holders, AreSeenBeforeTheDeviceIsOpenedAndTheirLineIsLeftAlone)
{
    const auto& c = GetParam();
    ASSERT_TRUE (setHoldersLine (pty.getDeviceEnd()));
    const auto holdersLine = describeLine (pty.getDeviceEnd());

    const auto holder = c.hold (pty, locks);
    ASSERT_TRUE (holder != nullptr && holder->hasStarted()) << "the holder did not start";

    OpenWatch opens (pty.getPortPath());
    ASSERT_TRUE (opens.isWatching());
    SerialPort port;
    const auto outcome = openOutcome (port, pty.getPortPath());

    if (! c.busy)
    {
        EXPECT_EQ (outcome, "opened");
        return;
    }

    EXPECT_EQ (outcome, messages::portBusy);
    EXPECT_FALSE (port.isOpen());

    // The link says the same, and the device is never opened by either.
    {
        Link link;
        link.connect (pty.getPortPath());
        EXPECT_TRUE (eventually ([&] { return link.getStatusText() == messages::portBusy; }, 3000))
            << "the link shows \"" << link.getStatusText() << "\"";
        EXPECT_FALSE (link.isConnected());
    }

    EXPECT_EQ (opens.takeOpens(), 0) << "the held device was opened";
    EXPECT_EQ (describeLine (pty.getDeviceEnd()), holdersLine);
    EXPECT_TRUE (pty.receive (1, 50).empty()) << "a byte reached the device";
}

INSTANTIATE_TEST_SUITE_P (
    Ports, Holders,
    ::testing::Values (HolderCase { "PlainOpenInAnotherProcess",
                                    "another process with the terminal open, no lock taken", plainOpenInAnotherProcess,
                                    true },
                       HolderCase { "LiveLockFile", "a UUCP lock file (ASCII) of a process that runs",
                                    [] (PseudoTerminal& pty, const LockFolder& locks)
                                    { return withLockFile (pty, locks, asciiLockFor, true); },
                                    true },
                       HolderCase { "LiveBinaryLockFile", "a UUCP lock file (binary) of a process that runs",
                                    [] (PseudoTerminal& pty, const LockFolder& locks)
                                    { return withLockFile (pty, locks, binaryLockFor, true); },
                                    true },
                       HolderCase { "LockFileBeingWritten", "an empty lock file, as its writer has just created it",
                                    [] (PseudoTerminal& pty, const LockFolder& locks)
                                    {
                                        return withLockFile (
                                            pty, locks, [] (pid_t) { return std::string(); }, true);
                                    },
                                    true },
                       HolderCase { "StaleLockFile", "a lock file of a process that has ended",
                                    [] (PseudoTerminal& pty, const LockFolder& locks)
                                    { return withLockFile (pty, locks, asciiLockFor, false); },
                                    false },
                       HolderCase { "DeviceSideInAnotherProcess",
                                    "a process holding the terminal's device end and its terminal side",
                                    deviceSideInAnotherProcess, false }),
    nameOf<HolderCase>);

TEST (Holders, OnlyOtherProcessesCountAndTheDeviceSideNever)
{
    PseudoTerminal pty;

    // This process holds the device end; holding the terminal side too makes it no
    // other holder.
    const int own = ::open (pty.getPortPath().toRawUTF8(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE (own, 0);
    EXPECT_EQ (PortHolders::findOtherProcess (pty.getPortPath(), noBudgetMs, noBudgetMs).processId, 0);
    ::close (own);

    ChildHolder plain (
        [&]
        {
            ::close (pty.getDeviceEnd());
            return ::open (pty.getPortPath().toRawUTF8(), O_RDWR | O_NOCTTY) >= 0;
        });
    ASSERT_TRUE (plain.hasStarted());
    EXPECT_EQ (PortHolders::findOtherProcess (pty.getPortPath(), noBudgetMs, noBudgetMs).processId, plain.getId());

    plain.stop();
    EXPECT_EQ (PortHolders::findOtherProcess (pty.getPortPath(), noBudgetMs, noBudgetMs).processId, 0);
}

TEST (Holders, ALookUpThatCannotFinishReadsBusyAndNothingIsOpened)
{
    PseudoTerminal pty;
    LockFolder locks;
    ASSERT_TRUE (setHoldersLine (pty.getDeviceEnd()));
    const auto holdersLine = describeLine (pty.getDeviceEnd());
    OpenWatch opens (pty.getPortPath());
    ASSERT_TRUE (opens.isWatching());

    // No time at all for the look-up: it stops before it has seen a process.
    const struct NoTimeForLookUps
    {
        NoTimeForLookUps() { PortHolders::setOpenLookUpWaitForTesting (0); }
        ~NoTimeForLookUps() { PortHolders::setOpenLookUpWaitForTesting (-1); }
    } noTime;

    SerialPort port;
    EXPECT_EQ (openOutcome (port, pty.getPortPath()), messages::holderSearchUnfinished);
    EXPECT_FALSE (port.isOpen());

    {
        Link link;
        link.connect (pty.getPortPath());
        EXPECT_TRUE (eventually ([&] { return link.getStatusText() == messages::holderSearchUnfinished; }, 3000))
            << "the link shows \"" << link.getStatusText() << "\"";
        EXPECT_FALSE (link.isConnected());
    }

    EXPECT_EQ (opens.takeOpens(), 0) << "the port was opened";
    EXPECT_EQ (describeLine (pty.getDeviceEnd()), holdersLine);
    EXPECT_FALSE (locks.fileFor (pty.getPortPath()).exists()) << "a lock file was written";
    EXPECT_TRUE (pty.receive (1, 50).empty()) << "a byte reached the device";

    // Only terminals are looked up: another file is opened as before.
    EXPECT_EQ (openOutcome (port, "/dev/null"), messages::configurationFailed);
}

TEST (Holders, AProgramWhoseFirstThreadHasEndedIsSeen)
{
    PseudoTerminal pty;
    ProgramWhoseFirstThreadEnds program (pty.getPortPath());
    ASSERT_TRUE (program.hasStarted());
    ASSERT_TRUE (eventually ([&] { return program.isZombieToProc(); }, 10000));

    EXPECT_EQ (PortHolders::findOtherProcess (pty.getPortPath(), noBudgetMs, noBudgetMs).processId, program.getId());

    SerialPort port;
    EXPECT_EQ (openOutcome (port, pty.getPortPath()), messages::portBusy);
}

TEST (Holders, TerminalsAreTheDevicesLookedAt)
{
    PseudoTerminal pty;
    EXPECT_TRUE (PortHolders::isTerminal (pty.getPortPath()));

    for (const auto* other : { "/dev/null", "/dev/zero", "/dev/ptmx", "/dev/tty", "/tmp", "/dev/kolt-no-such-port" })
        EXPECT_FALSE (PortHolders::isTerminal (other)) << other;
}

//==============================================================================
// The processes that hold many descriptors for the look-up's tests (those run
// alone: HolderLookUpTests.cpp).

TEST (HolderLookUp, ProcessesHoldingDescriptorsEndWithTheTestThatStartedThem)
{
    // A test killed on its time limit never runs its destructors: the processes
    // holding descriptors for it must not outlive it, each with thousands of them.
    int ids[2] = { -1, -1 };
    ASSERT_EQ (::pipe2 (ids, O_CLOEXEC), 0);

    const pid_t test = ::fork();

    if (test == 0)
    {
        const ManyDescriptors others (1000, {}, 4);
        const pid_t holder = others.isReady() ? others.getHolderOfFile() : -1;
        [[maybe_unused]] const auto written = ::write (ids[1], &holder, sizeof (holder));

        for (;;)
            ::pause();
    }

    ::close (ids[1]);
    pid_t holder = -1;
    pollfd wait { ids[0], POLLIN, 0 };
    const bool told = ::poll (&wait, 1, 30000) == 1 && ::read (ids[0], &holder, sizeof (holder)) == sizeof (holder);
    ::close (ids[0]);

    ::kill (test, SIGKILL);
    int status = 0;
    ::waitpid (test, &status, 0);
    ASSERT_TRUE (told && holder > 0);

    const auto hasEnded = [holder]
    {
        std::ifstream stat ("/proc/" + std::to_string (holder) + "/stat");
        std::string line;

        if (! std::getline (stat, line))
            return true;

        const auto nameEnd = line.rfind (") ");
        return nameEnd != std::string::npos && line.compare (nameEnd + 2, 1, "Z") == 0;
    };

    const bool ended = eventually (hasEnded, 10000);

    if (! ended)
        ::kill (holder, SIGKILL);

    EXPECT_TRUE (ended) << "a process holding descriptors outlived the test that started it";
}

//==============================================================================
// A machine at its thread limit: a port whose thread cannot start is let go whole.

struct RefusedThreadCase
{
    const char* name;
    int startsBefore; // of the open's, the line settings' and the close's threads
    const char* openMessage;
};

void PrintTo (const RefusedThreadCase& c, std::ostream* os)
{
    *os << c.name;
}

class RefusedThreads : public ::testing::TestWithParam<RefusedThreadCase>
{
protected:
    LockFolder locks;
    PseudoTerminal pty;
};

int openDescriptorCount()
{
    return juce::File ("/proc/self/fd").getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*");
}

TEST_P (RefusedThreads, LeaveNoDescriptorLockOrLockFileAndTellWhatFailed)
{
    const auto& c = GetParam();
    const auto descriptorsBefore = openDescriptorCount();

    {
        SerialPort port;
        native::refuseThreadStartForTesting (c.startsBefore);
        EXPECT_EQ (openOutcome (port, pty.getPortPath()), c.openMessage);
        port.closePort();
        native::refuseThreadStartForTesting (-1);
    }

    EXPECT_EQ (openDescriptorCount(), descriptorsBefore) << "a descriptor of the port was left open";
    EXPECT_FALSE (locks.fileFor (pty.getPortPath()).exists()) << "the lock file was left behind";

    // The port is free for the next open, in this process and in another.
    SerialPort next;
    EXPECT_EQ (openOutcome (next, pty.getPortPath()), "opened");
    next.closePort();

    const auto path = pty.getPortPath().toStdString();
    ChildHolder other ([path] { return ::flock (::open (path.c_str(), O_RDWR | O_NOCTTY), LOCK_EX | LOCK_NB) == 0; });
    EXPECT_TRUE (other.hasStarted()) << "another process could not lock the port";
}

INSTANTIATE_TEST_SUITE_P (
    Ports, RefusedThreads,
    ::testing::Values (RefusedThreadCase { "TheOpensThread", 0, messages::portBusy },
                       RefusedThreadCase { "TheLineSettingsThread", 1, messages::configurationFailed },
                       RefusedThreadCase { "TheClosesThread", 2, "opened" }),
    nameOf<RefusedThreadCase>);

//==============================================================================
// The lock files: where, named how, written how.

TEST (LockFiles, LiveInRunLockThenVarLockUnlessTheEnvironmentNamesOthers)
{
    const LockFolder restoresTheEnvironment;

    ::unsetenv (UucpLockFile::folderListVariable);
    EXPECT_EQ (UucpLockFile::getLockFolders(), juce::StringArray ({ "/run/lock", "/var/lock" }));

    ::setenv (UucpLockFile::folderListVariable, "/a/locks:/b/locks", 1);
    EXPECT_EQ (UucpLockFile::getLockFolders(), juce::StringArray ({ "/a/locks", "/b/locks" }));

    ::setenv (UucpLockFile::folderListVariable, "", 1);
    EXPECT_TRUE (UucpLockFile::getLockFolders().isEmpty());
}

TEST (LockFiles, AreNamedForTheDeviceBelowDev)
{
    PseudoTerminal pty;
    const auto ptyName = "LCK.." + pty.getPortPath().fromFirstOccurrenceOf ("/dev/", false, false).replace ("/", "_");
    EXPECT_TRUE (ptyName.startsWith ("LCK..pts_"));
    EXPECT_EQ (UucpLockFile::fileNameFor (pty.getPortPath()), ptyName);

    // A link to the device, as /dev/serial/by-id has, names the device itself.
    const auto alias = juce::File::getSpecialLocation (juce::File::tempDirectory)
                           .getNonexistentChildFile ("kolt-port-alias", "", false);
    ASSERT_EQ (::symlink (pty.getPortPath().toRawUTF8(), alias.getFullPathName().toRawUTF8()), 0);
    EXPECT_EQ (UucpLockFile::fileNameFor (alias.getFullPathName()), ptyName);
    alias.deleteFile();

    EXPECT_EQ (UucpLockFile::fileNameFor ("/dev/ttyACM0"), "LCK..ttyACM0");
    EXPECT_EQ (UucpLockFile::fileNameFor ("/dev/ttyUSB12"), "LCK..ttyUSB12");
    EXPECT_EQ (UucpLockFile::fileNameFor ("/tmp/port"), "");
    EXPECT_EQ (UucpLockFile::fileNameFor ("/dev/"), "");
}

TEST (LockFiles, TheHolderWritesItsOwnWhileItHoldsThePortAndRemovesItAfterTheClose)
{
    LockFolder locks;
    PseudoTerminal pty;
    const auto file = locks.fileFor (pty.getPortPath());

    SerialPort port;
    ASSERT_EQ (openOutcome (port, pty.getPortPath()), "opened");
    EXPECT_EQ (contentOf (file), asciiLockFor (::getpid()));

    // Another process sees it, and a program that only honours lock files too.
    {
        ChildHolder other ([&] { return UucpLockFile::isHeld (pty.getPortPath()); });
        EXPECT_TRUE (other.hasStarted());
    }

    port.closePort();
    EXPECT_FALSE (file.exists());
    EXPECT_EQ (openOutcome (port, pty.getPortPath()), "opened");
}

TEST (LockFiles, AStaleOneIsReplacedAndAnUnwritableFolderIsNoFailure)
{
    PseudoTerminal pty;

    {
        LockFolder locks;
        const auto file = locks.fileFor (pty.getPortPath());
        ASSERT_TRUE (writeBytes (file, asciiLockFor (idOfAnEndedProcess())));

        SerialPort port;
        ASSERT_EQ (openOutcome (port, pty.getPortPath()), "opened");
        EXPECT_EQ (contentOf (file), asciiLockFor (::getpid()));
        port.closePort();
        EXPECT_FALSE (file.exists());
    }

    LockFolder restoresTheEnvironment;
    ::setenv (UucpLockFile::folderListVariable, "/kolt-no-such-folder", 1);
    SerialPort port;
    EXPECT_EQ (openOutcome (port, pty.getPortPath()), "opened");
}

TEST (LockFiles, OneNamingThisProcessAThreadOrAnEndedProcessIsStaleUnlessAPortHereHoldsIt)
{
    PseudoTerminal pty;
    LockFolder locks;
    const auto file = locks.fileFor (pty.getPortPath());

    // Left by an earlier process that had this id (binary and ASCII alike), or by one
    // whose id has come back as a thread's (here one of this process's).
    const auto threadId = [] (pid_t process)
    {
        pid_t found = 0;

        for (const auto& task : juce::File ("/proc/" + juce::String (process) + "/task")
                                    .findChildFiles (juce::File::findDirectories, false))
            if (task.getFileName().getIntValue() != process)
                found = task.getFileName().getIntValue();

        return found;
    };

    Link otherThreadHere;
    const auto threadHere = threadId (::getpid());
    ASSERT_GT (threadHere, 0);

    // An owner that has ended and not yet been reaped.
    const pid_t zombie = ::fork();

    if (zombie == 0)
        ::_exit (0);

    const auto hasEnded = [zombie]
    {
        std::ifstream stat ("/proc/" + std::to_string (zombie) + "/stat");
        std::string line;
        std::getline (stat, line);
        const auto nameEnd = line.rfind (") ");
        return nameEnd != std::string::npos && line.compare (nameEnd + 2, 1, "Z") == 0;
    };
    ASSERT_TRUE (eventually (hasEnded, 2000));

    for (const auto& left :
         { asciiLockFor (::getpid()), binaryLockFor (::getpid()), asciiLockFor (threadHere), asciiLockFor (zombie) })
    {
        ASSERT_TRUE (writeBytes (file, left));
        EXPECT_FALSE (UucpLockFile::isHeld (pty.getPortPath())) << "content " << left;
        EXPECT_FALSE (file.exists()) << "the stale file was left";
    }

    int status = 0;
    ::waitpid (zombie, &status, 0);

    // A process that runs still counts as a live holder by its own id.
    const ChildHolder alive ([] { return true; });
    ASSERT_TRUE (alive.hasStarted());
    ASSERT_TRUE (writeBytes (file, asciiLockFor (alive.getId())));
    EXPECT_TRUE (UucpLockFile::isHeld (pty.getPortPath()));
    ASSERT_TRUE (file.deleteFile());

    ASSERT_TRUE (writeBytes (file, asciiLockFor (::getpid())));
    SerialPort port;
    ASSERT_EQ (openOutcome (port, pty.getPortPath()), "opened");
    EXPECT_EQ (contentOf (file), asciiLockFor (::getpid()));

    // While this process holds the port, its own file is live: to this process and to others.
    EXPECT_TRUE (UucpLockFile::isHeld (pty.getPortPath()));
    SerialPort second;
    EXPECT_EQ (openOutcome (second, pty.getPortPath()), messages::portBusy);
    EXPECT_TRUE (file.exists());

    port.closePort();
    EXPECT_FALSE (file.exists());
    EXPECT_EQ (openOutcome (second, pty.getPortPath()), "opened");
}

// A writer killed between creating its lock file and writing its id leaves a file
// that names nobody: live while it may still be written, stale afterwards.
TEST (LockFiles, OneNamingNoProcessIsLiveWhileItMayBeWrittenAndStaleAfterwards)
{
    PseudoTerminal pty;
    LockFolder locks;
    const auto file = locks.fileFor (pty.getPortPath());
    const auto longAgo = juce::Time::getCurrentTime() - juce::RelativeTime::seconds (60);

    for (const auto& left : { std::string(), std::string ("   "), std::string ("lock\n") })
    {
        SCOPED_TRACE ("content \"" + left + "\"");
        ASSERT_TRUE (writeBytes (file, left));
        EXPECT_TRUE (UucpLockFile::isHeld (pty.getPortPath()));
        SerialPort port;
        EXPECT_EQ (openOutcome (port, pty.getPortPath()), messages::portBusy);
        EXPECT_TRUE (file.exists());

        ASSERT_TRUE (file.setLastModificationTime (longAgo));
        EXPECT_FALSE (UucpLockFile::isHeld (pty.getPortPath()));
        EXPECT_FALSE (file.exists()) << "the stale file was left";
        EXPECT_EQ (openOutcome (port, pty.getPortPath()), "opened");
    }
}

//==============================================================================
// Lock files as the programs that write them write them. A text file names its
// process by its leading number; whatever follows is its writer's own.

/** A lock file's form, and whether it names a process at all. */
struct LockFileForm
{
    const char* name;
    std::function<std::string (pid_t)> contentFor;
    bool namesItsProcess; // false: judged by its age alone (live while it may be being written)
};

void PrintTo (const LockFileForm& form, std::ostream* os)
{
    *os << form.name;
}

std::string printed (const char* format, pid_t id)
{
    char content[64] = {};
    std::snprintf (content, sizeof (content), format, static_cast<int> (id));
    return content;
}

const LockFileForm lockFileForms[] {
    { "TenDigitsAndNewline", asciiLockFor, true },
    { "IdProgramAndUser", [] (pid_t id) { return printed ("%10d minicom root\n", id); }, true },
    { "BareId", [] (pid_t id) { return printed ("%d", id); }, true },
    { "BinaryId", binaryLockFor, true },
    { "IdEndingInCrLf", [] (pid_t id) { return printed ("%10d\r\n", id); }, true },
    { "IdEndingInNul", [] (pid_t id) { return printed ("%10d\n", id) + std::string (1, '\0'); }, true },
    { "Empty", [] (pid_t) { return std::string(); }, false },
    { "Garbage",
      [] (pid_t)
      {
          return std::string ("\x7f"
                              "LCK\0\x01?garbage\n",
                              15);
      },
      false },
};

/** The bytes of a file as they are; "(none)" when it cannot be read. */
std::string bytesOf (const juce::File& file)
{
    std::ifstream stream (file.getFullPathName().toStdString(), std::ios::binary);

    if (! stream)
        return "(none)";

    return std::string (std::istreambuf_iterator<char> (stream), std::istreambuf_iterator<char>());
}

/** A form, whether the process it names runs, and whether the file was written a minute ago. */
using LockFileCase = std::tuple<LockFileForm, bool, bool>;

class LockFileForms : public ::testing::TestWithParam<LockFileCase>
{
};

TEST_P (LockFileForms, AreBusyWhileTheirProcessRunsAndKeptElseStaleAndThePortUsed)
{
    const auto& [form, ownerRuns, writtenAMinuteAgo] = GetParam();
    PseudoTerminal pty;
    LockFolder locks;
    const auto file = locks.fileFor (pty.getPortPath());

    ChildHolder running ([] { return true; });
    ASSERT_TRUE (running.hasStarted());
    const auto owner = ownerRuns ? running.getId() : idOfAnEndedProcess();
    const auto content = form.contentFor (owner);
    ASSERT_TRUE (writeBytes (file, content));

    if (writtenAMinuteAgo)
    {
        ASSERT_TRUE (file.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::seconds (60)));
    }

    // A file that names no process is live only while its writer may still be writing it.
    const bool busy = form.namesItsProcess ? ownerRuns : ! writtenAMinuteAgo;

    OpenWatch opens (pty.getPortPath());
    ASSERT_TRUE (opens.isWatching());
    SerialPort port;
    const auto outcome = openOutcome (port, pty.getPortPath());

    if (busy)
    {
        EXPECT_EQ (outcome, messages::portBusy);
        EXPECT_EQ (bytesOf (file), content) << "the lock file of a running program was changed or removed";
        EXPECT_EQ (opens.takeOpens(), 0) << "the device was opened beside the lock file's owner";
        return;
    }

    EXPECT_EQ (outcome, "opened");
    EXPECT_EQ (bytesOf (file), asciiLockFor (::getpid())) << "the stale file was not replaced by this port's";
    port.closePort();
    EXPECT_FALSE (file.exists());
}

INSTANTIATE_TEST_SUITE_P (Written, LockFileForms,
                          ::testing::Combine (::testing::ValuesIn (lockFileForms), ::testing::Bool(),
                                              ::testing::Bool()),
                          [] (const ::testing::TestParamInfo<LockFileCase>& c)
                          {
                              return std::string (std::get<0> (c.param).name)
                                     + (std::get<1> (c.param) ? "_OwnerRuns" : "_OwnerEnded")
                                     + (std::get<2> (c.param) ? "_AMinuteOld" : "_New");
                          });

/** minicom, run on a port as a person runs it, on a console of its own (a
    pseudo-terminal whose screen the test reads), and killed by its id when the
    object goes. It keeps its lock files where it was built to: /var/lock.
*/
class Minicom
{
public:
    explicit Minicom (const juce::String& port)
    {
        winsize size {};
        size.ws_row = 24;
        size.ws_col = 80;

        // Everything the child needs is made before it starts: its environment is
        // this one with a terminal type its console understands.
        const auto program = findProgram().toStdString();
        const auto portPath = port.toStdString();
        std::vector<std::string> environment { "TERM=vt100" };

        for (char** variable = environ; *variable != nullptr; ++variable)
            if (std::strncmp (*variable, "TERM=", 5) != 0)
                environment.emplace_back (*variable);

        std::vector<char*> environmentPointers;

        for (auto& variable : environment)
            environmentPointers.push_back (variable.data());

        environmentPointers.push_back (nullptr);
        id = ::forkpty (&console, nullptr, nullptr, &size);

        if (id == 0)
        {
            ::execle (program.c_str(), "minicom", "-D", portPath.c_str(), static_cast<char*> (nullptr),
                      environmentPointers.data());
            ::_exit (127);
        }

        if (console >= 0)
            ::fcntl (console, F_SETFL, O_NONBLOCK);
    }

    ~Minicom()
    {
        stop();

        if (console >= 0)
            ::close (console);
    }

    /** The program on PATH; empty when there is none. */
    static juce::String findProgram()
    {
        for (const auto& folder :
             juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", {}), ":", ""))
            if (folder.startsWithChar ('/'))
                if (const auto candidate = juce::File (folder).getChildFile ("minicom"); candidate.existsAsFile())
                    return candidate.getFullPathName();

        return {};
    }

    /** Everything minicom has shown on its console so far. */
    const std::string& getScreen()
    {
        char buffer[4096];

        for (ssize_t count; console >= 0 && (count = ::read (console, buffer, sizeof (buffer))) > 0;)
            screen.append (buffer, static_cast<std::size_t> (count));

        return screen;
    }

    /** Whether minicom has ended by itself (reaped here once it has). */
    bool hasEnded()
    {
        if (id > 0 && ::waitpid (id, nullptr, WNOHANG) == id)
            id = -1;

        return id <= 0;
    }

    void stop()
    {
        if (id <= 0)
            return;

        ::kill (id, SIGKILL);
        ::waitpid (id, nullptr, 0);
        id = -1;
    }

    pid_t getId() const noexcept { return id; }

private:
    pid_t id = -1;
    int console = -1;
    std::string screen;

    JUCE_DECLARE_NON_COPYABLE (Minicom)
};

TEST (LockFiles, MinicomsAreReadAsItWritesThemAndItReadsThisPortsOwn)
{
    if (Minicom::findProgram().isEmpty())
        GTEST_SKIP() << "minicom is not installed (scripts/setup.sh serial)";

    PseudoTerminal pty;

    // minicom's own lock folder, where it was built to keep them.
    LockFolder restoresTheEnvironment;
    ::setenv (UucpLockFile::folderListVariable, "/var/lock", 1);
    const juce::File file ("/var/lock/" + UucpLockFile::fileNameFor (pty.getPortPath()));

    // A file left by a run of this test that was killed names a process that has ended.
    ASSERT_FALSE (UucpLockFile::isHeld (pty.getPortPath())) << bytesOf (file);

    std::string minicomsFile;

    {
        Minicom minicom (pty.getPortPath());
        ASSERT_TRUE (eventually ([&] { return file.getSize() > 0 || minicom.hasEnded(); }, 10000))
            << "minicom wrote no lock file; its screen: " << minicom.getScreen();
        ASSERT_FALSE (minicom.hasEnded()) << minicom.getScreen();
        minicomsFile = bytesOf (file);
        SCOPED_TRACE ("minicom's lock file: \"" + minicomsFile + "\"");

        // Busy by its lock file, and that file is left as minicom wrote it.
        EXPECT_TRUE (UucpLockFile::isHeld (pty.getPortPath()));
        OpenWatch opens (pty.getPortPath());
        ASSERT_TRUE (opens.isWatching());
        SerialPort port;
        EXPECT_EQ (openOutcome (port, pty.getPortPath()), messages::portBusy);
        EXPECT_EQ (opens.takeOpens(), 0) << "the device was opened beside minicom";
        EXPECT_EQ (bytesOf (file), minicomsFile);

        // Killed, it leaves its file behind: stale, and the port is used.
        minicom.stop();
        EXPECT_EQ (bytesOf (file), minicomsFile) << "the file went with minicom; the stale case shows nothing";
    }

    SerialPort port;
    ASSERT_EQ (openOutcome (port, pty.getPortPath()), "opened");
    EXPECT_EQ (bytesOf (file), asciiLockFor (::getpid()));

    // The other way round: minicom reads this port's file and leaves the port alone.
    {
        Minicom second (pty.getPortPath());
        EXPECT_TRUE (eventually ([&] { return second.hasEnded(); }, 10000))
            << "minicom ran beside this port's lock file; its screen: " << second.getScreen();
        EXPECT_NE (second.getScreen().find ("is locked"), std::string::npos) << second.getScreen();
        EXPECT_EQ (bytesOf (file), asciiLockFor (::getpid()));
    }

    port.closePort();
    EXPECT_FALSE (file.exists());
}

TEST (LockFiles, OneNamingAProcessWhoseFirstThreadHasEndedIsLiveWhileItRuns)
{
    PseudoTerminal pty;
    LockFolder locks;
    const auto file = locks.fileFor (pty.getPortPath());

    // A program that called pthread_exit() in main: a zombie to /proc, with a thread
    // of it still running and holding the process's files.
    ProgramWhoseFirstThreadEnds program;
    ASSERT_TRUE (program.hasStarted());
    ASSERT_TRUE (eventually ([&] { return program.isZombieToProc(); }, 10000));

    ASSERT_TRUE (writeBytes (file, asciiLockFor (program.getId())));
    EXPECT_TRUE (UucpLockFile::isHeld (pty.getPortPath())) << "the lock file of a running program was taken for stale";
    EXPECT_TRUE (file.exists()) << "the lock file of a running program was removed";

    // Once it has ended for good, its file is stale.
    const auto endedId = program.getId();
    program.stop();
    ASSERT_TRUE (writeBytes (file, asciiLockFor (endedId)));
    EXPECT_FALSE (UucpLockFile::isHeld (pty.getPortPath()));
}

TEST (LockFiles, ProcessesReplacingTheSameStaleOneAtOnceLeaveOneHolder)
{
    // Processes started together on a port whose lock file is stale each find it
    // stale: none may then take the live lock file another has just put in its place
    // for stale too. Each round lets several go at once; the race, when there is
    // one, shows in a few rounds out of a hundred.
    constexpr int rounds = 100;
    constexpr int processesPerRound = 6;

    PseudoTerminal pty;
    LockFolder locks;
    const auto port = pty.getPortPath();
    const auto file = locks.fileFor (port);
    int roundsWithTwoHolders = 0;

    // Under a sanitizer every fork costs a tenth of a second and more: the rounds are
    // then cut at roundsTimeMs (never below minimumRounds), within the test's time limit.
    constexpr int minimumRounds = 20;
    constexpr double roundsTimeMs = 60000;
    const auto roundsStart = now();
    int round = 0;

    for (; round < rounds && (round < minimumRounds || now() - roundsStart < roundsTimeMs); ++round)
    {
        ASSERT_TRUE (writeBytes (file, asciiLockFor (idOfAnEndedProcess())));

        int start[2] = { -1, -1 };
        int outcomes[2] = { -1, -1 };
        int release[2] = { -1, -1 };
        ASSERT_EQ (::pipe (start), 0);
        ASSERT_EQ (::pipe (outcomes), 0);
        ASSERT_EQ (::pipe (release), 0);
        std::vector<pid_t> processes;

        for (int i = 0; i < processesPerRound; ++i)
        {
            const auto id = ::fork();

            if (id == 0)
            {
                ::close (start[1]);
                ::close (release[1]);
                char go = 0;
                [[maybe_unused]] const auto started = ::read (start[0], &go, 1);

                UucpLockFile lock;
                const char outcome =
                    ! UucpLockFile::isHeld (port) && lock.take (port) == UucpLockFile::Outcome::taken ? 't' : '-';
                [[maybe_unused]] const auto written = ::write (outcomes[1], &outcome, 1);

                // The holder stays alive until every process has judged its file: a
                // holder that has ended leaves a stale file, which one started later
                // may then rightly take.
                [[maybe_unused]] const auto released = ::read (release[0], &go, 1);
                lock.forget();
                ::_exit (0);
            }

            processes.push_back (id);
        }

        ::close (start[0]);
        ::close (outcomes[1]);
        ::close (start[1]); // all go

        int holders = 0;
        char outcome = 0;

        // Bounded: a process that died before its answer must not hold the test up.
        pollfd answer { outcomes[0], POLLIN, 0 };

        for (int judged = 0; judged < processesPerRound && ::poll (&answer, 1, 10000) == 1
                             && ::read (outcomes[0], &outcome, 1) == 1;
             ++judged)
            holders += outcome == 't' ? 1 : 0;

        ::close (outcomes[0]);
        ::close (release[0]);
        ::close (release[1]); // all end

        for (const auto id : processes)
        {
            int status = 0;
            ::waitpid (id, &status, 0);
        }

        roundsWithTwoHolders += holders > 1 ? 1 : 0;
    }

    EXPECT_EQ (roundsWithTwoHolders, 0) << "rounds in which two processes held the lock file, of " << round;
}

//==============================================================================
// An open the driver holds up: bounded, and nothing is killed.

TEST (HeldUpOpen, ReadsBusyAfterTheOpenWaitAndThePortIsFreeOnceTheDriverLetsGo)
{
    HeldOpenFile file;

    if (! file.isReady())
        GTEST_SKIP() << "cannot mount a user-space file system here (needs /dev/fuse and root)";

    SerialPort port;
    const auto start = now();
    EXPECT_EQ (openOutcome (port, file.getPath()), messages::portBusy);
    const auto took = now() - start;

    EXPECT_EQ (file.getOpensSeen(), 1);
    EXPECT_GE (took, SerialPort::openWaitMs - 50);
    EXPECT_LT (took, SerialPort::openWaitMs + 1500) << "the open waited for the file system";

    // While that open is still in the kernel the port is busy to this process at
    // once, without a second open piling up behind the first.
    SerialPort second;
    const auto secondStart = now();
    EXPECT_EQ (openOutcome (second, file.getPath()), messages::portBusy);
    EXPECT_LT (now() - secondStart, 500);
    EXPECT_EQ (file.getOpensSeen(), 1);

    // Once the open returns, its thread closes what it opened: the file is free again
    // (and, being no terminal, fails the configuration).
    file.releaseOpens();
    EXPECT_TRUE (
        eventually ([&] { return openOutcome (second, file.getPath()) == messages::configurationFailed; }, 5000));
}

/** A call the driver holds up for longer than a link's stop bound, while links using
    the file are destroyed at different moments of their wait.
*/
struct HeldUpCallCase
{
    const char* name;
    bool holdsTheClose; // otherwise the open: the file opens, fails the line settings
                        // (it is no terminal), and the link's failure path closes it
    std::vector<int> linkLifetimesMs;
};

class HeldUpCalls : public ::testing::TestWithParam<HeldUpCallCase>
{
};

TEST_P (HeldUpCalls, LinksDestroyedMeanwhileReturnWithinTheStopBoundAndThePortIsFreeAfterwards)
{
    const auto& c = GetParam();
    HeldOpenFile file;

    if (! file.isReady())
        GTEST_SKIP() << "cannot mount a user-space file system here (needs /dev/fuse and root)";

    if (c.holdsTheClose)
    {
        file.releaseOpens();
        file.holdCloses();
    }

    const auto holdStart = now();
    double slowestDestructionMs = 0;

    for (const int lifeMs : c.linkLifetimesMs)
    {
        auto link = std::make_unique<Link>();
        link->connect (file.getPath());
        juce::Thread::sleep (lifeMs);

        const auto destroyStart = now();
        link.reset();
        slowestDestructionMs = std::max (slowestDestructionMs, now() - destroyStart);
    }

    EXPECT_GT (now() - holdStart, Link::stopTimeoutMs) << "the call was not held past the stop bound";

    if (c.holdsTheClose)
    {
        EXPECT_GE (file.getClosesSeen(), 1) << "no close reached the file: the fixture shows nothing";
        EXPECT_GE (slowestDestructionMs, SerialPort::closeWaitMs - 100)
            << "no link was destroyed while its close waited";
    }

    // Within the stop bound, so no worker is ever killed; each wait itself is bounded
    // far below it, but a loaded machine or a sanitizer may add a second to the chain.
    EXPECT_LT (slowestDestructionMs, Link::stopTimeoutMs);

    if (c.holdsTheClose)
        file.releaseCloses();
    else
        file.releaseOpens();

    // The call left waiting still has to return (an open then closes what it opened):
    // until then the file reads as busy, and the link is asked again.
    Link link;
    link.connect (file.getPath());
    EXPECT_TRUE (eventually (
        [&]
        {
            const auto status = link.getStatusText();

            if (status == messages::portBusy)
                link.connect (file.getPath());

            return status == messages::configurationFailed;
        },
        5000))
        << "the file is still busy: \"" << link.getStatusText() << "\"";
}

INSTANTIATE_TEST_SUITE_P (Driver, HeldUpCalls,
                          ::testing::Values (HeldUpCallCase { "Open", false, { 0, 100, 400, 900, 1100, 1600, 2500 } },
                                             HeldUpCallCase { "Close", true, { 100, 0, 300, 1100, 2500 } }),
                          nameOf<HeldUpCallCase>);

TEST (HeldUpSettings, GivenUpTheyStopAndNeverReachADescriptorReusedMeanwhile)
{
    HeldOpenFile file;

    if (! file.isReady())
        GTEST_SKIP() << "cannot mount a user-space file system here (needs /dev/fuse and root)";

    // Another port of this process, whose holder has set its line.
    PseudoTerminal other;
    ASSERT_TRUE (setHoldersLine (other.getDeviceEnd()));
    const auto before = describeLine (other.getDeviceEnd());
    const int otherPort = ::open (other.getPortPath().toRawUTF8(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE (otherPort, 0);

    // The open succeeds, the line settings wait in the driver past the open wait,
    // and the caller closes the port at once, as the link's failure path does.
    file.releaseOpens();
    file.holdSettingsReads();

    SerialPort port;
    EXPECT_EQ (openOutcome (port, file.getPath()), messages::cannotConfigureRate);
    ASSERT_TRUE (port.isOpen());
    const auto closedDescriptor = static_cast<int> (port.getNativeHandle());
    port.closePort();
    ASSERT_EQ (file.getSettingsReadsSeen(), 1);

    // The freed number is taken by the other port, as the next open of this process
    // would take it.
    ASSERT_EQ (::dup3 (otherPort, closedDescriptor, O_CLOEXEC), closedDescriptor);
    ::close (otherPort);

    // Once the driver lets the settings go, their thread ends without a further
    // request to the port it was given up for; the other port's line is as its
    // holder left it.
    const auto ioctlsAfterTheClose = file.getIoctlsSeen();
    file.releaseSettingsReads();
    SerialPort later;
    EXPECT_TRUE (
        eventually ([&] { return openOutcome (later, file.getPath()) == messages::configurationFailed; }, 5000));
    EXPECT_EQ (describeLine (other.getDeviceEnd()), before);
    EXPECT_EQ (file.getSettingsReadsSeen(), 2) << "the later open reads the settings once";
    EXPECT_EQ (file.getIoctlsSeen() - ioctlsAfterTheClose, 2)
        << "the given-up settings went on after the close (the later open asks for two)";
    ::close (closedDescriptor);
}

} // namespace
} // namespace kolt
