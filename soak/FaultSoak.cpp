// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "soak/FaultSoak.h"

#include "controls/ControlTable.h"
#include "link/Messages.h"
#include "link/SerialPort.h"
#include "soak/Invariants.h"

#include <algorithm>
#include <random>
#include <thread>

#include <unistd.h>

namespace kolt::soak
{

namespace
{
double nowMs() noexcept
{
    return juce::Time::getMillisecondCounterHiRes();
}

/** What a caller thread does, and how often, relatively. */
enum Operation
{
    connectOperation,
    disconnectOperation,
    setControlOperation,
    refreshOperation,
    sendCommandOperation,
    takeSnapshotOperation,
    statusOperation,
    isConnectedOperation
};

constexpr const char* operationNames[] = { "connect",     "disconnect",   "setControl",    "requestRefresh",
                                           "sendCommand", "takeSnapshot", "getStatusText", "isConnected" };
constexpr double operationWeights[] = { 12, 4, 20, 8, 2, 20, 24, 10 };

/** How long a caller rests between operations, at most; a fifth of them do not rest. */
constexpr int longestCallerRestMs = 10;

/** How long the supervisor waits between its checks, at most. */
constexpr int longestSupervisorRestMs = 400;

/** How long the link must read as not connected, after the faults stopped and it
    was told to disconnect, before it counts as idle: longer than any attempt
    still under way can take to end once the device is healthy.
*/
constexpr int settleMs = 1500;

/** The status texts, bucketed for the summary: poll texts carry changing numbers. */
std::string bucketOf (const juce::String& text)
{
    return invariants::isPollText (text) ? std::string ("Connected / (a status poll)") : text.toStdString();
}
} // namespace

//==============================================================================
FaultSoak::FaultSoak (SoakOptions optionsToUse)
    : options (std::move (optionsToUse))
    , watchdog (options.seconds * 1000 + runGraceMs)
    , device (FaultInjector::healthySettings (true))
    , injector (device, options.seed)
    , link (std::make_unique<Link>())
{
    baselineDescriptors = invariants::countOpenDescriptors();
    // Not counting the terminal side the device keeps open itself.
    baselineTerminals = invariants::countTerminalDescriptors() - (device.isHungUp() ? 0 : 1);
    mostDescriptors = baselineDescriptors;
}

FaultSoak::~FaultSoak() = default;

bool FaultSoak::run()
{
    print ("soak: " + juce::String (options.seconds) + " s of faults with " + juce::String (options.callerThreads)
           + " caller threads, seed " + juce::String (options.seed) + "; device on " + device.getPortPath() + "; "
           + juce::String (baselineDescriptors) + " descriptors open");

    const auto start = nowMs();
    injector.start();

    std::vector<std::thread> threads;

    for (int i = 0; i < options.callerThreads; ++i)
        threads.emplace_back ([this, seed = options.seed + 1 + static_cast<std::uint32_t> (i)] { callerLoop (seed); });

    threads.emplace_back ([this, seed = options.seed + 1000] { supervisorLoop (seed); });

    auto nextProgress = start + progressIntervalMs;

    while (! hasFailed() && nowMs() - start < options.seconds * 1000.0)
    {
        juce::Thread::sleep (50);

        if (nowMs() >= nextProgress)
        {
            tallyRequests();
            printProgress (nowMs() - start);
            nextProgress += progressIntervalMs;
        }
    }

    stopping = true;

    for (auto& thread : threads)
        thread.join();

    injector.stop();
    tallyRequests();
    finalChecks();

    const auto passed = ! hasFailed();
    printSummary (passed);
    return passed;
}

//==============================================================================
void FaultSoak::callerLoop (std::uint32_t seed)
{
    std::mt19937 random (seed);
    std::discrete_distribution<int> operations (std::begin (operationWeights), std::end (operationWeights));
    std::uniform_int_distribution<int> restMs (0, longestCallerRestMs);
    std::uniform_int_distribution<int> percent (0, 99);

    while (! stopping)
    {
        callOnce (operations (random), random);

        if (percent (random) >= 20)
            juce::Thread::sleep (restMs (random));
    }
}

void FaultSoak::callOnce (int operation, std::mt19937& random)
{
    // The port path is the device's of this moment: after a hang-up it is a new one.
    const auto port = operation == connectOperation ? device.getPortPath() : juce::String();
    std::uniform_int_distribution<std::size_t> anyControl (0, controlTable.size() - 1);
    std::uniform_int_distribution<int> anyValue (0, 0xFFFF);
    std::uniform_int_distribution<int> anyCommand (1, 20);

    std::shared_lock<std::shared_mutex> shared (linkAccess);
    const auto watched = watchdog.watch (operationNames[operation], operationLimitMs);

    switch (operation)
    {
        case connectOperation:
            link->connect (port);
            break;

        case disconnectOperation:
            link->disconnect();
            break;

        case setControlOperation:
            link->setControl (controlTable[anyControl (random)].id, anyValue (random));
            break;

        case refreshOperation:
            link->requestRefresh();
            break;

        case sendCommandOperation:
            link->sendCommand (anyCommand (random));
            break;

        case takeSnapshotOperation:
        {
            ControlMap snapshot;

            if (link->takeSnapshot (snapshot))
                checkSnapshot (snapshot, "a snapshot");

            break;
        }

        case statusOperation:
            checkStatusText (link->getStatusText(), "getStatusText");
            break;

        default:
            link->isConnected();
            break;
    }

    const auto tookMs = watched.elapsedMs();
    const std::lock_guard<std::mutex> hold (statsLock);
    ++callerOperations;
    longestCallerOperationMs = std::max (longestCallerOperationMs, tookMs);
}

void FaultSoak::checkStatusText (const juce::String& text, const char* where)
{
    if (! invariants::isSystemStatusText (text))
        fail (juce::String (where) + " gave a text the link never shows: \"" + text + "\"");

    const std::lock_guard<std::mutex> hold (statsLock);
    ++statusTextsSeen[bucketOf (text)];
}

void FaultSoak::checkSnapshot (const ControlMap& snapshot, const char* where)
{
    if (! invariants::holdsEveryControl (snapshot))
        fail (juce::String (where) + " held " + juce::String (static_cast<int> (snapshot.size()))
              + " entries, not the 44 controls of the control table");

    const std::lock_guard<std::mutex> hold (statsLock);
    ++snapshotsTaken;
}

//==============================================================================
void FaultSoak::supervisorLoop (std::uint32_t seed)
{
    std::mt19937 random (seed);
    std::uniform_int_distribution<int> restMs (20, longestSupervisorRestMs);
    std::uniform_int_distribution<int> percent (0, 99);

    while (! stopping)
    {
        juce::Thread::sleep (restMs (random));

        if (stopping)
            break;

        const auto choice = percent (random);

        if (choice < 25)
            recreateLink (choice < 15);
        else
            probeIdlePort (choice < 60);
    }
}

void FaultSoak::probeIdlePort (bool waitForTheAttempt)
{
    const auto pause = injector.pause();
    const std::unique_lock<std::shared_mutex> exclusive (linkAccess);

    // Callers cannot reach the link meanwhile, so an attempt under way ends either
    // connected or failed; each of its steps is bounded by the response budget.
    if (waitForTheAttempt)
    {
        const auto watched =
            watchdog.watch ("waiting for a connection attempt to end", attemptWaitMs + operationLimitMs);
        const auto deadline = nowMs() + attemptWaitMs;

        while (! link->isConnected() && link->getStatusText() == messages::connecting && nowMs() < deadline)
            juce::Thread::sleep (1);
    }

    const auto watched = watchdog.watch ("checking the port after a failure", operationLimitMs);

    // A failure text is set only after the port has been closed, and nobody can
    // connect while this check holds the link, so the port must be free now.
    const auto text = link->getStatusText();

    if (link->isConnected() || ! invariants::isFailureText (text))
        return;

    checkPortsReleased ("after the failure \"" + text + "\"");

    if (device.isHungUp())
        return;

    const auto port = device.getPortPath();
    SerialPort fresh;

    try
    {
        fresh.openPort (port);
    }
    catch (const std::exception& refused)
    {
        // Pseudo-terminal numbers are reused at once, so another program on this
        // machine that opens a stale path can hold this device's port for a while.
        if (const auto holder = invariants::findLockHolder (port); holder != 0 && holder != ::getpid())
        {
            print ("soak: note: process " + juce::String (holder) + " holds " + port + "; port check skipped");
            const std::lock_guard<std::mutex> hold (statsLock);
            ++portsHeldElsewhere;
            return;
        }

        fail ("after the failure \"" + text + "\" a fresh SerialPort could not open the port: " + refused.what());
    }

    const std::lock_guard<std::mutex> hold (statsLock);
    ++portProbes;
}

void FaultSoak::recreateLink (bool connectAtOnce)
{
    const auto pause = injector.pause();
    const std::unique_lock<std::shared_mutex> exclusive (linkAccess);

    destroyLink ("in the middle of the traffic");
    link = std::make_unique<Link>();

    if (connectAtOnce)
        link->connect (device.getPortPath());
}

void FaultSoak::destroyLink (const char* when)
{
    const auto wasConnected = link->isConnected();

    {
        const auto watched = watchdog.watch ("destroying the link", operationLimitMs);
        const auto start = nowMs();
        link.reset();
        const auto tookMs = nowMs() - start;

        if (tookMs >= destroyLimitMs)
            fail ("destroying the link " + juce::String (when) + " took " + juce::String (tookMs, 1) + " ms");

        const std::lock_guard<std::mutex> hold (statsLock);
        ++destructions;
        destructionsConnected += wasConnected ? 1 : 0;
        longestDestroyMs = std::max (longestDestroyMs, tookMs);
    }

    checkPortsReleased ("after the link was destroyed " + juce::String (when));
}

void FaultSoak::checkPortsReleased (const juce::String& when)
{
    // Read first: a port that vanishes after this only lowers the count.
    const auto devicePresent = ! device.isHungUp();
    const auto terminals = invariants::countTerminalDescriptors();
    const auto allowedTerminals = baselineTerminals + (devicePresent ? 1 : 0); // the device keeps its own side open

    if (terminals > allowedTerminals)
        fail (when + ": " + juce::String (terminals - allowedTerminals)
              + " terminal descriptor(s) still open; the port was not closed");

    const auto descriptors = invariants::countOpenDescriptors();

    if (descriptors > baselineDescriptors)
        fail (when + ": " + juce::String (descriptors) + " descriptors open, " + juce::String (baselineDescriptors)
              + " at the start");

    const std::lock_guard<std::mutex> hold (statsLock);
    mostDescriptors = std::max (mostDescriptors, descriptors);
}

//==============================================================================
void FaultSoak::finalChecks()
{
    // Each wait below is bounded; the watchdog's deadline for the whole run covers them.
    const std::unique_lock<std::shared_mutex> exclusive (linkAccess);

    print ("soak: faults stopped; connect must succeed now");
    connectAfterFaults ("the link that went through the faults");

    destroyLink ("after the faults");
    link = std::make_unique<Link>();
    connectAfterFaults ("a fresh link");

    destroyLink ("at the end");
    checkPortsReleased ("at the end");
}

void FaultSoak::connectAfterFaults (const char* which)
{
    link->disconnect();

    // An attempt still under way when the faults stopped ends on its own (and a
    // failed attempt would clear a new connect request), so wait for quiet first.
    const auto settleDeadline = nowMs() + 4 * settleMs;
    auto quietSince = nowMs();

    while (nowMs() - quietSince < settleMs && nowMs() < settleDeadline)
    {
        if (link->isConnected())
            quietSince = nowMs();

        juce::Thread::sleep (5);
    }

    ControlMap snapshot;
    link->takeSnapshot (snapshot); // a read published earlier is not this connection's

    for (int attempt = 1; attempt <= connectAttempts; ++attempt)
    {
        const auto port = device.getPortPath();
        link->connect (port);
        const auto deadline = nowMs() + connectLimitMs;

        while (nowMs() < deadline && ! link->takeSnapshot (snapshot) && link->getStatusText() == messages::connecting)
            juce::Thread::sleep (5);

        if (! snapshot.empty())
        {
            checkSnapshot (snapshot, "the snapshot of the connect after the faults");

            if (! link->isConnected())
                fail (juce::String ("after the faults, ") + which
                      + " handed out its handshake's snapshot while not connected");

            checkStatusText (link->getStatusText(), "the status after the faults");
            print (juce::String ("soak: connect after the faults succeeded on ") + which);
            return;
        }

        // Only another program holding the port excuses a failed connect, and only for a while.
        const auto holder = invariants::findLockHolder (port);

        if (link->getStatusText() != messages::portBusy || holder == 0 || holder == ::getpid())
            break;

        print ("soak: note: process " + juce::String (holder) + " holds " + port + "; connecting again");
        juce::Thread::sleep (settleMs);
    }

    fail (juce::String ("after the faults stopped, connect did not succeed on ") + which + " within "
          + juce::String (connectLimitMs) + " ms; its status: \"" + link->getStatusText() + "\"");
}

//==============================================================================
void FaultSoak::tallyRequests()
{
    // Requests that arrive between the copy and the clearing go uncounted; the
    // tally is for the summary only.
    const auto requests = device.getRequests();
    device.clearRequests();

    const std::lock_guard<std::mutex> hold (statsLock);

    for (const auto& request : requests)
        ++requestsByKind[request.valid ? "command " + std::to_string (request.command) : std::string ("dropped bytes")];
}

void FaultSoak::printProgress (double elapsedMs)
{
    const std::lock_guard<std::mutex> hold (statsLock);
    const auto statusPolls = requestsByKind.count ("command 2") != 0 ? requestsByKind.at ("command 2") : 0;

    print ("soak: " + juce::String (juce::roundToInt (elapsedMs / 1000.0)) + " s: " + juce::String (callerOperations)
           + " caller operations, " + juce::String (snapshotsTaken) + " snapshots, " + juce::String (statusPolls)
           + " status requests, " + juce::String (destructions) + " links destroyed, " + juce::String (portProbes)
           + " port checks");
}

void FaultSoak::printSummary (bool passed)
{
    const auto faultCounts = injector.getCounts();
    const std::lock_guard<std::mutex> hold (statsLock);

    juce::String summary;
    summary << "soak: " << juce::String (callerOperations) << " caller operations (longest "
            << juce::String (longestCallerOperationMs, 1) << " ms), " << juce::String (snapshotsTaken) << " snapshots, "
            << juce::String (portProbes) << " port checks after failures";

    if (portsHeldElsewhere > 0)
        summary << " (" << juce::String (portsHeldElsewhere) << " skipped: another process held the port)";

    summary << "\n";
    summary << "soak: " << juce::String (destructions) << " links destroyed (" << juce::String (destructionsConnected)
            << " while connected), longest " << juce::String (longestDestroyMs, 1) << " ms\n";
    summary << "soak: open descriptors " << juce::String (baselineDescriptors) << " at the start, at most "
            << juce::String (mostDescriptors) << " at the checks\n";

    summary << "soak: device requests:";

    for (const auto& [kind, count] : requestsByKind)
        summary << " " << kind << " x" << juce::String (count) << ";";

    summary << "\nsoak: faults set:";

    for (const auto& [kind, count] : faultCounts)
        summary << " " << kind << " x" << juce::String (count) << ";";

    summary << "\nsoak: status texts seen:";

    for (const auto& [text, count] : statusTextsSeen)
        summary << "\n    " << juce::String (count) << "  " << juce::String (text);

    summary << "\nsoak: "
            << (passed ? "passed" : juce::String (static_cast<int> (failures.size())) + " invariant(s) broken: FAILED");
    print (summary);
}

//==============================================================================
void FaultSoak::fail (const juce::String& message)
{
    {
        const std::lock_guard<std::mutex> hold (statsLock);
        failures.push_back (message);
    }

    print ("soak: BROKEN: " + message);

    // The first broken invariant ends the traffic; the final checks still run.
    stopping = true;
}

bool FaultSoak::hasFailed() const
{
    const std::lock_guard<std::mutex> hold (statsLock);
    return ! failures.empty();
}

void FaultSoak::print (const juce::String& line)
{
    if (options.out == nullptr)
        return;

    const std::lock_guard<std::mutex> hold (printLock);
    *options.out << line.toStdString() << std::endl;
}

} // namespace kolt::soak
