// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include <juce_core/juce_core.h>

#include <vector>

#include <sys/resource.h>
#include <sys/types.h>

namespace kolt::bench
{

/** One program run as a child process, with its standard output and error sent
    to a temporary file, and its resource use taken when it is reaped.

    The benchmark starts check runs and simulator processes with it, several at
    once. Every wait is bounded, and a child still running when its object is
    destroyed is stopped by its process id (SIGTERM, then SIGKILL) and reaped.
*/
class ChildProcess
{
public:
    /** Starts the program. Throws std::runtime_error when it cannot be started. */
    ChildProcess (const juce::String& program, const std::vector<juce::String>& arguments);

    /** Stops the child if it is still running. */
    ~ChildProcess();

    /** Reaps the child if it has ended, without waiting; returns whether it has ended. */
    bool hasExited();

    /** Waits at most timeoutMs for the child to end; returns whether it has. */
    bool waitForExit (int timeoutMs);

    /** Waits at most timeoutMs for a whole first line of output and returns it
        without its newline. Throws std::runtime_error when none comes, or the
        child ends first.
    */
    juce::String waitForFirstLine (int timeoutMs);

    /** Asks the child to end (SIGTERM), waits at most stopWaitMs, then kills it. */
    void stop();

    /** The exit code, or 128 + the signal's number; -1 while running. */
    int getExitStatus() const noexcept { return exitStatus; }

    /** From the start to the moment it was seen to have ended. */
    double getWallMs() const noexcept { return wallMs; }

    /** The child's peak resident memory (wait4's ru_maxrss), in KiB. */
    double getPeakMemoryKiB() const noexcept { return static_cast<double> (usage.ru_maxrss); }

    /** The CPU time (user + system) the child used, once reaped; in ms. */
    double getCpuMs() const noexcept;

    /** Everything it has written to standard output and error so far. */
    juce::String getOutput() const;

    /** How long stop() waits after SIGTERM before it kills. */
    static constexpr int stopWaitMs = 2000;

private:
    juce::TemporaryFile outputFile;
    pid_t pid = -1;
    double startMs = 0;
    int exitStatus = -1;
    double wallMs = 0;
    rusage usage {};

    JUCE_DECLARE_NON_COPYABLE (ChildProcess)
};

} // namespace kolt::bench
