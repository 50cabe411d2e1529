// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
/*
    VmLinkProbe: proves the POSIX serial port and kolt::Link through a real kernel
    serial driver (an FTDI adapter, a CDC-ACM device). scripts/vm.sh runs it in a
    Linux guest against QuorvanKoltSim; it needs a device and root, so it is no
    CTest test.

    VmLinkProbe line PORT
        The line as the driver reports it while kolt::SerialPort holds it: raw 8N1 at
        3,000,000 baud, no flow control, DTR and RTS inactive. Then a kolt::Link: the
        handshake with all 44 controls; DTR and RTS still inactive, read through the
        link's own descriptor; a second link in another process (root, as this
        program runs) gets the port-busy text and leaves DTR and RTS as they were; a
        plain open by a user that is not root is refused; control 3 written, read
        back, restored and read back.

    VmLinkProbe unplug PORT UNPLUG-COMMAND REPLUG-COMMAND [TRACE-FILE]
        While a connected link polls, the shell command UNPLUG-COMMAND removes the
        adapter: the link must fail with the read or write failure text, promptly,
        with its descriptor closed, and without spinning afterwards. REPLUG-COMMAND
        brings it back, and connect on the same link must succeed with a fresh
        handshake: its first request after the replug carries sequence 0 in the
        simulated device's trace (TRACE-FILE; without one the host is asked to look
        at its trace from the replug on, with a "HOST trace-fresh-handshake" line).

    VmLinkProbe unplug-destroy PORT UNPLUG-COMMAND REPLUG-COMMAND
        A connected link destroyed as the adapter is removed must return within its
        stop bound; then the adapter is plugged back.

    VmLinkProbe stall PORT STOP-COMMAND CONTINUE-COMMAND
        While a connected link polls, STOP-COMMAND stops the device (SIGSTOP to the
        simulated device): the link must fail with a time-out text. Then, through
        kolt::SerialPort alone, frames are written until the driver stops taking
        them: writeAll must end in "Serial write timeout" within its budget.
        The port is closed with the device still stopped (cdc_acm holds such a close
        for 30 s): closePort must return within its bound and the port read as busy
        until CONTINUE-COMMAND lets the device go on. Run it last on a device: what
        was held up flows again only with the next writes, and the device's answers
        to requests it had queued then meet the next link.

    VmLinkProbe held PORT HOLDER-PID
        Another program (HOLDER-PID, cat in the guest) holds the port with a plain
        open and no lock: a link must get the port-busy text without opening the
        device, and the holder's line settings and modem lines, read through a copy
        of the holder's own descriptor (pidfd_getfd, no open), must be unchanged.

    VmLinkProbe lock-file PORT
        While a link holds the port, its UUCP lock file (/run/lock/LCK..NAME) names
        this process; once the link has let the port go, the file is gone.

    VmLinkProbe open-wait PORT STOP-COMMAND CONTINUE-COMMAND
        STOP-COMMAND stops the device; a child process then fills the port with data
        the device never takes and closes it, which the driver holds (cdc_acm: its
        30 s closing wait). Links opening the port meanwhile wait in the kernel: they
        are destroyed at different moments of that wait, each within its stop bound,
        without the process ending, for longer than the stop bound in all. Then
        CONTINUE-COMMAND lets the device go on, and a link connects again.

    VmLinkProbe busy PORT
        Used by "line" and the shell steps: connects a link to a port something else
        holds; exits 0 when it is refused with the port-busy text.

    VmLinkProbe watch-ports SECONDS
        What a program that shows the ports does, without a window: listSerialPorts()
        every 500 ms on a thread of its own, with one timestamped NOTE line for each
        port that appears in the list or vanishes from it, for SECONDS or until
        SIGTERM or SIGINT. Meanwhile inotify watches the opens of the listed ports'
        nodes, of /dev/ttyUSB0 and /dev/ttyACM0, and of every tty node in /dev (a
        node that comes back is watched again). It fails on any open during the
        watch, and on a change the list showed 2 s or more after the kernel's
        record of it (the USB disconnect; the driver's line naming the new tty);
        the delays are reported. Then it opens each listed port once itself, and
        requires the watch to see that.

    Each passed step prints a PASS line; NOTE lines report figures. A failure
    prints one FAIL line. Exit status: 0 all passed, 1 a step failed, 2 wrong
    arguments.
*/

#include "controls/ControlTable.h"
#include "link/Link.h"
#include "link/Messages.h"
#include "link/PortList.h"
#include "link/SerialPort.h"
#include "tests/probe/ProbeSteps.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <limits>
#include <map>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace
{
using namespace kolt::probe;

enum ExitCode
{
    allPassed = 0,
    stepFailed = 1,
    wrongArguments = 2
};

namespace timing
{
constexpr int connectLimitMs = 5000;
constexpr int writeSettleMs = 300;
constexpr int readBackLimitMs = 3000;
constexpr int busyLimitMs = 3000;
constexpr int childLimitMs = 10000;

/** How often the unplug watch looks at the link, and how long it waits at most. */
constexpr int failureWatchStepMs = 1;
constexpr int failureLimitMs = 10000;

/** Bounds that only a hang or a spin breaks; the figures themselves are reported. */
constexpr double failureBoundMs = 2000.0;
constexpr int cpuWindowMs = 1000;
constexpr double cpuBoundPercent = 25.0;

constexpr int deviceLimitMs = 30000;

/** How often the port watch looks at inotify and the list's changes; how long a
    listing may take at most; how late the list may show a change the kernel has
    logged (a listing every 500 ms, and TCG is slow).
*/
constexpr int watchStepMs = 100;
constexpr int listingLimitMs = 5000;
constexpr double listChangeBoundMs = 2000.0;

/** How long a stopped device may take, once it goes on, to answer a link again. */
constexpr int recoveryLimitMs = 60000;
constexpr int reopenStepMs = 50;

} // namespace timing

constexpr int testedControlId = 3; // "Delay feedback", 0 to 65535
constexpr uid_t nobodyId = 65534;

juce::String milliseconds (double ms)
{
    return juce::String (ms, 1) + " ms";
}

/** The device path the link opens for a port name. */
juce::String devicePathOf (const juce::String& portName)
{
    return portName.containsChar ('/') ? portName : "/dev/" + portName;
}

//==============================================================================
/** The descriptor this process holds on the device, found through /proc/self/fd,
    so that the line can be read without opening the port again (an open raises
    DTR and RTS). -1 when there is none.
*/
int heldDescriptorOf (const juce::String& devicePath)
{
    const auto wanted = juce::File (devicePath).getLinkedTarget().getFullPathName();
    int found = -1;

    if (auto* directory = ::opendir ("/proc/self/fd"))
    {
        while (auto* entry = ::readdir (directory))
        {
            char target[512] = {};
            const auto path = "/proc/self/fd/" + juce::String (entry->d_name);
            const auto length = ::readlink (path.toRawUTF8(), target, sizeof (target) - 1);

            // A removed device's descriptor reads as "/dev/ttyUSB0 (deleted)".
            if (length > 0 && juce::String (target).upToFirstOccurrenceOf (" ", false, false) == wanted)
                found = juce::String (entry->d_name).getIntValue();
        }

        ::closedir (directory);
    }

    return found;
}

/** DTR and RTS as the driver reports them on a descriptor. */
juce::String modemLinesOf (int fd)
{
    int lines = 0;
    require (::ioctl (fd, TIOCMGET, &lines) == 0,
             "TIOCMGET failed: " + juce::String (std::strerror (errno)) + " (the driver reports no modem lines)");
    return juce::String ("DTR ") + ((lines & TIOCM_DTR) != 0 ? "active" : "inactive") + ", RTS "
           + ((lines & TIOCM_RTS) != 0 ? "active" : "inactive");
}

constexpr const char* linesInactive = "DTR inactive, RTS inactive";

/** The line settings the driver reports: raw 8N1 at 3,000,000 baud without flow control. */
void requireRawLineAt3Mbaud (int fd)
{
    termios line {};
    require (::tcgetattr (fd, &line) == 0, "tcgetattr failed on the open port");
    require (::cfgetospeed (&line) == B3000000 && ::cfgetispeed (&line) == B3000000,
             "the driver reports another line rate than 3000000 baud");
    require ((line.c_cflag & CSIZE) == CS8 && (line.c_cflag & (PARENB | CSTOPB)) == 0, "the line is not 8N1");
    require ((line.c_cflag & CRTSCTS) == 0 && (line.c_iflag & (IXON | IXOFF)) == 0, "the line has flow control");
    require ((line.c_cflag & (CLOCAL | CREAD)) == (CLOCAL | CREAD), "the line does not ignore the modem lines");
    require ((line.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) == 0 && (line.c_oflag & OPOST) == 0
                 && (line.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP)) == 0,
             "the line is not raw");
}

