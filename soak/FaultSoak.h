// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include "link/Link.h"
#include "sim/SimulatedDevice.h"
#include "soak/FaultInjector.h"
#include "soak/Watchdog.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <shared_mutex>
#include <string>
#include <vector>

namespace kolt::soak
{

/** How long and how hard the soak runs. */
struct SoakOptions
{
    int seconds = 120;      // of faults and traffic; the final checks come after
    std::uint32_t seed = 1; // for the fault thread and the callers
    int callerThreads = 3;
    std::ostream* out = nullptr; // progress and summary
};

/** One kolt::Link against a simulated device that misbehaves at random, with
    caller threads using the link at random, for a set time; then the faults
    stop and a connect must succeed.

    Caller threads connect, disconnect, queue writes, ask for refreshes and one-shot
    commands, take snapshots and read the status and the connected flag. A
    supervisor thread now and then destroys the link mid-traffic and makes a new
    one, and, whenever the link sits idle after a failure, checks that it let go
    of the port. Throughout, what must never break is checked:

    - every caller operation returns within operationLimitMs, and the whole run
      ends within its time plus runGraceMs (the Watchdog ends the process otherwise);
    - the status text is always one of the link's own texts;
    - every snapshot holds the 44 controls of the control table;
    - after a failure the port is closed: no terminal descriptor is left to it,
      and a fresh SerialPort can open it; the process's open descriptors never
      grow over the run;
    - destroying the link takes less than destroyLimitMs, and closes its port;
    - once the faults stop, connect succeeds on the link that went through them
      and on a fresh one.
*/
class FaultSoak
{
public:
    explicit FaultSoak (SoakOptions options);
    ~FaultSoak();

    /** Runs the soak and the final checks; prints every broken invariant as it is
        found, and a summary. Returns true when nothing broke.
    */
    bool run();

    static constexpr int operationLimitMs = 1000;
    static constexpr int destroyLimitMs = 500;
    static constexpr int connectLimitMs = 5000;
    static constexpr int connectAttempts = 3;
    static constexpr int runGraceMs = 30000;
    static constexpr int progressIntervalMs = 10000;

    /** How long a port check lets a connection attempt under way finish, so that it
        finds the link idle after a failure more often than by chance.
    */
    static constexpr int attemptWaitMs = 1500;

private:
    void callerLoop (std::uint32_t seed);
    void supervisorLoop (std::uint32_t seed);

    void callOnce (int operation, std::mt19937& random);
    void checkStatusText (const juce::String& text, const char* where);
    void checkSnapshot (const ControlMap& snapshot, const char* where);

    void probeIdlePort (bool waitForTheAttempt);
    void recreateLink (bool connectAtOnce);
    void destroyLink (const char* when);
    void checkPortsReleased (const juce::String& when);

    void finalChecks();
    void connectAfterFaults (const char* which);

    void tallyRequests();
    void printProgress (double elapsedMs);
    void printSummary (bool passed);

    void fail (const juce::String& message);
    void print (const juce::String& line);
    bool hasFailed() const;

    SoakOptions options;
    Watchdog watchdog;
    sim::SimulatedDevice device;
    FaultInjector injector;

    // Callers share the link; destroying it, and the port checks, take it alone.
    std::shared_mutex linkAccess;
    std::unique_ptr<Link> link;

    std::atomic<bool> stopping { false };
    int baselineDescriptors = 0, baselineTerminals = 0;

    mutable std::mutex statsLock;
    std::vector<juce::String> failures;
    std::map<std::string, int> statusTextsSeen, requestsByKind;
    long long callerOperations = 0, snapshotsTaken = 0, portProbes = 0, portsHeldElsewhere = 0, destructions = 0,
              destructionsConnected = 0;
    double longestDestroyMs = 0, longestCallerOperationMs = 0;
    int mostDescriptors = 0;

    std::mutex printLock;

    JUCE_DECLARE_NON_COPYABLE (FaultSoak)
};

} // namespace kolt::soak
