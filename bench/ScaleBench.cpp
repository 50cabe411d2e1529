// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "bench/ScaleBench.h"

#include "bench/ChildProcess.h"
#include "bench/LinkBench.h"
#include "bench/ProcessUsage.h"
#include "controls/ControlBlocks.h"
#include "controls/ControlTable.h"
#include "link/DeviceCommands.h"
#include "link/Link.h"
#include "sim/SimulatedDevice.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace kolt::bench
{

namespace
{
// Measures growing groups of links inside this process, then groups of whole check processes, and
// turns both into table figures whose floor is the single case. run() sends one SizeResults per
// size through measureSize twice, and addScaleFigures divides the sums once both passes are in;
// measureStation then works with processes of its own. Within measureSize the order matters:
// devices alone, connection rounds, an idle window on the links the last round left connected,
// then teardown. A link or process that fails or overruns its limit ends the run with
// std::runtime_error, and no table is returned.
double nowMs() noexcept
{
    return juce::Time::getMillisecondCounterHiRes();
}

double nan() noexcept
{
    return std::numeric_limits<double>::quiet_NaN();
}

/** How long the connection of all links of a size may take before the run counts
    as failed: a base, and a share for each link, since a few cores serve them all.
*/
constexpr int connectLimitMs = 5000;
constexpr int connectLimitPerLinkMs = 100;

/** A pause after the devices start, before they are measured alone. */
constexpr int deviceSettleMs = 100;

/** The pause between two looks of the connect loop at every link. */
constexpr std::chrono::microseconds observerPause { 100 };

/** How long a simulator process may take to print its terminal's path. */
constexpr int simulatorStartLimitMs = 5000;

/** How long one check run may take, alone or in the station. */
constexpr int checkRunLimitMs = 30000;

sim::DeviceSettings wireRateSettings()
{
    sim::DeviceSettings settings;
    settings.wireRate = true;
    return settings;
}

/** The system's load averages over 1, 5 and 15 minutes, as /proc/loadavg gives them. */
std::string loadAverages()
{
    std::ifstream file ("/proc/loadavg");
    std::string one, five, fifteen;

    if (! (file >> one >> five >> fifteen))
        return "unknown";

    return one + " " + five + " " + fifteen;
}

// The numeric form of the load average, for the machine facts. If the file cannot be opened, the
// extraction leaves the NaN in place.
double loadAverageOneMinute()
{
    std::ifstream file ("/proc/loadavg");
    double one = nan();
    file >> one;
    return one;
}

// Polls the links one after another under a single deadline: time spent on the first link is gone
// for the later ones, so the whole group has connectLimitMs, not each link. A link that is already
// disconnected costs no sleep.
void waitUntilAllDisconnected (const std::vector<std::unique_ptr<Link>>& links)
{
    const auto deadline = nowMs() + connectLimitMs;

    for (const auto& link : links)
    {
        while (link->isConnected())
        {
            if (nowMs() >= deadline)
                throw std::runtime_error ("A link did not disconnect within " + std::to_string (connectLimitMs)
                                          + " ms");

            juce::Thread::sleep (1);
        }
    }
}
} // namespace

//==============================================================================
ScaleBench::ScaleBench (BenchOptions optionsToUse)
    : options (std::move (optionsToUse))
    , plan (options.quick ? Plan { 3, 600, 1200, 40, 1 } : Plan { 7, 2000, 4000, 120, 3 })
{
}

ScaleBench::~ScaleBench() = default;

FigureTable ScaleBench::run()
{
    const auto cores = juce::SystemStats::getNumCpus();
    const auto loadAtStart = loadAverages();

    FigureTable table;
    table.addHeading ("KoltBench --scale: 1, 4, 16 and 64 kolt::Link objects in one process, each connected to its "
                      "own simulated QUORVAN device (in the same process, answers paced at 3,000,000 baud 8N1)"
                      + std::string (options.quick ? " (quick run)" : ""));
    table.addHeading ("Machine: " + std::to_string (cores) + " cores; load average (1, 5, 15 min) at the start "
                      + loadAtStart + ".");
    table.addHeading ("Floor: the same figure with one link, in the same run. ratio = value / floor: 1.00 is flat.");
    table.addMachineFact ("cores", cores);
    table.addMachineFact ("loadAverageAtStart", loadAverageOneMinute());

    std::vector<SizeResults> sizes;

    // The vector keeps the order of linkCounts, so its front is the one-link size that
    // addScaleFigures takes as the floor.
    for (const auto links : linkCounts)
        sizes.emplace_back().links = links;

    // The upward pass creates and destroys a full set of devices and links for each size, so no
    // size runs beside another's threads.
    for (auto size = sizes.begin(); size != sizes.end(); ++size)
        measureSize (*size);

    // The downward pass adds to the same SizeResults objects. Sums and samples therefore pool both
    // passes, and passes ends at 2.
    for (auto size = sizes.rbegin(); size != sizes.rend(); ++size)
        measureSize (*size);

    // Must come after both passes, since the per-link threads, descriptors and memory are sums
    // that get divided by the number of passes.
    addScaleFigures (sizes, table);
    measureStation (table);

    table.addHeading ("Load average at the end: " + loadAverages() + ".");
    table.addMachineFact ("loadAverageAtEnd", loadAverageOneMinute());
    return table;
}

//==============================================================================
void ScaleBench::measureSize (SizeResults& results)
{
    const auto count = results.links;
    const auto n = static_cast<std::size_t> (count);

    note (juce::String (count) + " links: starting " + juce::String (count) + " simulated devices");
    // Declared before the links, so that when an exception leaves this method the links are
    // destroyed first, while their devices still exist.
    std::vector<std::unique_ptr<sim::SimulatedDevice>> devices;

    for (std::size_t i = 0; i < n; ++i)
        devices.push_back (std::make_unique<sim::SimulatedDevice> (wireRateSettings()));

    juce::Thread::sleep (deviceSettleMs);

    note ("  the devices alone for " + juce::String (plan.devicesAloneMs) + " ms");
    // Trimmed before the reading, so that the cost of trimming stays out of the CPU window and the
    // memory baseline holds no freed heap of an earlier size.
    ProcessUsage::releaseFreedMemory();
    // This reading serves twice: it opens the window of the devices alone, and it is the baseline
    // without links from which threads, descriptors and memory are counted further down.
    const auto alone = ProcessUsage::now();
    juce::Thread::sleep (plan.devicesAloneMs);
    const auto aloneEnd = ProcessUsage::now();
    // CPU and wall time are summed separately and divided later, so the percentage is that of both
    // passes' windows joined together.
    results.aloneCpuMs += aloneEnd.cpuMs - alone.cpuMs;
    results.aloneWallMs += aloneEnd.wallMs - alone.wallMs;

    std::vector<std::unique_ptr<Link>> links;

    // Created only after the devices were measured, so that what the links add in threads,
    // descriptors and memory appears in the difference from that baseline.
    for (std::size_t i = 0; i < n; ++i)
        links.push_back (std::make_unique<Link>());

    // Sums the CPU clocks of the link threads. The sum runs from each thread's start, so callers
    // use the difference of two calls. One clock that cannot be read makes the whole sum NaN.
    const auto linkThreadsCpuMs = [&links]
    {
        double sum = 0;

        for (auto& link : links)
            sum += ProcessUsage::threadCpuMs (link->getThreadId());

        return sum;
    };

    note ("  connect all, " + juce::String (plan.connectRounds) + " times");
    // Taken before the first round, with the second reading after the last one, so the difference
    // covers the handshakes and the disconnects between rounds.
    const auto connectCpuBefore = linkThreadsCpuMs();
    // For 64 links this is 5000 + 100 * 64 = 11400 ms, for one link 5100 ms.
    const auto limitMs = connectLimitMs + connectLimitPerLinkMs * count;

    for (int round = 0; round < plan.connectRounds; ++round)
    {
        // done marks the links whose snapshot has arrived in this round, and remaining counts the
        // others, so the loop below can end without searching the flags.
        std::vector<bool> done (n, false);
        std::size_t remaining = n;
        // One buffer serves all links in turn. Its size is checked right after a snapshot is
        // taken, before the next link can overwrite it.
        ControlMap snapshot;

        // Empties the request logs so that the search after the round finds this round's block
        // read. An older one would match first and give a time before start.
        for (auto& device : devices)
            device->clearRequests();

        // One common start for all links: the connect calls themselves fall within the measured
        // time, and a link late in the loop includes the calls made before its own.
        const auto start = nowMs();

        // Link i belongs to device i throughout, which lets a device's log stand for its link's
        // progress.
        for (std::size_t i = 0; i < n; ++i)
            links[i]->connect (devices[i]->getPortPath());

        while (remaining > 0)
        {
            for (std::size_t i = 0; i < n; ++i)
            {
                // The flag is tested first, so a link that has delivered its snapshot is not asked
                // again in the same round.
                if (done[i] || ! links[i]->takeSnapshot (snapshot))
                    continue;

                done[i] = true;
                --remaining;

                // A snapshot alone does not count as success: it must hold all controls and its
                // link must still be connected, or the time would describe a broken handshake.
                if (snapshot.size() != numControls || ! links[i]->isConnected())
                    throw std::runtime_error ("A handshake's snapshot came without a connected link of 44 controls");
            }

            if (nowMs() - start > limitMs)
            {
                const auto late = static_cast<std::size_t> (std::find (done.begin(), done.end(), false) - done.begin());
                throw std::runtime_error ("Not every link connected within " + std::to_string (limitMs)
                                          + " ms; one says \"" + links[late]->getStatusText().toStdString() + "\"");
            }

            // A few cores serve the links, the devices and this loop. A loop that spins, even
            // yielding, is charged for it by the scheduler and then waits behind every thread
            // it watches, so the moment it sees the last snapshot comes late; one that
            // sleeps briefly is let in as soon as it wakes.
            std::this_thread::sleep_for (observerPause);
        }

        // One sample per round, whatever the number of links: 7 rounds in each of 2 passes give
        // 14. The time includes the sweep that found the last snapshot.
        results.connectAll.add (nowMs() - start);

        // Each link's own time, as its device saw it: the handshake's last request.
        for (auto& device : devices)
        {
            const auto requests = device->getRequests();
            // Takes the first valid expanded block read in the log, which was emptied before this
            // round began.
            const auto last =
                std::find_if (requests.begin(), requests.end(),
                              [] (const sim::ReceivedRequest& r)
                              { return r.valid && r.command == controlBlocks::readExpandedControlsCommand; });

            if (last == requests.end())
                throw std::runtime_error ("A device saw no expanded block read in its link's handshake");

            // Subtracting works because the device stamps requests on the same clock as nowMs().
            // One sample per link and round: 16 links and 7 rounds add 112 in a pass.
            results.connectEach.add (last->timeMs - start);
        }

        // The last round is left connected on purpose, because the idle window below measures
        // these same links. Seven rounds therefore disconnect six times here.
        if (round + 1 < plan.connectRounds)
        {
            for (auto& link : links)
                link->disconnect();

            // The next round's start must not be taken while links are still closing, or its
            // connection time would include the end of this round.
            waitUntilAllDisconnected (links);
        }
    }

    results.connectLinkThreadsCpuMs += linkThreadsCpuMs() - connectCpuBefore;
    // The divisor for the connect CPU: 7 rounds of 16 links are 112 connects in a pass, 224 after
    // both.
    results.connects += plan.connectRounds * count;

    // Every pass of a size pools at least minimumPollIntervals intervals, so that one link's 99th percentile means
    // something.
    const auto windowMs =
        std::max (plan.idleWindowMs, plan.minimumPollIntervals * (Link::connectedPassWaitMs + 2) / count);
    // With the 50 ms wait, one link in the full plan needs 120 * 52 = 6240 ms, which exceeds the
    // plan's 4000 ms window. Four links need 1560 ms for the same number of intervals, so the 4000
    // ms apply from there on.
    note ("  idle and connected for " + juce::String (windowMs) + " ms");
    // Two full waits let the links leave the handshake behind and settle into their polling before
    // anything is counted.
    juce::Thread::sleep (2 * Link::connectedPassWaitMs);
    // Matches the trim before the devices-alone reading, so that both memory figures are taken
    // with freed heap handed back.
    ProcessUsage::releaseFreedMemory();

    // Drops the handshake's requests, so that the intervals collected after the window come from
    // idle polling.
    for (auto& device : devices)
        device->clearRequests();

    // The thread clocks are read before the first process reading and after the second, which
    // keeps the cost of reading up to 64 clocks out of the process's CPU window.
    const auto linksBefore = linkThreadsCpuMs();
    const auto before = ProcessUsage::now();
    juce::Thread::sleep (windowMs);
    const auto after = ProcessUsage::now();
    const auto linksAfter = linkThreadsCpuMs();

    // Checked before the window's results are added, since a link that dropped out would poll less
    // and make idle CPU look cheaper than it is.
    for (auto& link : links)
        if (! link->isConnected())
            throw std::runtime_error ("A link fell over while idle: \"" + link->getStatusText().toStdString() + "\"");

    // Handled one device at a time, since an interval has meaning only between requests that
    // reached the same device. The results are pooled afterwards.
    for (auto& device : devices)
        addStatusIntervals (*device, results.pollPeriod);

    results.idleWallMs += after.wallMs - before.wallMs;
    results.idleCpuMs += after.cpuMs - before.cpuMs;
    results.idleLinkThreadsCpuMs += linksAfter - linksBefore;
    // If the devices alone ran 20 threads and 16 connected links bring that to 36, this adds (36 -
    // 20) / 16 = 1 per link. The cast keeps fractions that an integer division would drop.
    results.threads += static_cast<double> (before.threads - alone.threads) / count;
    results.descriptors += static_cast<double> (before.descriptors - alone.descriptors) / count;
    // Uses the reading from before the window, so the requests the devices log during it are not
    // charged to the links as memory.
    results.memoryKiB += (before.residentKiB - alone.residentKiB) / count;
    ++results.passes;

    // The process percentage printed here still contains the devices' own cost, which the table's
    // figure per link subtracts.
    note ("  process " + juce::String (ProcessUsage::percentOfOneCore (before, after), 2)
          + " % of one core, link threads "
          + juce::String (100.0 * (linksAfter - linksBefore) / (after.wallMs - before.wallMs), 2)
          + " %; poll period median so far " + juce::String (results.pollPeriod.median(), 3) + " ms of "
          + juce::String ((int) results.pollPeriod.size()) + " intervals");

    // All links are told to disconnect before any is waited for, so they can close side by side.
    for (auto& link : links)
        link->disconnect();

    waitUntilAllDisconnected (links);
    // Links go before the devices they were connected to. Emptying both here also leaves nothing
    // running when the next size takes its baseline.
    links.clear();
    devices.clear();
}

// Turns the pooled results into 13 figures for each of the 4 sizes, 52 in all, with keys built
// from size and row such as scale16ConnectAll. The sizes must not be empty, and the one-link size
// must stand first.
void ScaleBench::addScaleFigures (const std::vector<SizeResults>& sizes, FigureTable& table) const
{
    using Measure = double (*) (const SizeResults&);

    struct Row
    {
        const char* key;
        const char* label;
        // A std::string, unlike the other texts, because the first row's description is put
        // together with the number of rounds at run time.
        std::string what;
        // A plain function pointer, so the lambdas in the rows cannot capture anything and draw
        // their values from the SizeResults they are given.
        Measure measure;
        const char* unit;
        int decimals;
    };

    const auto rounds = std::to_string (plan.connectRounds);

    // The order of the rows carries meaning: descriptions that begin with "As above" refer to the
    // row before them, so moving a row can leave its text pointing at the wrong figure.
    const Row rows[] = {
        { "ConnectAll", "connect all -> all snapshots",
          "Every link's connect called at once, each to its own device -> the handshake's snapshot taken from "
          "every link (wall time, median of "
              + rounds
              + " rounds in each of the two passes; takeSnapshot tried on every link, 0.1 ms of sleep between sweeps).",
          [] (const SizeResults& s) { return s.connectAll.median(); }, "ms", 3 },
        { "ConnectEachMedian", "connect -> own handshake read, median link",
          "In those rounds, each link's own time from the common start to its handshake's last request (the "
          "expanded block read) as its device saw it arrive, median over links and rounds: a link that waits for "
          "others shows here, and a late look of the polling loop does not.",
          [] (const SizeResults& s) { return s.connectEach.median(); }, "ms", 3 },
        { "ConnectCpuPerLink", "connect CPU per link, link thread",
          "The link threads' own CPU over those rounds (connect, handshake, and the disconnect before the next "
          "round), divided by the number of connects: a handshake that costs more when others run beside it "
          "shows here.",
          [] (const SizeResults& s) { return s.connectCpuPerLink(); }, "ms", 3 },
        { "PollPeriodMedian", "idle poll period, median",
          "Time between a connected idle link's status requests as its device saw them arrive, pooled over all "
          "devices (expected: 50 ms + one status transaction).",
          [] (const SizeResults& s) { return s.pollPeriod.median(); }, "ms", 3 },
        { "PollPeriodP99", "idle poll period, 99th percentile", "As above, 99th percentile.",
          [] (const SizeResults& s) { return s.pollPeriod.percentile (99); }, "ms", 3 },
        { "StatusTransactionMedian", "status transaction, median",
          "Idle poll period minus the link's 50 ms wait: one status transaction with the worker's wake-up.",
          [] (const SizeResults& s) { return s.pollPeriod.median() - static_cast<double> (Link::connectedPassWaitMs); },
          "ms", 3 },
        { "StatusTransactionP99", "status transaction, 99th percentile", "As above, from the 99th percentile.",
          [] (const SizeResults& s)
          { return s.pollPeriod.percentile (99) - static_cast<double> (Link::connectedPassWaitMs); },
          "ms", 3 },
        { "CpuPerLink", "CPU per connected idle link",
          "Per cent of one core used by the whole process (getrusage) with every link connected and idle, minus "
          "the same devices alone with no link, divided by the number of links. Includes each device answering "
          "its link's 20 polls a second.",
          [] (const SizeResults& s) { return s.cpuPerLink(); }, "% of one core", 3 },
        { "LinkThreadCpuPerLink", "CPU per link, link thread only",
          "The same window from the link threads' own CPU clocks (pthread_getcpuclockid), divided by the number "
          "of links: the link alone, without the device's answering.",
          [] (const SizeResults& s) { return s.linkThreadCpuPerLink(); }, "% of one core", 3 },
        { "AnsweringCpuPerDevice", "CPU per device, answering polls",
          "What is left of the process's CPU once the link threads and the devices alone are taken out, divided "
          "by the number of devices: the simulated devices' cost of answering, not the links'.",
          [] (const SizeResults& s) { return s.answeringCpuPerDevice(); }, "% of one core", 3 },
        { "ThreadsPerLink", "threads per link",
          "Threads of the process (/proc/self/task) with the links connected, minus with the devices alone, "
          "divided by the number of links.",
          [] (const SizeResults& s) { return s.threads / s.passes; }, "threads", 2 },
        { "DescriptorsPerLink", "descriptors per link", "As above, for open descriptors (/proc/self/fd).",
          [] (const SizeResults& s) { return s.descriptors / s.passes; }, "descriptors", 2 },
        { "MemoryPerLinkKiB", "memory per link",
          "As above, for resident memory (/proc/self/statm), freed heap handed back first (malloc_trim).",
          [] (const SizeResults& s) { return s.memoryKiB / s.passes; }, "KiB", 1 },
    };

    const auto& one = sizes.front();

    for (const auto& row : rows)
    {
        // Sizes run inside rows, so the four sizes of one measure stand together and the short
        // text of the larger ones follows the full text of the first.
        for (const auto& size : sizes)
        {
            const auto count = std::to_string (size.links);
            // Compares addresses, not link counts: the first element is the floor itself, so its
            // value and floor are equal and its ratio reads 1.00.
            const auto first = &size == &one;
            table.add ({ "scale" + count + row.key,
                         row.label + std::string (", ") + count + (first ? " link" : " links"),
                         first ? row.what + " Floor: the same with one link."
                               : "As above, with " + count + " links, each connected to its own device.",
                         row.measure (size), row.measure (one), row.unit, row.decimals });
        }
    }
}

//==============================================================================
void ScaleBench::measureStation (FigureTable& table)
{
    // Both programs are needed. Without them the run goes on and the table simply has no station
    // figures.
    if (options.checkProgram.isEmpty() || options.simulatorProgram.isEmpty())
    {
        note ("no QuorvanKoltCheck or QuorvanKoltSim program: the station run is left out");
        return;
    }

    // Starts a simulator and returns the terminal path it prints first, trimmed of its line
    // ending. The process goes into the caller's vector, which must outlive the check that talks
    // to it.
    const auto startSimulator = [this] (std::vector<std::unique_ptr<ChildProcess>>& simulators)
    {
        simulators.push_back (std::make_unique<ChildProcess> (options.simulatorProgram, std::vector<juce::String> {}));
        return simulators.back()->waitForFirstLine (simulatorStartLimitMs).trim();
    };

    // Waits for the exit before asking for the status, and lets just status 0 through, so that no
    // failed run contributes a time.
    const auto checkPassed = [] (ChildProcess& check)
    {
        if (! check.waitForExit (checkRunLimitMs))
            throw std::runtime_error ("A QuorvanKoltCheck run did not end within " + std::to_string (checkRunLimitMs)
                                      + " ms");

        if (check.getExitStatus() != 0)
            throw std::runtime_error ("A QuorvanKoltCheck run failed (exit status "
                                      + std::to_string (check.getExitStatus())
                                      + "): " + check.getOutput().toStdString());
    };

    note ("station: " + juce::String (plan.stationRounds) + " single check runs, each against its own simulator");
    Samples single, singleCpu;

    // The floor: each round runs a single check against a fresh simulator, before any station
    // exists to compete with it.
    for (int round = 0; round < plan.stationRounds; ++round)
    {
        std::vector<std::unique_ptr<ChildProcess>> simulators;
        const auto port = startSimulator (simulators);
        ChildProcess check (options.checkProgram, { port });
        checkPassed (check);
        single.add (check.getWallMs());
        singleCpu.add (check.getCpuMs());
    }

    note ("station: " + juce::String (plan.stationRounds) + " times " + juce::String (stationRuns)
          + " check runs at once against " + juce::String (stationRuns) + " simulators");
    Samples slowest, everyRun, everyRunCpu;

    for (int round = 0; round < plan.stationRounds; ++round)
    {
        std::vector<std::unique_ptr<ChildProcess>> simulators;
        std::vector<juce::String> ports;

        // All simulators are up and have printed their paths before the first check starts, so
        // their own start-up does not weigh on the checks.
        for (int i = 0; i < stationRuns; ++i)
            ports.push_back (startSimulator (simulators));

        std::vector<std::unique_ptr<ChildProcess>> checks;

        // Every check is started before any is waited for, which is what makes them compete for
        // the cores.
        for (const auto& port : ports)
            checks.push_back (
                std::make_unique<ChildProcess> (options.checkProgram, std::vector<juce::String> { port }));

        double slowestMs = 0;

        for (auto& check : checks)
        {
            checkPassed (*check);
            everyRun.add (check->getWallMs());
            everyRunCpu.add (check->getCpuMs());
            slowestMs = std::max (slowestMs, check->getWallMs());
        }

        // One sample per station here, against one per check in everyRun: 3 rounds of 8 runs give
        // 3 and 24 samples.
        slowest.add (slowestMs);
    }

    const auto runs = std::to_string (stationRuns);
    table.add ({ "stationSlowestRun", "station: slowest of " + runs + " check runs",
                 runs
                     + " QuorvanKoltCheck processes started at once, each against its own QuorvanKoltSim process; "
                       "all passed. The slowest run's wall time, start to exit (median over "
                     + std::to_string (plan.stationRounds)
                     + " stations). Floor: one check run against one simulator process, alone (median of "
                     + std::to_string (single.size()) + ").",
                 slowest.median(), single.median(), "ms", 1 });
    table.add ({ "stationMedianRun", "station: median check run", "As above, the median of every run of every station.",
                 everyRun.median(), single.median(), "ms", 1 });
    // Taking the same fixed pauses from value and floor keeps them from flattening the ratio. With
    // 1500 ms against 1200 ms the plain ratio is 1.25, but less 1100 ms on both sides it is 400 /
    // 100 = 4.
    table.add (
        { "stationSlowestRunBeyondPauses", "station: slowest run beyond fixed pauses",
          "The slowest run's wall time as above, less the check's fixed pauses (1100 ms): its own work, for which "
          "the eight runs share the machine's cores. Floor: the same of the single runs.",
          slowest.median() - LinkBench::checkFixedPausesMs, single.median() - LinkBench::checkFixedPausesMs, "ms", 1 });
    table.add ({ "stationCpuPerRun", "station: CPU per check run",
                 "The CPU time (user + system, from wait4) of a check run in the station, median of every run. "
                 "Floor: the same of the single runs.",
                 everyRunCpu.median(), singleCpu.median(), "ms", 1 });
}

// Silent without a progress stream. std::endl flushes, so the line is visible before the long
// sleep or wait that often follows it.
void ScaleBench::note (const juce::String& line) const
{
    if (options.progress != nullptr)
        *options.progress << "KoltBench: " << line.toStdString() << std::endl;
}

} // namespace kolt::bench