//==============================================================================
/** Connects and requires the handshake's read of all 44 controls; returns it. */
kolt::ControlMap connectLink (kolt::Link& link, const juce::String& portName)
{
    link.connect (portName);
    kolt::ControlMap snapshot;
    const auto waited = waitForSnapshot (link, snapshot, timing::connectLimitMs);
    require (waited.has_value() && link.isConnected(), "the link did not connect: " + link.getStatusText());
    require (snapshot.size() == kolt::numControls, "the link read " + juce::String (snapshot.size()) + " controls");

    for (const auto& control : kolt::controlTable)
        valueOf (snapshot, control.id);

    note ("link connected on " + portName + " after " + milliseconds (*waited));
    return snapshot;
}

void writeAndReadBack (kolt::Link& link, int value)
{
    require (link.isConnected(), "the link dropped: " + link.getStatusText());
    link.setControl (testedControlId, value);
    juce::Thread::sleep (timing::writeSettleMs);
    link.requestRefresh();

    kolt::ControlMap readBack;
    require (waitForSnapshot (link, readBack, timing::readBackLimitMs).has_value(),
             "no read of all controls after the write: " + link.getStatusText());
    require (valueOf (readBack, testedControlId) == value,
             "control 3 reads " + juce::String (valueOf (readBack, testedControlId)) + ", not " + juce::String (value));
}

/** Runs a child process to its end within the limit; returns its exit status, or -1. */
int waitForChild (pid_t child, int limitMs)
{
    const auto deadline = now() + limitMs;
    int status = 0;

    while (::waitpid (child, &status, WNOHANG) == 0)
    {
        if (now() > deadline)
        {
            ::kill (child, SIGKILL);
            ::waitpid (child, &status, 0);
            return -1;
        }

        juce::Thread::sleep (5);
    }

    return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
}

/** This program again, with the arguments given, as a child process. */
int runSelf (const juce::StringArray& arguments)
{
    const pid_t child = ::fork();
    require (child >= 0, "fork failed");

    if (child == 0)
    {
        std::vector<std::string> texts { "/proc/self/exe" };

        for (auto& argument : arguments)
            texts.push_back (argument.toStdString());

        std::vector<char*> argv;

        for (auto& text : texts)
            argv.push_back (text.data());

        argv.push_back (nullptr);
        ::execv (argv[0], argv.data());
        ::_exit (127);
    }

    return waitForChild (child, timing::childLimitMs);
}

