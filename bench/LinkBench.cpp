// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "bench/LinkBench.h"

#include "bench/ChildProcess.h"
#include "bench/FloorHost.h"
#include "bench/WriteBench.h"
#include "controls/ControlBlocks.h"
#include "controls/ControlTable.h"
#include "link/DeviceCommands.h"
#include "link/Frame.h"
#include "link/Link.h"
#include "link/Messages.h"
#include "link/native/PortHolders.h"
#include "link/native/UucpLockFile.h"
#include "link/tests/ManyDescriptors.h"
#include "sim/AnswerPlan.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <sys/resource.h>
#include <unistd.h>

namespace kolt::bench
{

namespace
{
// Measures how fast and how cheaply a Link works against a simulated device in this same process,
// and fills a FigureTable with each result beside a floor. LinkBench::run takes the steps in a
// fixed order: the device alone, a minimal FloorHost, the Link, then check programs, writes, port
// opens and a machine busy with descriptors; later figures use samples of earlier ones. The steps
// share one device, its record of requests and its port, so the record is cleared before requests
// are counted. Overrunning a time limit throws, which ends the run unless the step catches it.
double nowMs() noexcept
{
    return juce::Time::getMillisecondCounterHiRes();
}

// Covers the user and system time of this process with its threads. The simulated device runs in
// it too, so a window's CPU includes the device's share, while running child processes are left
// out.
double processCpuMs()
{
    rusage usage {};
    ::getrusage (RUSAGE_SELF, &usage);

    const auto toMs = [] (const timeval& t)
    { return static_cast<double> (t.tv_sec) * 1000.0 + static_cast<double> (t.tv_usec) / 1000.0; };
    return toMs (usage.ru_utime) + toMs (usage.ru_stime);
}

/** The time one exchange needs on the line at 3,000,000 baud, 10 bits a byte:
    the request frame out, the answer frame back.
*/
double wireLimitMs (std::size_t requestPayload, std::size_t answerPayload)
{
    // The two frames are added up because the answer follows the request and does not overlap it.
    // At 10 bits a byte the line carries 300 bytes in 1 ms, so a request and an answer of 150
    // bytes together need 0.5 ms.
    return sim::wireTimeMs ((frame::overhead + requestPayload) + (frame::overhead + answerPayload));
}

/** How long any single step of the benchmark may take before it counts as a failure. */
constexpr int stepLimitMs = 5000;
constexpr int checkRunLimitMs = 30000;

/** A control written by the write figure: "Delay feedback", 16 bits. */
constexpr int writtenControlId = 3;

/** Takes snapshots in a tight loop (no sleep, so the figure is the link's and
    not the poller's) until one comes; returns the time since start.
*/
double spinForSnapshot (Link& link, ControlMap& snapshot, double start)
{
    const auto deadline = start + stepLimitMs;

    while (nowMs() < deadline)
    {
        // The first snapshot handed out ends the timing. The callers therefore take one snapshot
        // for each connect or refresh; one left over from before would be timed in place of the
        // new one.
        if (link.takeSnapshot (snapshot))
            return nowMs() - start;

        // On a machine with few cores a poller that never yields takes the processor
        // from the very worker and device it is waiting for.
        std::this_thread::yield();
    }

    throw std::runtime_error ("No snapshot within " + std::to_string (stepLimitMs) + " ms; the link says \""
                              + link.getStatusText().toStdString() + "\"");
}

void waitUntilDisconnected (Link& link)
{
    const auto deadline = nowMs() + stepLimitMs;

    while (link.isConnected())
    {
        if (nowMs() >= deadline)
            throw std::runtime_error ("The link did not disconnect within " + std::to_string (stepLimitMs) + " ms");

        juce::Thread::sleep (1);
    }
}

/** One run of a program as a child process: how it ended and what it cost. */
struct ChildRun
{
    int exitStatus = -1;
    double wallMs = 0;
    double peakMemoryKiB = 0;
    std::string output;
};

/** Runs a program to its end (bounded) with its standard streams sent to a temporary file. */
ChildRun runChild (const juce::String& program, const std::vector<juce::String>& arguments)
{
    // If the wait runs out, the throw below destroys child, whose destructor stops and reaps the
    // program, so no run outlives this function.
    ChildProcess child (program, arguments);

    if (! child.waitForExit (checkRunLimitMs))
        throw std::runtime_error (program.toStdString() + " did not end within " + std::to_string (checkRunLimitMs)
                                  + " ms");

    ChildRun run;
    run.exitStatus = child.getExitStatus();
    run.wallMs = child.getWallMs();
    run.peakMemoryKiB = child.getPeakMemoryKiB();
    run.output = child.getOutput().toStdString();
    return run;
}

/** A healthy device whose answers leave at the pace of the real line. */
sim::DeviceSettings wireRateSettings()
{
    sim::DeviceSettings settings;
    settings.wireRate = true;
    return settings;
}

double nan() noexcept
{
    return std::numeric_limits<double>::quiet_NaN();
}
} // namespace

//==============================================================================
LinkBench::LinkBench (BenchOptions optionsToUse)
    : options (std::move (optionsToUse))
    , plan (options.quick ? Plan { 100, 5, 100, 50, 50, 2000, 1 } : Plan { 500, 20, 500, 200, 200, 5000, 3 })
    , device (wireRateSettings())
{
}

LinkBench::~LinkBench() = default;

// The order matters. The device is measured alone first, before a host has opened its port,
// because addLinkFigures subtracts that window from both CPU figures. The floor comes before the
// link, since each link figure is set beside it, and measureDesktop and addWireFigures reuse these
// samples. Rows appear in the table in the order of these calls. measureFloor and measureLink keep
// their host and link as locals, so neither is alive when the next step opens the port.
FigureTable LinkBench::run()
{
    FigureTable table;
    table.addHeading (
        "KoltBench: kolt::Link against the simulated QUORVAN device on a pseudo-terminal, answers paced at "
        "3,000,000 baud 8N1"
        + std::string (options.quick ? " (quick run)" : ""));
    table.addHeading ("Floor: a minimal host loop in the same run (termios raw; write the request frame, poll(), read "
                      "until the answer is whole) against the same device. ratio = value / floor.");

    note ("CPU of the simulated device alone, no host (" + juce::String (plan.windowMs) + " ms)");
    simulatorAlone = idleWindow();
    noteCpu (simulatorAlone);

    FloorResults floor;
    measureFloor (floor);

    LinkResults link;
    measureLink (link);
    addLinkFigures (floor, link, table);

    measureCheckRuns (table);
    WriteBench (options, device).run (table);
    measurePortOpens (table);
    measureDesktop (floor, link, table);
    addWireFigures (floor, table);
    return table;
}

//==============================================================================
void LinkBench::measureFloor (FloorResults& floor)
{
    FloorHost host (device.getPortPath());

    note ("floor: " + juce::String (plan.exchanges) + " of each exchange, back to back");

    // One round times each kind once, so a change in the machine's load during the loop falls on
    // all kinds alike and not on the one measured last.
    for (int i = 0; i < plan.exchanges; ++i)
    {
        floor.identify.add (host.timeExchange (device::identifyCommand));
        floor.status.add (host.timeExchange (device::statusCommand));
        floor.readControls.add (host.timeExchange (controlBlocks::readControlsCommand));
        floor.readExpanded.add (host.timeExchange (controlBlocks::readExpandedControlsCommand));
        floor.setControl.add (
            host.timeExchange (device::setControlCommand, device::controlWritePayload (writtenControlId, 1000 + i)));

        // The pair is timed as one span and not added up from single exchanges, because the sum of
        // two medians need not be the median of the sums.
        auto start = nowMs();
        host.exchange (controlBlocks::readControlsCommand);
        host.exchange (controlBlocks::readExpandedControlsCommand);
        floor.refreshPair.add (nowMs() - start);

        // The same four exchanges that the link's handshake makes, here on a port that is already
        // open, so opening and setting up the port counts against the link.
        start = nowMs();
        host.exchange (device::identifyCommand);
        host.exchange (device::statusCommand);
        host.exchange (controlBlocks::readControlsCommand);
        host.exchange (controlBlocks::readExpandedControlsCommand);
        floor.connectFour.add (nowMs() - start);

        device.clearRequests();
    }

    note ("floor: a status exchange every 50 ms for " + juce::String (plan.windowMs) + " ms");
    // statusIntervals reads the device's whole record, so it has to hold just the polls of the
    // loop below.
    device.clearRequests();

    const auto cpuBefore = processCpuMs();
    const auto start = nowMs();

    while (nowMs() - start < plan.windowMs)
    {
        host.exchange (device::statusCommand);
        // Sleeps for as long as the link's worker waits between passes, so the two loops poll at a
        // comparable rate: an exchange of 1.2 ms would give a period of about 51.2 ms.
        juce::Thread::sleep (Link::connectedPassWaitMs);
    }

    floor.polling.wallMs = nowMs() - start;
    floor.polling.cpuMs = processCpuMs() - cpuBefore;
    floor.pollPeriod = statusIntervals();
    noteCpu (floor.polling);
}

void LinkBench::measureLink (LinkResults& results)
{
    // One link goes through the steps in turn. timeConnects leaves it connected, which the
    // refresh, write and idle steps rely on, as they do not connect it themselves.
    Link link;

    note ("link: connect to the first snapshot, " + juce::String (plan.connects) + " times");
    results.connects = timeConnects (link);

    note ("link: requestRefresh to the fresh snapshot with the worker waiting, " + juce::String (plan.syncedRefreshes)
          + " times");
    results.syncedRefreshes = timeSyncedRefreshes (link);

    note ("link: requestRefresh to the fresh snapshot at a random moment, " + juce::String (plan.anyMomentRefreshes)
          + " times");
    results.anyMomentRefreshes = timeAnyMomentRefreshes (link);

    note ("link: a queued write to the device's stored value, " + juce::String (plan.writes) + " times");
    results.writes = timeWrites (link);

    note ("link: idle and connected for " + juce::String (plan.windowMs) + " ms");
    // Two passes' worth of waiting gives the work of the last write time to finish, so the record
    // cleared next fills with idle polls.
    juce::Thread::sleep (2 * Link::connectedPassWaitMs);
    device.clearRequests();
    results.idle = idleWindow();
    results.pollPeriod = statusIntervals();
    noteCpu (results.idle);

    // A link that dropped out would poll less and use less CPU, and so would look better than it
    // is. The check comes after the window to catch a loss during it.
    if (! link.isConnected())
        throw std::runtime_error ("The link fell over while idle: \"" + link.getStatusText().toStdString() + "\"");
}

Samples LinkBench::timeConnects (Link& link)
{
    // Open, purge, identify, status, both block reads, publication; the last connection stays up.
    Samples times;
    ControlMap snapshot;

    for (int i = 0; i < plan.connects; ++i)
    {
        const auto start = nowMs();
        link.connect (device.getPortPath());
        times.add (spinForSnapshot (link, snapshot, start));

        // Checked after the time is taken, so the check adds nothing to the sample. A snapshot
        // with another number of controls would mean that the timed work was not the full
        // handshake.
        if (snapshot.size() != numControls || ! link.isConnected())
            throw std::runtime_error ("The handshake's snapshot came without a connected link of 44 controls");

        if (i + 1 < plan.connects)
        {
            link.disconnect();
            // Waits for the link to report the end, so the next round times a connect from the
            // disconnected state and not the tail of this one.
            waitUntilDisconnected (link);
        }
    }

    return times;
}

Samples LinkBench::timeSyncedRefreshes (Link& link)
{
    // Each starts while the worker sits in its 50 ms wait, after the pass that
    // published the last read has sent its status poll.
    Samples times;
    ControlMap snapshot;
    // Both ends are included. Staying between 3 and 30 ms keeps the next refresh clear of both
    // ends of the 50 ms wait, so the sample times a waking worker and not one in the middle of a
    // status poll.
    std::uniform_int_distribution<int> intoTheWaitMs (3, 30);

    for (int i = 0; i < plan.syncedRefreshes; ++i)
    {
        // The count that waitForRequests checks starts from here: without this, requests of
        // earlier rounds could make up the 3 at once.
        device.clearRequests();
        const auto start = nowMs();
        link.requestRefresh();
        times.add (spinForSnapshot (link, snapshot, start));

        // The refresh's two block reads, then the same pass's status poll.
        if (! device.waitForRequests (3, stepLimitMs))
            throw std::runtime_error ("The link's pass after a refresh did not poll the status");

        juce::Thread::sleep (intoTheWaitMs (random));
    }

    return times;
}

Samples LinkBench::timeAnyMomentRefreshes (Link& link)
{
    // As a caller that knows nothing of the worker's cycle sees it.
    Samples times;
    ControlMap snapshot;
    // 0 to 100 ms spans two of the worker's 50 ms waits, so the requests fall at varying points of
    // its cycle.
    std::uniform_int_distribution<int> anyMomentMs (0, 2 * Link::connectedPassWaitMs);

    for (int i = 0; i < plan.anyMomentRefreshes; ++i)
    {
        juce::Thread::sleep (anyMomentMs (random));
        const auto start = nowMs();
        link.requestRefresh();
        times.add (spinForSnapshot (link, snapshot, start));
    }

    return times;
}

Samples LinkBench::timeWrites (Link& link)
{
    Samples times;
    std::uniform_int_distribution<int> anyMomentMs (0, 2 * Link::connectedPassWaitMs);
    auto value = device.getControl (writtenControlId);

    for (int i = 0; i < plan.writes; ++i)
    {
        juce::Thread::sleep (anyMomentMs (random));
        // Adding 1 makes each value differ from the stored one; otherwise the loop below would end
        // at once and time nothing. The mask keeps it in 16 bits: 65535 is followed by 0.
        value = (value + 1) & 0xFFFF;

        const auto start = nowMs();
        const auto deadline = start + stepLimitMs;
        link.setControl (writtenControlId, value);

        // Asks the device itself and not the link, so the time ends when the value is stored
        // there, without waiting for the answer to get back to the link.
        while (device.getControl (writtenControlId) != value)
        {
            if (nowMs() >= deadline)
                throw std::runtime_error ("A queued write did not reach the device; the link says \""
                                          + link.getStatusText().toStdString() + "\"");

            std::this_thread::yield();
        }

        times.add (nowMs() - start);
    }

    return times;
}

// Sets each link result beside the floor of the same work: a refresh beside the pair of block
// reads, a connect beside the four exchanges, a write beside one setControl, the idle period
// beside the polling loop. Medians are compared with medians and 99th percentiles with 99th
// percentiles, so a ratio never mixes the two.
void LinkBench::addLinkFigures (const FloorResults& floor, const LinkResults& link, FigureTable& table) const
{
    const auto samplesText = [] (const Samples& samples) { return std::to_string (samples.size()) + " samples"; };
    const auto waitMs = static_cast<double> (Link::connectedPassWaitMs);

    table.add ({ "refreshRoundTripMedian", "refresh round trip, median",
                 "requestRefresh -> fresh snapshot taken, started while the worker waits between passes: its wake-up, "
                 "the two block reads (commands 9 and 11), the publication; takeSnapshot polled with no sleep "
                 "(yielding the processor between polls). Floor: "
                 "the same two exchanges back to back. "
                     + samplesText (link.syncedRefreshes) + ".",
                 link.syncedRefreshes.median(), floor.refreshPair.median(), "ms", 3 });
    table.add ({ "refreshRoundTripP99", "refresh round trip, 99th percentile", "As above, 99th percentile of both.",
                 link.syncedRefreshes.percentile (99), floor.refreshPair.percentile (99), "ms", 3 });
    table.add ({ "connectToFirstSnapshotMedian", "connect -> first snapshot, median",
                 "connect -> the handshake's snapshot taken: wake-up, port open and configuration, purge, identify, "
                 "status, both block reads. Floor: those four exchanges back to back on an open port. "
                     + samplesText (link.connects) + ".",
                 link.connects.median(), floor.connectFour.median(), "ms", 3 });
    table.add ({ "refreshAnyMomentMedian", "refresh at any moment, median",
                 "requestRefresh -> fresh snapshot taken, started at a random moment of the worker's cycle (it may be "
                 "inside a status poll, which finishes first). Floor: the two block reads back to back. "
                     + samplesText (link.anyMomentRefreshes) + ".",
                 link.anyMomentRefreshes.median(), floor.refreshPair.median(), "ms", 3 });
    table.add ({ "refreshAnyMomentP99", "refresh at any moment, 99th percentile", "As above, 99th percentile of both.",
                 link.anyMomentRefreshes.percentile (99), floor.refreshPair.percentile (99), "ms", 3 });
    table.add (
        { "queuedWriteToDeviceMedian", "queued write -> device, median",
          "setControl at a random moment -> the value stored in the device. setControl does not wake the worker: the "
          "write waits for the next pass (up to 50 ms), then one setControl exchange. Floor: one setControl exchange. "
              + samplesText (link.writes) + ".",
          link.writes.median(), floor.setControl.median(), "ms", 3 });
    table.add ({ "queuedWriteToDeviceP99", "queued write -> device, 99th percentile",
                 "As above, 99th percentile of both.", link.writes.percentile (99), floor.setControl.percentile (99),
                 "ms", 3 });
    table.add (
        { "idlePollPeriodMedian", "idle poll period, median",
          "Time between the status requests of a connected link with nothing queued, from the device's arrival times "
          "(expected: 50 ms + one status transaction). Floor: a loop of one status exchange and a 50 ms sleep. "
              + samplesText (link.pollPeriod) + " over " + std::to_string (plan.windowMs) + " ms.",
          link.pollPeriod.median(), floor.pollPeriod.median(), "ms", 3 });
    table.add ({ "idlePollPeriodP99", "idle poll period, 99th percentile", "As above, 99th percentile of both.",
                 link.pollPeriod.percentile (99), floor.pollPeriod.percentile (99), "ms", 3 });
    // The transaction is not timed directly but derived: a median period of 51.4 ms less the 50 ms
    // wait gives 1.4 ms. Whatever the worker's sleep overruns is therefore part of the figure.
    table.add ({ "statusTransactionMedian", "status transaction, median",
                 "Idle poll period minus the 50 ms wait: the link's status transaction with the worker's wake-up and "
                 "timer slack. Floor: one status exchange ("
                     + samplesText (floor.status) + ").",
                 link.pollPeriod.median() - waitMs, floor.status.median(), "ms", 3 });
    // Taking a constant off each period shifts the percentiles by that constant, so it can be
    // subtracted after the percentile is taken.
    table.add ({ "statusTransactionP99", "status transaction, 99th percentile", "As above, 99th percentile of both.",
                 link.pollPeriod.percentile (99) - waitMs, floor.status.percentile (99), "ms", 3 });
    // Both sides lose the device's own share, or the ratio would be drawn towards 1: with 0.5 %
    // for the device, 1.5 % and 1.0 % become 1.0 % and 0.5 %, a ratio of 2 and not 1.5. If the
    // floor's difference comes out as exactly 0, the ratio prints as n/a.
    table.add ({ "idleLinkCpu", "idle connected link, CPU",
                 "Per cent of one core used by the process (getrusage RUSAGE_SELF) over "
                     + std::to_string (plan.windowMs)
                     + " ms with the link connected and idle, minus the same window with the simulated device alone ("
                     + juce::String (simulatorAlone.percentOfOneCore(), 3).toStdString()
                     + " %); includes the device answering 20 polls a second. Floor: the same with the floor's 50 ms "
                       "status loop instead of the link.",
                 link.idle.percentOfOneCore() - simulatorAlone.percentOfOneCore(),
                 floor.polling.percentOfOneCore() - simulatorAlone.percentOfOneCore(), "% of one core", 3 });
}

// Runs the check program from start to exit several times, and once more without arguments for the
// memory that loading it takes. The exit status of that bare run is not looked at, since it is
// expected to end on its usage error. A whole run that fails stops the benchmark, as its time
// would say nothing about a passing one.
void LinkBench::measureCheckRuns (FigureTable& table)
{
    if (options.checkProgram.isEmpty())
    {
        note ("no QuorvanKoltCheck program: its figures are left out");
        return;
    }

    note ("QuorvanKoltCheck: " + juce::String (plan.checkRuns) + " whole runs against the device");
    Samples wallTimes, peakMemory;

    for (int i = 0; i < plan.checkRuns; ++i)
    {
        const auto run = runChild (options.checkProgram, { device.getPortPath() });

        if (run.exitStatus != 0)
            throw std::runtime_error ("QuorvanKoltCheck failed (exit status " + std::to_string (run.exitStatus)
                                      + "): " + run.output);

        wallTimes.add (run.wallMs);
        peakMemory.add (run.peakMemoryKiB / 1024.0);
    }

    // The same program, ending at once on its usage error: what loading it costs.
    const auto bare = runChild (options.checkProgram, {});

    table.add ({ "checkRunWallTime", "QuorvanKoltCheck run, wall time",
                 "A whole passing run as a child process against the device, start to exit (median of "
                     + std::to_string (wallTimes.size())
                     + "). Floor: the sum of its fixed pauses (500 ms second-link grace, 2 x 300 ms after its writes).",
                 wallTimes.median(), checkFixedPausesMs, "ms", 1 });
    // The 100th percentile is the largest sample: for memory the worst run counts, where the wall
    // time above uses the median.
    table.add ({ "checkRunPeakMemory", "QuorvanKoltCheck run, peak memory",
                 "Peak resident memory of that run (wait4 ru_maxrss, largest of the runs). Floor: the same program "
                 "exiting at once on a usage error (no argument).",
                 peakMemory.percentile (100), bare.peakMemoryKiB / 1024.0, "MiB", 2 });
}

/** How busy the machine is: the load averages over 1, 5 and 15 minutes, as uptime shows them. */
static std::string loadAverages()
{
    // The file reads like "0.42 0.30 0.25 1/512 4711", and the first three fields are kept. If it
    // cannot be read, the text is empty, there are fewer than three fields and the result is
    // "unknown".
    const auto fields = juce::StringArray::fromTokens (juce::File ("/proc/loadavg").loadFileAsString(), " ", "");
    return fields.size() >= 3 ? (fields[0] + ", " + fields[1] + ", " + fields[2]).toStdString() : "unknown";
}

/** The processes the holder look-up walks through: the entries of /proc that are process ids. */
static int countProcesses()
{
    int count = 0;

    // Looks at the top level of /proc alone: a name such as 4711 is counted and one such as sys is
    // not.
    for (const auto& entry :
         juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
        count += entry.getFile().getFileName().containsOnly ("0123456789") ? 1 : 0;

    return count;
}

// Each round makes one sample of three kinds, a bare open and close, the look-ups alone, and a
// whole SerialPort open and close, so that a drift in the machine's speed touches them alike. The
// bare open is the floor of both figures, which shows what the look-ups and the locking add to it.
void LinkBench::measurePortOpens (FigureTable& table)
{
    const auto path = device.getPortPath();
    const int opens = options.quick ? 50 : 200;
    note ("port opens: " + juce::String (opens) + " of each kind on " + path);

    Samples plainOpens, lookUps, portOpens;

    for (int i = 0; i < opens; ++i)
    {
        auto start = juce::Time::getMillisecondCounterHiRes();
        const int fd = ::open (path.toRawUTF8(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);

        if (fd < 0)
            throw std::runtime_error ("cannot open " + path.toStdString());

        ::close (fd);
        plainOpens.add (juce::Time::getMillisecondCounterHiRes() - start);

        lookUps.add (timeLookUps (1).median());

        start = juce::Time::getMillisecondCounterHiRes();
        {
            // The inner block ends the port's life before the time is taken, so its destructor
            // counts too.
            SerialPort port;
            port.openPort (path);
            port.closePort();
        }
        portOpens.add (juce::Time::getMillisecondCounterHiRes() - start);
    }

    const auto floorText = " Floor: a plain open() and close() of the same pseudo-terminal (median of "
                           + std::to_string (plainOpens.size()) + ").";
    table.add ({ "holderLookUpMedian", "holder look-ups per open, median",
                 "The look-ups for other holders a port open makes before it opens a terminal: the terminal test, "
                 "the UUCP lock files, and the walk through /proc/<pid>/fd of "
                     + std::to_string (countProcesses()) + " processes (median of " + std::to_string (lookUps.size())
                     + ")." + floorText,
                 lookUps.median(), plainOpens.median(), "ms", 3 });
    table.add ({ "portOpenCloseMedian", "SerialPort open + close, median",
                 "SerialPort::openPort and closePort of the same terminal: the look-ups, the lock file written and "
                 "removed, the open, the lock, the line settings and the close, each bounded by a thread of its own "
                 "(median of "
                     + std::to_string (portOpens.size()) + ")." + floorText,
                 portOpens.median(), plainOpens.median(), "ms", 3 });
}

// Times the queries alone; their results are judged after the clock has been read. The simulated
// port is meant to be free here, so a holder found means that the sample does not stand for an
// ordinary open, and the throw ends the timing.
Samples LinkBench::timeLookUps (int count)
{
    const auto path = device.getPortPath();
    Samples times;

    for (int i = 0; i < count; ++i)
    {
        // What openPort asks before it opens a terminal, besides /proc/locks.
        const auto start = nowMs();
        bool held = native::PortHolders::isTerminal (path) && native::UucpLockFile::isHeld (path);
        const auto lookUp = native::PortHolders::findOtherProcess (path);
        times.add (nowMs() - start);

        held = held || lookUp.processId != 0;

        if (held)
            throw std::runtime_error ("the simulated device's port reads as held by another process");

        // An unfinished look-up stays among the samples, since its time was added already; it is
        // noted and the loop goes on.
        if (! lookUp.finished)
            note ("  a look-up did not finish within its time (" + juce::String (native::PortHolders::lookUpWaitMs)
                  + " ms, " + juce::String (native::PortHolders::lookUpCpuMs)
                  + " ms of CPU): the port would read busy");
    }

    return times;
}

/** Times whole check runs, passing or not; returns what the failed ones printed, one line each. */
std::string LinkBench::timeCheckRuns (int count, Samples& wallTimes)
{
    std::string failures;

    for (int i = 0; i < count; ++i)
    {
        const auto run = runChild (options.checkProgram, { device.getPortPath() });
        // Added before the exit status is looked at, so failed runs count in the times, unlike in
        // measureCheckRuns, where they throw. wallTimes belongs to the caller and is appended to,
        // so two calls can fill one set.
        wallTimes.add (run.wallMs);

        if (run.exitStatus != 0)
        {
            failures += "exit status " + std::to_string (run.exitStatus) + ": " + run.output + "\n";
            note ("  QuorvanKoltCheck failed (exit status " + juce::String (run.exitStatus) + "): " + run.output);
        }
    }

    return failures;
}

namespace
{
/** Another program holding the device's port as a link does (its lock, its lock file,
    exclusive mode): a child process, stopped by its id when the object goes.
*/
class OtherHolder
{
public:
    // Forks a child that opens the port and reports one byte through a pipe: y when openPort
    // succeeded, n when it threw. The constructor waits for that byte for at most stepLimitMs, and
    // holdsThePort tells whether a y came. The port object lives in the child's own copy of this
    // function, so it stays open until the destructor kills the child.
    explicit OtherHolder (const juce::String& path)
    {
        int ready[2] = { -1, -1 };

        if (::pipe2 (ready, O_CLOEXEC) != 0)
            return;

        id = ::fork();

        if (id == 0)
        {
            SerialPort port;
            char result = 'y';

            try
            {
                port.openPort (path);
            }
            catch (const std::exception&)
            {
                result = 'n';
            }

            [[maybe_unused]] const auto written = ::write (ready[1], &result, 1);

            // The child must not leave this block: it is a copy of the whole benchmark and would
            // carry on with it, and port would be destroyed. SIGKILL from the destructor ends the
            // loop.
            for (;;)
                ::pause();
        }

        ::close (ready[1]);
        char result = 0;
        pollfd wait { ready[0], POLLIN, 0 };
        // The tests run left to right, so a failed fork (id -1) skips the wait, and read is called
        // once poll has reported the pipe. As the parent has closed its writing end, a child that
        // dies early shows as end of file: read returns 0 and holds is false.
        holds = id > 0 && ::poll (&wait, 1, stepLimitMs) == 1 && ::read (ready[0], &result, 1) == 1 && result == 'y';
        ::close (ready[0]);
    }

    ~OtherHolder()
    {
        // Guards kill: an id of -1 would address every process this one may signal, and 0 its own
        // process group.
        if (id <= 0)
            return;

        ::kill (id, SIGKILL);
        // Killing alone would leave a zombie; waitpid collects it, and by then the child's
        // descriptors are closed.
        int status = 0;
        ::waitpid (id, &status, 0);
    }

    bool holdsThePort() const noexcept { return holds; }

private:
    pid_t id = -1;
    bool holds = false;

    JUCE_DECLARE_NON_COPYABLE (OtherHolder)
};

/** How often an instance that found its port busy asks again, as the plugin and the panel do. */
constexpr int retryIntervalMs = 2000;
} // namespace

// Keeps one link asking for a port that another process holds and measures the whole process
// meanwhile. The caller must have an OtherHolder in place, or the link could connect and the check
// at the end would throw.
LinkBench::CpuWindow LinkBench::retryWindow (int seconds)
{
    Link link;
    CpuWindow window;
    const auto cpuBefore = processCpuMs();
    const auto start = nowMs();
    const auto end = start + seconds * 1000.0;

    // Asks again every retryIntervalMs once the last attempt has been answered busy.
    for (auto next = start; next < end; next += retryIntervalMs)
    {
        // Sleeps towards a fixed point in time, so the time a connect call takes does not add up
        // over the attempts. With 10 seconds they start at 0, 2, 4, 6 and 8 s. jmax turns a point
        // already passed into no sleep.
        juce::Thread::sleep (static_cast<int> (juce::jmax (0.0, next - nowMs())));
        link.connect (device.getPortPath());
    }

    juce::Thread::sleep (static_cast<int> (juce::jmax (0.0, end - nowMs())));
    window.wallMs = nowMs() - start;
    window.cpuMs = processCpuMs() - cpuBefore;

    // Read after both times, so the check costs nothing in the window. A link in another state did
    // not do the repeated refused attempts that this window is about.
    if (link.isConnected() || link.getStatusText() != messages::portBusy)
        throw std::runtime_error ("The retrying link says \"" + link.getStatusText().toStdString()
                                  + "\" instead of the busy text");

    return window;
}

void LinkBench::measureDesktop (const FloorResults& floor, const LinkResults& link, FigureTable& table)
{
    const int count = options.heldDescriptors;
    const int lookUps = options.quick ? 10 : 50;
    const bool timesChecks = options.checkProgram.isNotEmpty();
    // At least two, so each quiet batch holds more than one run. With 3, the order is 3 quiet
    // runs, 6 beside the descriptors and 3 quiet ones: 6 against 6.
    const int checkRuns = juce::jmax (2, plan.checkRuns);
    Samples quietChecks;
    std::string checkFailures;

    // The check's quiet runs are split around the ones beside the descriptors, so that
    // a load on the machine that rises or falls meanwhile weighs on both alike.
    if (timesChecks)
    {
        note ("desktop: " + juce::String (checkRuns) + " QuorvanKoltCheck runs with no descriptors added");
        checkFailures += timeCheckRuns (checkRuns, quietChecks);
    }

    note ("desktop: " + juce::String (lookUps) + " look-ups with no descriptors added (load " + loadAverages() + ")");
    const auto fewLookUps = timeLookUps (lookUps);

    Samples manyConnects, manyLookUps, manyChecks;
    std::string lookUpsLoad;

    {
        note ("desktop: " + juce::String (ManyDescriptors::desktopProcesses) + " other processes holding "
              + juce::String (count) + " descriptors");
        // The block sets the life of others: the timings inside it run beside the descriptors, and
        // the second quiet batch must stay outside it.
        const ManyDescriptors others (count);

        if (! others.isReady())
            throw std::runtime_error ("Could not make other processes hold " + std::to_string (count) + " descriptors");

        // Taken before the look-ups, so it shows the load they started under and not the load they
        // make.
        lookUpsLoad = loadAverages();
        note ("desktop: " + juce::String (lookUps) + " look-ups (load " + lookUpsLoad + ")");
        manyLookUps = timeLookUps (lookUps);

        if (timesChecks)
        {
            note ("desktop: " + juce::String (2 * checkRuns) + " QuorvanKoltCheck runs");
            checkFailures += timeCheckRuns (2 * checkRuns, manyChecks);
        }

        note ("desktop: connect to the first snapshot, " + juce::String (plan.connects) + " times");

        // A connection whose look-up could not finish reads busy: a figure left out, not a failed run.
        try
        {
            Link desktopLink;
            // A throw leaves manyConnects empty, and the figure further down is added just when it
            // is not. desktopLink is destroyed inside the try, before the next check runs need the
            // port.
            manyConnects = timeConnects (desktopLink);
        }
        catch (const std::runtime_error& e)
        {
            note (juce::String ("  connections left out: ") + e.what());
        }
    }

    if (timesChecks)
    {
        note ("desktop: " + juce::String (checkRuns) + " more QuorvanKoltCheck runs with no descriptors added");
        checkFailures += timeCheckRuns (checkRuns, quietChecks);
    }

    const auto countText = std::to_string (count);
    const auto holdersText = std::to_string (ManyDescriptors::desktopProcesses) + " other processes hold " + countText
                             + " descriptors (pipes, UNIX sockets, open files, /dev/null)";
    table.add ({ "holderLookUpManyMedian", "look-ups, " + countText + " descriptors held, median",
                 "As figure \"holder look-ups per open\", while " + holdersText + ", median of "
                     + std::to_string (manyLookUps.size()) + "; load average (1, 5, 15 min) before them " + lookUpsLoad
                     + ". Floor: the same look-ups with no descriptors added, in the same run. Goal: under 150 ms on "
                       "a quiet 2-core machine.",
                 manyLookUps.median(), fewLookUps.median(), "ms", 3 });

    if (timesChecks)
        table.add ({ "checkRunManyWallTime", "QuorvanKoltCheck run, " + countText + " descriptors held",
                     "A whole run, start to exit, while " + holdersText + " (median of "
                         + std::to_string (manyChecks.size())
                         + "). Floor: the same runs with no descriptors added, half before and half after them ("
                         + std::to_string (quietChecks.size())
                         + "). Goal: within 1.15 times the floor. Load average at the end: " + loadAverages() + "."
                         + (checkFailures.empty() ? std::string()
                                                  : " Runs that failed (timed all the same):\n" + checkFailures),
                     manyChecks.median(), quietChecks.median(), "ms", 3 });

    if (! manyConnects.isEmpty())
        table.add ({ "connectManyMedian", "connect -> first snapshot, " + countText + " descriptors held, median",
                     "As figure \"connect -> first snapshot\", while other processes hold " + countText
                         + " descriptors (median of " + std::to_string (manyConnects.size())
                         + "). Floor: the four exchanges back to back, as there; the same connects with no descriptors "
                           "added took "
                         + juce::String (link.connects.median(), 3).toStdString()
                         + " ms. Goal: within 1.5 times the floor "
                           "on a quiet machine.",
                     manyConnects.median(), floor.connectFour.median(), "ms", 3 });

    if (options.retrySeconds <= 0)
        return;

    // Lives to the end of the function, so it is made after the steps above, which need the port
    // free.
    const OtherHolder holder (device.getPortPath());

    if (! holder.holdsThePort())
        throw std::runtime_error ("Another process could not take the device's port");

    note ("desktop: a link retrying the port another process holds, every " + juce::String (retryIntervalMs)
          + " ms for " + juce::String (options.retrySeconds) + " s");
    const auto retrying = retryWindow (options.retrySeconds);
    noteCpu (retrying);

    note ("desktop: the same process with the link idle, " + juce::String (options.retrySeconds) + " s");
    // A Link that is not told to connect, over the same time as the retrying one, gives what the
    // process costs anyway. The device's share is in both windows and is not subtracted, unlike in
    // idleLinkCpu. The lambda ends the link's life with the window.
    const auto idleWait = [this]
    {
        Link idle;
        CpuWindow window;
        const auto cpuBefore = processCpuMs();
        const auto start = nowMs();
        juce::Thread::sleep (options.retrySeconds * 1000);
        window.wallMs = nowMs() - start;
        window.cpuMs = processCpuMs() - cpuBefore;
        return window;
    }();
    noteCpu (idleWait);

    table.add ({ "retryingLinkCpu", "retrying a held port, " + countText + " descriptors held, CPU",
                 "A link asking for a port that another process holds (lock and lock file, as another instance "
                 "does) every "
                     + std::to_string (retryIntervalMs / 1000) + " s for " + std::to_string (options.retrySeconds)
                     + " s, while other processes hold " + countText
                     + " descriptors: the whole process's CPU, the simulated device's idle share included. Floor: the "
                       "same process over the same time with the link idle. Goal: under 1 % of one core.",
                 retrying.percentOfOneCore(), idleWait.percentOfOneCore(), "% of one core", 3 });
}

// In these rows the roles shift: the value is what FloorHost measured, and the floor is the time
// the bytes need on the line. A median of 0.9 ms over a wire time of 0.6 ms gives a ratio of 1.5.
void LinkBench::addWireFigures (const FloorResults& floor, FigureTable& table)
{
    struct Exchange
    {
        const char* key;
        const char* label;
        const char* name;
        const Samples& samples;
        std::size_t requestPayload, answerPayload;
    };

    // The answers' sizes are the device's; setControl is answered with an empty payload.
    const auto answers = device.getSettings();
    const auto writePayload = device::controlWritePayload (writtenControlId, 0).size();

    const Exchange exchanges[] = {
        { "wireIdentify", "identify (1): floor vs wire", "identify (command 1)", floor.identify, 0,
          answers.identity.size() },
        { "wireStatus", "status (2): floor vs wire", "status (command 2)", floor.status, 0, answers.statusLength },
        { "wireReadControls", "readControls (9): floor vs wire", "readControls (command 9)", floor.readControls, 0,
          answers.controlBlockLength },
        { "wireReadExpandedControls", "readExpanded (11): floor vs wire", "readExpandedControls (command 11)",
          floor.readExpanded, 0, answers.expandedBlockLength },
        { "wireSetControl", "setControl (3): floor vs wire", "setControl (command 3)", floor.setControl, writePayload,
          0 },
    };

    for (const auto& exchange : exchanges)
    {
        // Each direction has its own frame, hence twice the overhead. wireLimitMs adds up the same
        // bytes, so the text and the floor agree.
        const auto bytes = 2 * frame::overhead + exchange.requestPayload + exchange.answerPayload;
        table.add ({ exchange.key, exchange.label,
                     std::string ("Here the value is the floor: one ") + exchange.name + " exchange, median of "
                         + std::to_string (exchange.samples.size())
                         + ". Beside it the wire limit at 3,000,000 baud, 10 bits a byte: " + std::to_string (bytes)
                         + " bytes (request " + std::to_string (frame::overhead + exchange.requestPayload)
                         + " + answer " + std::to_string (frame::overhead + exchange.answerPayload) + ").",
                     exchange.samples.median(), wireLimitMs (exchange.requestPayload, exchange.answerPayload), "ms",
                     3 });
    }
}

//==============================================================================
LinkBench::CpuWindow LinkBench::idleWindow()
{
    // What is measured depends on what the caller has running: with no host it is the device
    // alone, with a connected link it is both. The CPU time is read before the first clock reading
    // and after the last, so the CPU span encloses the wall span.
    CpuWindow window;
    const auto cpuBefore = processCpuMs();
    const auto start = nowMs();
    juce::Thread::sleep (plan.windowMs);
    window.wallMs = nowMs() - start;
    window.cpuMs = processCpuMs() - cpuBefore;
    return window;
}

// Takes the times between neighbouring valid status requests in the device's record. Arrivals at
// 100, 151 and 203 ms give 51 and 52, so n requests give n - 1 intervals, and one or none gives
// nothing. Other requests are passed over without ending the chain.
void addStatusIntervals (const sim::SimulatedDevice& device, Samples& intervals)
{
    // NaN marks that no status request has been seen yet; a 0 would turn the first arrival into an
    // interval.
    double previous = nan();

    for (const auto& request : device.getRequests())
    {
        if (! request.valid || request.command != device::statusCommand)
            continue;

        if (std::isfinite (previous))
            intervals.add (request.timeMs - previous);

        previous = request.timeMs;
    }
}

Samples LinkBench::statusIntervals() const
{
    Samples intervals;
    addStatusIntervals (device, intervals);
    return intervals;
}

void LinkBench::noteCpu (const CpuWindow& window) const
{
    note ("  " + juce::String (window.cpuMs, 3) + " ms of CPU in " + juce::String (window.wallMs, 1) + " ms");
}

void LinkBench::note (const juce::String& line) const
{
    // Without a progress stream the notes are dropped. std::endl flushes, so a line can be read
    // while the step it announces is still running.
    if (options.progress != nullptr)
        *options.progress << "KoltBench: " << line.toStdString() << std::endl;
}

} // namespace kolt::bench