/** A plain open of the device by a user that is not root: what errno it got, 0 if it opened. */
int openAsNobody (const juce::String& devicePath)
{
    // The node is made world-readable for the moment, so that only the port's
    // exclusive mode can turn the user away.
    struct stat node
    {
    };
    require (::stat (devicePath.toRawUTF8(), &node) == 0, "cannot stat " + devicePath);
    require (::chmod (devicePath.toRawUTF8(), 0666) == 0, "cannot chmod " + devicePath);

    const pid_t child = ::fork();
    require (child >= 0, "fork failed");

    if (child == 0)
    {
        if (::setgid (nobodyId) != 0 || ::setuid (nobodyId) != 0)
            ::_exit (255);

        const int fd = ::open (devicePath.toRawUTF8(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ::_exit (fd >= 0 ? 0 : errno);
    }

    const auto result = waitForChild (child, timing::childLimitMs);
    ::chmod (devicePath.toRawUTF8(), node.st_mode & 07777);
    require (result != 255 && result != -1, "the child could not become user nobody");
    return result;
}

//==============================================================================
void probeLine (const juce::String& portName)
{
    const auto devicePath = devicePathOf (portName);

    {
        kolt::SerialPort port;
        port.openPort (portName);
        const auto fd = static_cast<int> (port.getNativeHandle());
        requireRawLineAt3Mbaud (fd);
        require (modemLinesOf (fd) == linesInactive, "while the port is open: " + modemLinesOf (fd));
        pass (portName
              + " open through kolt::SerialPort: the driver reports raw 8N1 at 3000000 baud, no flow "
                "control, DTR and RTS inactive");
    }

    kolt::Link link;
    const auto snapshot = connectLink (link, portName);
    pass ("link connected: identity, firmware and all 44 controls read (" + link.getStatusText() + ")");

    const auto held = heldDescriptorOf (devicePath);
    require (held >= 0, "no descriptor of the link's on " + devicePath);
    requireRawLineAt3Mbaud (held);
    require (modemLinesOf (held) == linesInactive, "while the link is connected: " + modemLinesOf (held));
    pass ("while the link is connected, through its own descriptor: 3000000 baud, " + modemLinesOf (held));

    const auto busy = runSelf ({ "busy", portName });
    require (busy == 0, "a second link in another process (root) was not refused with the port-busy text (exit "
                            + juce::String (busy) + ")");
    require (modemLinesOf (held) == linesInactive,
             "after a second link (root) was refused, the holder's line reads " + modemLinesOf (held));
    require (link.isConnected(), "the holding link dropped: " + link.getStatusText());
    pass ("a second link in another process, run as root, got \"" + juce::String (kolt::messages::portBusy)
          + "\"; the holder's DTR and RTS are still inactive");

    const auto plainOpen = openAsNobody (devicePath);
    require (plainOpen != 0, "a plain open by user nobody succeeded while the link held the port");
    require (modemLinesOf (held) == linesInactive,
             "after a refused plain open, the holder's line reads " + modemLinesOf (held));
    pass ("a plain open by user nobody was refused (" + juce::String (std::strerror (plainOpen))
          + "); DTR and RTS still inactive");

    const auto saved = valueOf (snapshot, testedControlId);
    const auto testValue = saved == 0xFFFF ? 0xFFFE : saved + 1;
    writeAndReadBack (link, testValue);
    writeAndReadBack (link, saved);
    pass ("control 3 written as " + juce::String (testValue) + ", read back, restored to " + juce::String (saved)
          + " and read back");
}

int probeBusy (const juce::String& portName)
{
    kolt::Link link;
    link.connect (portName);
    const auto start = now();

    while (now() - start < timing::busyLimitMs)
    {
        if (link.getStatusText() == kolt::messages::portBusy)
            return link.isConnected() ? stepFailed : allPassed;

        juce::Thread::sleep (snapshotPollMs);
    }

    note ("the second link shows \"" + link.getStatusText() + "\"");
    return stepFailed;
}

//==============================================================================
/** The kernel's log, read through /dev/kmsg, whose records carry the kernel's
    monotonic time in microseconds: the moment an adapter was removed is the
    kernel's "USB disconnect" record. A record this program writes itself ties
    that clock to juce::Time::getMillisecondCounterHiRes().
*/
class KernelLog
{
public:
    /** Writes a record and notes when, on both clocks. */
    void calibrate()
    {
        const auto marker = "kolt-probe-clock " + juce::String (juce::Random::getSystemRandom().nextInt64());
        const int fd = ::open ("/dev/kmsg", O_WRONLY);
        require (fd >= 0, "cannot write /dev/kmsg");
        const auto before = now();
        // Only a record that ends its line is complete, and shown to readers.
        const auto record = marker + "\n";
        const auto written = ::write (fd, record.toRawUTF8(), record.getNumBytesAsUTF8());
        const auto after = now();
        ::close (fd);
        require (written > 0, "cannot write /dev/kmsg");

        const auto kernelMs = lastRecordTimeMs (marker);
        require (kernelMs.has_value(), "the clock record did not show in /dev/kmsg");
        kernelMinusLocalMs = *kernelMs - (before + after) / 2.0;
    }

    /** The last record containing text, in juce::Time::getMillisecondCounterHiRes() time. */
    std::optional<double> lastRecordLocalMs (const juce::String& text) const
    {
        if (auto kernelMs = lastRecordTimeMs (text))
            return *kernelMs - kernelMinusLocalMs;

        return std::nullopt;
    }

    /** One record: when, in juce::Time::getMillisecondCounterHiRes() time, and its message. */
    struct Record
    {
        double localMs;
        juce::String message;
    };

    /** The records written from localMs on, oldest first. */
    std::vector<Record> recordsSince (double localMs) const
    {
        std::vector<Record> found;

        for (auto& record : readRecords())
            if (record.localMs - kernelMinusLocalMs >= localMs)
                found.push_back ({ record.localMs - kernelMinusLocalMs, record.message });

        return found;
    }

    /** A moment in juce::Time::getMillisecondCounterHiRes() time as the kernel's log
        shows it: seconds since boot.
    */
    double kernelSecondsAt (double localMs) const { return (localMs + kernelMinusLocalMs) / 1000.0; }

private:
    static std::optional<double> lastRecordTimeMs (const juce::String& text)
    {
        std::optional<double> found;

        for (auto& record : readRecords())
            if (record.message.contains (text))
                found = record.localMs;

        return found;
    }

    /** Every record the kernel still holds, its time on the kernel's clock. */
    static std::vector<Record> readRecords()
    {
        std::vector<Record> records;
        const int fd = ::open ("/dev/kmsg", O_RDONLY | O_NONBLOCK);

        if (fd < 0)
            return records;

        char record[8192];

        for (;;)
        {
            const auto count = ::read (fd, record, sizeof (record) - 1);

            if (count < 0 && errno == EPIPE)
                continue; // records overwritten while reading

            if (count <= 0)
                break;

            record[count] = 0;
            const juce::String line (record);

            // "6,1234,5678901,-;message\n KEY=value...": priority, sequence,
            // microseconds, flags; then the device's properties, one a line.
            records.push_back (
                { juce::StringArray::fromTokens (line, ",", "")[2].getLargeIntValue() / 1000.0,
                  line.fromFirstOccurrenceOf (";", false, false).upToFirstOccurrenceOf ("\n", false, false) });
        }

        ::close (fd);
        return records;
    }

    double kernelMinusLocalMs = 0;
};

double processCpuMs()
{
    rusage usage {};
    ::getrusage (RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0
           + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

void runCommand (const juce::String& command)
{
    require (std::system (command.toRawUTF8()) == 0, "the command failed: " + command);
}

/** The first port of the same kind (ttyUSB*, ttyACM*) that exists, waiting for one. */
juce::String waitForPortLike (const juce::String& devicePath)
{
    const auto prefix = juce::File (devicePath).getFileName().trimCharactersAtEnd ("0123456789");
    const auto start = now();

    while (now() - start < timing::deviceLimitMs)
    {
        for (int number = 0; number < 8; ++number)
            if (juce::File ("/dev/" + prefix + juce::String (number)).exists())
                return "/dev/" + prefix + juce::String (number);

        juce::Thread::sleep (20);
    }

    throw ProbeFailure (
        ("no /dev/" + prefix + "* within " + juce::String (timing::deviceLimitMs) + " ms").toStdString());
}

void waitForPortGone (const juce::String& devicePath)
{
    const auto start = now();

    while (juce::File (devicePath).exists())
    {
        require (now() - start < timing::deviceLimitMs, devicePath + " is still there after the removal");
        juce::Thread::sleep (20);
    }
}

/** The first identify request in the trace file after the offset. */
juce::String firstRequestAfter (const juce::File& trace, juce::int64 offset)
{
    juce::FileInputStream in (trace);

    if (! in.openedOk() || ! in.setPosition (offset))
        return {};

    while (! in.isExhausted())
    {
        const auto line = in.readNextLine();

        // A request the failed link wrote just before the removal may still arrive
        // after it: the handshake is the first identify.
        if (line.contains ("host->dev identify"))
            return line;
    }

    return {};
}

void probeUnplug (const juce::String& portName, const juce::String& unplugCommand, const juce::String& replugCommand,
                  const juce::String& tracePath)
{
    const auto devicePath = devicePathOf (portName);
    KernelLog kernelLog;
    kernelLog.calibrate();

    kolt::Link link;
    connectLink (link, portName);
    juce::Thread::sleep (200); // a few status polls: the link is in its connected rhythm

    runCommand (unplugCommand);
    const auto watchStart = now();

    while (link.isConnected() && now() - watchStart < timing::failureLimitMs)
        juce::Thread::sleep (timing::failureWatchStepMs);

    const auto failedAt = now();
    require (! link.isConnected(), "the link still reads as connected " + milliseconds (failedAt - watchStart)
                                       + " after the removal was asked for");

    const auto status = link.getStatusText();
    require (status == kolt::messages::readFailed || status == kolt::messages::writeFailed,
             "after the removal the link shows \"" + status + "\"");

    const auto removedAt = kernelLog.lastRecordLocalMs ("USB disconnect");
    require (removedAt.has_value(), "the kernel logged no USB disconnect");
    const auto failureMs = failedAt - *removedAt;
    require (failureMs < timing::failureBoundMs, "the link failed " + milliseconds (failureMs) + " after the removal");

    const auto cpuBefore = processCpuMs();
    juce::Thread::sleep (timing::cpuWindowMs);
    const auto cpuPercent = (processCpuMs() - cpuBefore) * 100.0 / timing::cpuWindowMs;
    require (cpuPercent < timing::cpuBoundPercent,
             "the process used " + juce::String (cpuPercent, 1) + " % of a core in the second after the failure");

    require (heldDescriptorOf (devicePath) < 0, "the link's descriptor on " + devicePath + " is still open");
    pass ("unplug: the link showed \"" + status + "\" " + milliseconds (failureMs)
          + " after the kernel's USB disconnect, descriptor closed; CPU in the second after: "
          + juce::String (cpuPercent, 1) + " % of a core");

    waitForPortGone (devicePath);
    runCommand (replugCommand);
    const auto newPath = waitForPortLike (devicePath);
    note ("after the replug the port is " + newPath + (newPath == devicePath ? " (the same name)" : " (a new name)"));
    juce::Thread::sleep (500); // the driver's own start-up on the new device

    const juce::File trace (tracePath);
    const auto traceOffset = tracePath.isEmpty() ? 0 : trace.getSize();

    require (! link.isConnected(), "the link reconnected by itself");
    connectLink (link, newPath == devicePath ? portName : newPath);

    if (tracePath.isEmpty())
    {
        std::cout << "HOST trace-fresh-handshake" << std::endl;
        pass ("replug: connect on the same link succeeded (" + link.getStatusText() + ")");
    }
    else
    {
        const auto first = firstRequestAfter (trace, traceOffset);
        require (first.contains ("identify(1) seq 0 "), "the handshake after the replug started with: " + first);
        pass ("replug: connect on the same link succeeded with a fresh handshake (the device's trace: "
              + first.upToFirstOccurrenceOf (" |", false, false) + ")");
    }
}

/** A link destroyed while the adapter goes away, then the adapter plugged back. */
void probeDestroyDuringRemoval (const juce::String& portName, const juce::String& unplugCommand,
                                const juce::String& replugCommand)
{
    const auto devicePath = devicePathOf (portName);

    {
        auto doomed = std::make_unique<kolt::Link>();
        connectLink (*doomed, portName);
        runCommand (unplugCommand);
        const auto destroyStart = now();
        doomed.reset();
        const auto destroyMs = now() - destroyStart;
        require (destroyMs < kolt::Link::stopTimeoutMs, "destroying the link took " + milliseconds (destroyMs));
        pass ("a link destroyed during the removal returned after " + milliseconds (destroyMs));
    }

    waitForPortGone (devicePath);
    runCommand (replugCommand);
    waitForPortLike (devicePath);
}

//==============================================================================
/** The link's UUCP lock file for a port in /dev. */
juce::File lockFileOf (const juce::String& portName)
{
    return juce::File ("/run/lock/LCK.." + juce::File (devicePathOf (portName)).getFileName());
}

void probeStall (const juce::String& portName, const juce::String& stopCommand, const juce::String& continueCommand)
{
    kolt::Link link;
    connectLink (link, portName);
    juce::Thread::sleep (200);

    runCommand (stopCommand);
    const auto stopStart = now();

    while (link.isConnected() && now() - stopStart < timing::failureLimitMs)
        juce::Thread::sleep (timing::failureWatchStepMs);

    const auto status = link.getStatusText();
    require (! link.isConnected(), "the link still reads as connected with the device stopped");
    require (status == kolt::messages::responseTimeout || status == kolt::messages::writeTimeout,
             "with the device stopped the link shows \"" + status + "\"");
    pass ("with the device stopped, the link showed \"" + status + "\" after " + milliseconds (now() - stopStart));

    // The link's requests are small enough for the driver's buffers; this fills them.
    constexpr std::size_t frameBytes = 1024;
    constexpr std::size_t mostBytes = 8 * 1024 * 1024;
    const kolt::Payload filler (frameBytes, 0);
    std::size_t taken = 0;
    juce::String failure;
    double lastCallMs = 0;

    {
        kolt::SerialPort port;
        port.openPort (portName);

        while (taken < mostBytes && failure.isEmpty())
        {
            const auto callStart = now();

            try
            {
                port.writeAll (filler);
                taken += frameBytes;
            }
            catch (const std::runtime_error& e)
            {
                failure = e.what();
            }

            lastCallMs = now() - callStart;
        }

        // With the device still stopped, cdc_acm holds the close of the descriptor for
        // its closing wait (30 s) whatever is flushed: the bytes are already in USB
        // transfers. closePort must return within its own wait all the same, and the
        // port must read as busy until the driver lets it go.
        const auto closeStart = now();
        port.closePort();
        const auto closeMs = now() - closeStart;
        require (closeMs < timing::failureBoundMs, "closing the port took " + milliseconds (closeMs));

        kolt::SerialPort next;
        juce::String nextOpen = "opened";

        try
        {
            next.openPort (portName);
        }
        catch (const std::runtime_error& e)
        {
            nextOpen = e.what();
        }

        require (nextOpen == kolt::messages::portBusy,
                 "an open while the driver still closed the port gave: " + nextOpen);
        pass ("with the device stopped, closePort returned after " + milliseconds (closeMs)
              + " and the port read as busy while the driver held its close");

        // The lock file stays until the close is done: another program sees the port
        // taken instead of waiting in the kernel for the close.
        require (lockFileOf (portName).exists(), "the lock file went before the driver finished closing the port");
        const auto otherStart = now();
        const auto other = runSelf ({ "busy", portName });
        require (other == 0, "a link in another process was not refused with the port-busy text during the held close");
        pass ("during the held close a link in another process got the port-busy text (process start to exit "
              + milliseconds (now() - otherStart) + "); the lock file is still there");

        runCommand (continueCommand);
        const auto continueStart = now();

        for (;;)
        {
            try
            {
                next.openPort (portName);
                break;
            }
            catch (const std::runtime_error&)
            {
                require (now() - continueStart < timing::deviceLimitMs, "the port was still busy "
                                                                            + milliseconds (timing::deviceLimitMs)
                                                                            + " after the device went on");
                juce::Thread::sleep (timing::reopenStepMs);
            }
        }

        pass ("after the device went on, the port opened again after " + milliseconds (now() - continueStart));
    }

    const auto closedAt = now();

    while (lockFileOf (portName).exists())
    {
        require (now() - closedAt < timing::deviceLimitMs, "the lock file is still there after the port was closed");
        juce::Thread::sleep (timing::reopenStepMs);
    }

    require (failure == kolt::messages::writeTimeout,
             "writes to the stopped device " + (failure.isEmpty() ? "never stalled" : "ended in \"" + failure + "\"")
                 + " after " + juce::String (taken) + " bytes");
    require (lastCallMs < kolt::SerialPort::writeBudgetMs + timing::failureBoundMs,
             "the stalled writeAll returned after " + milliseconds (lastCallMs));
    pass ("with the device stopped, the driver took " + juce::String (taken) + " bytes; then writeAll gave \"" + failure
          + "\" after " + milliseconds (lastCallMs));
}

//==============================================================================
/** The descriptor another process holds on the device, found through its /proc/PID/fd; -1 when none. */
int descriptorOfProcess (pid_t holder, const juce::String& devicePath)
{
    const auto wanted = juce::File (devicePath).getLinkedTarget().getFullPathName();
    const auto folder = "/proc/" + juce::String (holder) + "/fd";
    int found = -1;

    if (auto* directory = ::opendir (folder.toRawUTF8()))
    {
        while (auto* entry = ::readdir (directory))
        {
            char target[512] = {};
            const auto path = folder + "/" + juce::String (entry->d_name);

            if (::readlink (path.toRawUTF8(), target, sizeof (target) - 1) > 0 && juce::String (target) == wanted)
                found = juce::String (entry->d_name).getIntValue();
        }

        ::closedir (directory);
    }

    return found;
}

/** The line settings and modem lines as a descriptor reads them. */
juce::String lineStateOf (int fd)
{
    termios line {};
    require (::tcgetattr (fd, &line) == 0, "tcgetattr failed on the holder's descriptor");
    const auto speed = ::cfgetospeed (&line);
    return juce::String ("speed code ") + juce::String (static_cast<int> (speed)) + ", cflag "
           + juce::String::toHexString (static_cast<int> (line.c_cflag)) + ", lflag "
           + juce::String::toHexString (static_cast<int> (line.c_lflag)) + ", iflag "
           + juce::String::toHexString (static_cast<int> (line.c_iflag)) + ", " + modemLinesOf (fd);
}

void probeHeld (const juce::String& portName, pid_t holder)
{
    const auto devicePath = devicePathOf (portName);
    const auto holdersDescriptor = descriptorOfProcess (holder, devicePath);
    require (holdersDescriptor >= 0, "process " + juce::String (holder) + " does not hold " + devicePath);

    // A copy of the holder's own descriptor: no open of the device, which would raise DTR.
    const int pidFd = static_cast<int> (::syscall (SYS_pidfd_open, holder, 0));
    require (pidFd >= 0, "pidfd_open failed: " + juce::String (std::strerror (errno)));
    const int copy = static_cast<int> (::syscall (SYS_pidfd_getfd, pidFd, holdersDescriptor, 0));
    ::close (pidFd);
    require (copy >= 0, "pidfd_getfd failed: " + juce::String (std::strerror (errno)));

    const auto before = lineStateOf (copy);
    const auto start = now();
    juce::String status;

    {
        kolt::Link link;
        link.connect (portName);

        while (now() - start < timing::busyLimitMs && ! link.isConnected()
               && (status = link.getStatusText()) == kolt::messages::connecting)
            juce::Thread::sleep (1);

        require (! link.isConnected(), "the link connected to the port another program holds");
    }

    const auto tookMs = now() - start;
    const auto after = lineStateOf (copy);
    ::close (copy);

    require (status == kolt::messages::portBusy,
             "with the port held by a plain open the link shows \"" + status + "\"");
    require (after == before, "the holder's line changed: before " + before + "; after " + after);
    pass ("a link on " + portName + ", held by process " + juce::String (holder) + " without a lock, showed \"" + status
          + "\" after " + milliseconds (tookMs) + "; the holder's line is unchanged (" + after + ")");
}

//==============================================================================
void probeLockFile (const juce::String& portName)
{
    const auto lockFile = lockFileOf (portName);
    require (! lockFile.exists(), lockFile.getFullPathName() + " is there before the link holds the port");

    juce::String content;

    {
        kolt::Link link;
        connectLink (link, portName);
        content = lockFile.loadFileAsString();
        link.disconnect();
    }

    char expected[16] = {};
    std::snprintf (expected, sizeof (expected), "%10d\n", static_cast<int> (::getpid()));
    require (content == expected, lockFile.getFullPathName() + " held \"" + content.trimEnd()
                                      + "\" while the link held the port, not this process's id");
    require (! lockFile.exists(), lockFile.getFullPathName() + " is still there after the link let the port go");
    pass (lockFile.getFullPathName() + " named this process (\"" + content.trimEnd()
          + "\") while the link held the port, and was gone once the link let it go");
}

//==============================================================================
void probeOpenWait (const juce::String& portName, const juce::String& stopCommand, const juce::String& continueCommand)
{
    const auto devicePath = devicePathOf (portName);
    runCommand (stopCommand);

    // A program without a lock file: it fills the port with data the stopped device
    // never takes and closes it, which cdc_acm holds for its closing wait.
    const pid_t closer = ::fork();
    require (closer >= 0, "fork failed");

    if (closer == 0)
    {
        const int fd = ::open (devicePath.toRawUTF8(), O_RDWR | O_NOCTTY | O_NONBLOCK);

        if (fd < 0)
            ::_exit (3);

        const std::vector<char> filler (4096, 0);
        const auto deadline = now() + 5000;

        while (now() < deadline && ::write (fd, filler.data(), filler.size()) > 0)
        {
        }

        ::close (fd);
        ::_exit (0);
    }

    // The close is under way once the descriptor has left the closer's table.
    const auto closeStart = now();

    while (descriptorOfProcess (closer, devicePath) < 0 && now() - closeStart < 1000)
        juce::Thread::sleep (5);

    while (descriptorOfProcess (closer, devicePath) >= 0 && now() - closeStart < 10000)
        juce::Thread::sleep (5);

    juce::Thread::sleep (200);
    int status = 0;
    require (::waitpid (closer, &status, WNOHANG) == 0, "the other program's close was not held by the driver");

    const auto holdStart = now();
    double slowestMs = 0;
    juce::StringArray figures;
    juce::String lastStatus;

    for (const int lifeMs : { 0, 300, 900, 1500, 2500 })
    {
        auto link = std::make_unique<kolt::Link>();
        link->connect (portName);
        juce::Thread::sleep (lifeMs);
        lastStatus = link->getStatusText();

        const auto destroyStart = now();
        link.reset();
        const auto destroyMs = now() - destroyStart;
        slowestMs = std::max (slowestMs, destroyMs);
        figures.add (juce::String (lifeMs) + " ms: " + milliseconds (destroyMs));
        require (destroyMs < kolt::Link::stopTimeoutMs,
                 "destroying a link after " + juce::String (lifeMs) + " ms took " + milliseconds (destroyMs));
    }

    const auto heldMs = now() - holdStart;
    require (::waitpid (closer, &status, WNOHANG) == 0, "the other program's close ended before the links were done");
    require (heldMs > kolt::Link::stopTimeoutMs,
             "the links were done after " + milliseconds (heldMs) + ", within the stop bound");
    pass ("while another program's close of " + portName
          + " was held, links destroyed during their open returned "
            "after (life: destruction) "
          + figures.joinIntoString (", ") + " over " + milliseconds (heldMs) + "; the last one showed \"" + lastStatus
          + "\"; no abort");

    runCommand (continueCommand);
    const auto continueStart = now();
    require (waitForChild (closer, timing::deviceLimitMs) == 0, "the other program's close did not finish");
    note ("the other program's close finished " + milliseconds (now() - continueStart) + " after the device went on");

    // The opens left waiting finish in the background and close what they opened:
    // then the port is free to this process again.
    for (;;)
    {
        kolt::SerialPort port;

        try
        {
            port.openPort (portName);
            break;
        }
        catch (const std::runtime_error& e)
        {
            require (juce::String (e.what()) == kolt::messages::portBusy,
                     "after the device went on, an open gave \"" + juce::String (e.what()) + "\"");
            require (now() - continueStart < timing::deviceLimitMs,
                     "the port was still busy " + milliseconds (timing::deviceLimitMs) + " after the device went on");
            juce::Thread::sleep (timing::reopenStepMs);
        }
    }

    pass ("after the device went on, the port was free again after " + milliseconds (now() - continueStart));

    // The device then works through the data the other program left in flight; the
    // link connects once it answers again.
    for (;;)
    {
        kolt::Link link;
        link.connect (portName);
        kolt::ControlMap snapshot;

        const auto attemptStart = now();

        if (waitForSnapshot (link, snapshot, timing::connectLimitMs).has_value() && link.isConnected())
            break;

        note ("a link after the device went on showed \"" + link.getStatusText() + "\" after "
              + milliseconds (now() - attemptStart));

        require (now() - continueStart < timing::recoveryLimitMs,
                 "no link connected within " + milliseconds (timing::recoveryLimitMs)
                     + " after the device went on: " + link.getStatusText());
        juce::Thread::sleep (timing::reopenStepMs);
    }

    pass ("after the device went on, a link connected again after " + milliseconds (now() - continueStart));
}


//==============================================================================
/** The port list as a program that shows it keeps it current: listSerialPorts()
    every listIntervalMs on a thread of its own, each change noted with the moment
    the listing that showed it returned. The first listing is the program's start.
*/
class PortListWatch : private juce::Thread
{
public:
    struct Change
    {
        double atMs;
        bool appeared;
        kolt::PortInfo port;
    };

    static constexpr int listIntervalMs = 500;

    PortListWatch()
        : juce::Thread ("port list watch")
    {
        startThread();
    }

    ~PortListWatch() override { stopThread (stopLimitMs); }

    /** Waits for the first listing; the ports it found, or none if it did not return in time. */
    std::optional<std::vector<kolt::PortInfo>> waitForFirstListing (int limitMs)
    {
        if (! firstListed.wait (limitMs))
            return std::nullopt;

        const juce::ScopedLock lock (changesLock);
        return firstPorts;
    }

    /** The changes seen since the last call. */
    std::vector<Change> takeChanges()
    {
        const juce::ScopedLock lock (changesLock);
        return std::exchange (changes, {});
    }

    /** The ports the last listing found. */
    std::vector<kolt::PortInfo> lastPorts() const
    {
        const juce::ScopedLock lock (changesLock);
        std::vector<kolt::PortInfo> ports;

        for (auto& entry : listed)
            ports.push_back (entry.second);

        return ports;
    }

    void stop() { stopThread (stopLimitMs); }

private:
    void run() override
    {
        while (! threadShouldExit())
        {
            const auto ports = kolt::listSerialPorts();
            const auto seenAt = now();
            std::map<juce::String, kolt::PortInfo> current;

            for (auto& port : ports)
                current.emplace (port.name, port);

            {
                const juce::ScopedLock lock (changesLock);

                if (firstListed.wait (0))
                {
                    for (auto& [name, port] : listed)
                        if (current.count (name) == 0)
                            changes.push_back ({ seenAt, false, port });

                    for (auto& [name, port] : current)
                        if (listed.count (name) == 0)
                            changes.push_back ({ seenAt, true, port });
                }
                else
                {
                    firstPorts = ports;
                }

                listed = std::move (current);
            }

            firstListed.signal();
            wait (listIntervalMs);
        }
    }

    static constexpr int stopLimitMs = 5000;

    juce::CriticalSection changesLock;
    std::map<juce::String, kolt::PortInfo> listed;
    std::vector<kolt::PortInfo> firstPorts;
    std::vector<Change> changes;
    juce::WaitableEvent firstListed { true };

    JUCE_DECLARE_NON_COPYABLE (PortListWatch)
};

/** Opens of terminal nodes in /dev, seen through inotify: a watch on /dev for every
    node in it (also one made while watching) and one on each node named, which is
    watched again when its node comes back after a removal.
*/
class NodeOpenWatch
{
public:
    struct Open
    {
        double atMs;
        juce::String path;
        bool byNodeWatch; // else by the watch on /dev
    };

    NodeOpenWatch()
        : fd (::inotify_init1 (IN_NONBLOCK | IN_CLOEXEC))
    {
        require (fd >= 0, "inotify_init1 failed: " + juce::String (std::strerror (errno)));
        devWatch = ::inotify_add_watch (fd, "/dev", IN_OPEN | IN_CREATE | IN_ONLYDIR);
        require (devWatch >= 0, "cannot watch /dev: " + juce::String (std::strerror (errno)));
    }

    ~NodeOpenWatch() { ::close (fd); }

    /** Watches the opens of a node in /dev, from now on and whenever it comes back. */
    void watchNode (const juce::String& path)
    {
        const auto name = juce::File (path).getFileName();
        watchedNames.addIfNotAlreadyThere (name);
        addNodeWatch (name);
    }

    /** Reads what inotify has reported, waiting at most waitMs for the first report. */
    void collect (int waitMs)
    {
        pollfd ready { fd, POLLIN, 0 };

        if (::poll (&ready, 1, waitMs) <= 0)
            return;

        alignas (inotify_event) char buffer[16384];

        for (;;)
        {
            const auto count = ::read (fd, buffer, sizeof (buffer));

            if (count <= 0)
                break;

            const auto seenAt = now();

            for (ssize_t offset = 0; offset < count;)
            {
                const auto& event = *reinterpret_cast<const inotify_event*> (buffer + offset);
                offset += static_cast<ssize_t> (sizeof (inotify_event) + event.len);
                const juce::String name (event.len > 0 ? event.name : "");

                if (event.wd == devWatch)
                {
                    // Only nodes count: the listing may read folders of /dev such as /dev/serial.
                    if ((event.mask & IN_ISDIR) != 0 || ! name.startsWith ("tty"))
                        continue;

                    if ((event.mask & IN_OPEN) != 0)
                        opens.push_back ({ seenAt, "/dev/" + name, false });

                    if ((event.mask & IN_CREATE) != 0 && watchedNames.contains (name))
                    {
                        addNodeWatch (name);
                        comebacks.push_back ({ seenAt, "/dev/" + name, true });
                    }
                }
                else if (nodeWatches.count (event.wd) != 0)
                {
                    if ((event.mask & IN_OPEN) != 0)
                        opens.push_back ({ seenAt, "/dev/" + nodeWatches[event.wd], true });

                    // The node is gone: its watch with it.
                    if ((event.mask & IN_IGNORED) != 0)
                        nodeWatches.erase (event.wd);
                }
            }
        }
    }

    /** The opens and the nodes watched again since the last call. */
    std::vector<Open> takeOpens() { return std::exchange (opens, {}); }
    std::vector<Open> takeComebacks() { return std::exchange (comebacks, {}); }

private:
    void addNodeWatch (const juce::String& name)
    {
        const auto path = "/dev/" + name;
        const int wd = ::inotify_add_watch (fd, path.toRawUTF8(), IN_OPEN);

        // A node already gone again is seen by the watch on /dev alone.
        if (wd >= 0)
            nodeWatches[wd] = name;
    }

    int fd = -1;
    int devWatch = -1;
    juce::StringArray watchedNames;
    std::map<int, juce::String> nodeWatches;
    std::vector<Open> opens, comebacks;

    JUCE_DECLARE_NON_COPYABLE (NodeOpenWatch)
};

volatile std::sig_atomic_t watchEndRequested = 0;

/** The kernel's record of a change of the port list: for a removal the USB
    disconnect, which comes first; for an arrival the driver's line naming the tty.
*/
bool recordsChange (const juce::String& message, const PortListWatch::Change& change)
{
    const auto tty = juce::File (change.port.name).getFileName();

    if (change.appeared)
        return message.contains ("attached to " + tty) || message.contains (tty + ": USB ACM device");

    return message.contains ("USB disconnect") || message.contains ("disconnected from " + tty);
}

juce::String describePort (const kolt::PortInfo& port)
{
    juce::StringArray about { kolt::PortInfo::kindName (port.kind) };
    about.add (port.getUsbIds());
    about.add (port.driver);
    about.removeEmptyStrings();
    return about.joinIntoString (" ");
}

void watchPorts (int seconds)
{
    KernelLog kernelLog;
    kernelLog.calibrate();

    struct sigaction ending
    {
    };
    ending.sa_handler = [] (int) { watchEndRequested = 1; };
    ::sigaction (SIGTERM, &ending, nullptr);
    ::sigaction (SIGINT, &ending, nullptr);

    // The watch on /dev is there before the first listing: the start opens nothing either.
    NodeOpenWatch openWatch;
    const auto start = now();
    const auto stamp = [&] (double atMs)
    {
        return "+" + juce::String ((atMs - start) / 1000.0, 3) + " s (kernel "
               + juce::String (kernelLog.kernelSecondsAt (atMs), 3) + ")";
    };

    std::vector<PortListWatch::Change> seen;
    std::vector<NodeOpenWatch::Open> opens;

    {
        PortListWatch listWatch;
        const auto first = listWatch.waitForFirstListing (timing::listingLimitMs);
        require (first.has_value(),
                 "the first listing did not return within " + juce::String (timing::listingLimitMs) + " ms");

        juce::StringArray names;

        for (auto& port : *first)
        {
            openWatch.watchNode (port.name);
            names.add (port.name);
        }

        // The nodes a program is most likely to open, whether listed now or not.
        for (auto* path : { "/dev/ttyUSB0", "/dev/ttyACM0" })
            openWatch.watchNode (path);

        note ("watching " + juce::String (first->size()) + " ports every "
              + juce::String (PortListWatch::listIntervalMs) + " ms for at most " + juce::String (seconds)
              + " s, and the opens of their nodes: " + names.joinIntoString (", "));

        const auto endAt = start + seconds * 1000.0;

        while (now() < endAt && watchEndRequested == 0)
        {
            openWatch.collect (timing::watchStepMs);

            for (auto& open : openWatch.takeOpens())
            {
                note (stamp (open.atMs) + ": " + open.path + " was opened (seen by the watch on "
                      + (open.byNodeWatch ? "the node" : "/dev") + ")");
                opens.push_back (open);
            }

            for (auto& comeback : openWatch.takeComebacks())
                note (stamp (comeback.atMs) + ": the node " + comeback.path + " is back, watched again");

            for (auto& change : listWatch.takeChanges())
            {
                note (stamp (change.atMs) + ": " + change.port.name + (change.appeared ? " appeared (" : " vanished (")
                      + describePort (change.port) + ")");
                seen.push_back (change);
            }
        }

        listWatch.stop();
        openWatch.collect (0);

        for (auto& open : openWatch.takeOpens())
            opens.push_back (open);

        for (auto& change : listWatch.takeChanges())
            seen.push_back (change);

        const auto endedAt = now();
        note ("the watch ended after " + juce::String ((endedAt - start) / 1000.0, 1) + " s"
              + (watchEndRequested != 0 ? ", asked to" : ""));

        // Each change against the kernel's record of it: the first one after the
        // port's previous change.
        const auto records = kernelLog.recordsSince (start);
        double slowestMs = 0;

        for (std::size_t i = 0; i < seen.size(); ++i)
        {
            const auto& change = seen[i];
            auto from = start, until = std::numeric_limits<double>::max();

            for (std::size_t j = 0; j < seen.size(); ++j)
            {
                if (seen[j].port.name != change.port.name)
                    continue;

                if (j < i)
                    from = seen[j].atMs;
                else if (j > i)
                {
                    until = seen[j].atMs;
                    break;
                }
            }

            const auto record = std::find_if (
                records.begin(), records.end(),
                [&] (auto& r) { return r.localMs > from && r.localMs <= until && recordsChange (r.message, change); });

            const auto what = change.port.name + (change.appeared ? " appeared" : " vanished");
            require (record != records.end(), "the kernel logged nothing about the change: " + what);

            const auto delayMs = change.atMs - record->localMs;
            note (what + " in the list " + milliseconds (delayMs) + " after the kernel's record at "
                  + juce::String (kernelLog.kernelSecondsAt (record->localMs), 3) + " s: \"" + record->message + "\"");
            require (delayMs < timing::listChangeBoundMs,
                     "the list showed the change " + milliseconds (delayMs) + " after the kernel's record: " + what);
            slowestMs = std::max (slowestMs, delayMs);
        }

        if (! opens.empty())
            throw ProbeFailure ((juce::String (opens.size())
                                 + " open(s) of a port's node while only the list was read, the first "
                                 + opens.front().path + " at " + stamp (opens.front().atMs))
                                    .toStdString());
        pass ("the port list watched for " + juce::String ((endedAt - start) / 1000.0, 1)
              + " s: " + juce::String (seen.size()) + " change(s), each in the list at most " + milliseconds (slowestMs)
              + " after the kernel's record; no port's node was opened");
    }

    // The watch would have seen an open: each port listed now, opened once, is seen
    // by its node's watch and by the one on /dev.
    juce::StringArray opened;

    for (auto& port : kolt::listSerialPorts())
    {
        const int fd = ::open (port.name.toRawUTF8(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        require (fd >= 0, "cannot open " + port.name + ": " + juce::String (std::strerror (errno)));
        ::close (fd);

        bool byNode = false, byDev = false;
        const auto openedAt = now();

        while (! (byNode && byDev) && now() - openedAt < timing::listingLimitMs)
        {
            openWatch.collect (timing::watchStepMs);

            for (auto& open : openWatch.takeOpens())
            {
                if (open.path == port.name)
                    (open.byNodeWatch ? byNode : byDev) = true;
            }
        }

        require (byNode && byDev, "an open of " + port.name + " of this program's own was not seen by "
                                      + (byNode ? "the watch on /dev" : "the watch on its node"));
        opened.add (port.name);
    }

    pass ("an open of each listed port (" + opened.joinIntoString (", ")
          + "), made to check the watch, was seen by its node's watch and by the one on /dev");
}

} // namespace

int main (int argc, char* argv[])
{
    const juce::ArgumentList arguments (argc, argv);
    const auto usage = "Usage: VmLinkProbe line PORT\n"
                       "       VmLinkProbe unplug PORT UNPLUG-COMMAND REPLUG-COMMAND [TRACE-FILE]\n"
                       "       VmLinkProbe unplug-destroy PORT UNPLUG-COMMAND REPLUG-COMMAND\n"
                       "       VmLinkProbe stall PORT STOP-COMMAND CONTINUE-COMMAND\n"
                       "       VmLinkProbe held PORT HOLDER-PID\n"
                       "       VmLinkProbe lock-file PORT\n"
                       "       VmLinkProbe open-wait PORT STOP-COMMAND CONTINUE-COMMAND\n"
                       "       VmLinkProbe busy PORT\n"
                       "       VmLinkProbe watch-ports SECONDS\n";

    if (arguments.containsOption ("--help|-h"))
    {
        std::cout << usage;
        return allPassed;
    }

    const auto command = arguments.size() > 0 ? arguments[0].text : juce::String();
    const auto count = arguments.size();
    const bool valid = (command == "line" && count == 2) || (command == "busy" && count == 2)
                       || (command == "unplug" && (count == 4 || count == 5)) || (command == "stall" && count == 4)
                       || (command == "unplug-destroy" && count == 4) || (command == "held" && count == 3)
                       || (command == "lock-file" && count == 2) || (command == "open-wait" && count == 4)
                       || (command == "watch-ports" && count == 2 && arguments[1].text.containsOnly ("0123456789")
                           && arguments[1].text.getIntValue() > 0);

    if (! valid)
    {
        std::cerr << usage;
        return wrongArguments;
    }

    try
    {
        if (command == "line")
            probeLine (arguments[1].text);
        else if (command == "busy")
            return probeBusy (arguments[1].text);
        else if (command == "unplug-destroy")
            probeDestroyDuringRemoval (arguments[1].text, arguments[2].text, arguments[3].text);
        else if (command == "held")
            probeHeld (arguments[1].text, static_cast<pid_t> (arguments[2].text.getIntValue()));
        else if (command == "lock-file")
            probeLockFile (arguments[1].text);
        else if (command == "open-wait")
            probeOpenWait (arguments[1].text, arguments[2].text, arguments[3].text);
        else if (command == "watch-ports")
            watchPorts (arguments[1].text.getIntValue());
        else if (command == "stall")
            probeStall (arguments[1].text, arguments[2].text, arguments[3].text);
        else
            probeUnplug (arguments[1].text, arguments[2].text, arguments[3].text, count == 5 ? arguments[4].text : "");
    }
    catch (const std::exception& failure)
    {
        std::cout << "FAIL " << failure.what() << std::endl;
        return stepFailed;
    }

    return allPassed;
}
