// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace kolt::bench
{

/** What this process holds and has used at one moment: CPU time, threads, open
    descriptors and resident memory, read from getrusage and /proc/self.

    The scale figures are differences of two of these, divided by the number of
    links that made the difference.
*/
struct ProcessUsage
{
    double wallMs = 0;      // juce::Time::getMillisecondCounterHiRes() when taken
    double cpuMs = 0;       // user + system time of the whole process
    int threads = 0;        // entries of /proc/self/task
    int descriptors = 0;    // entries of /proc/self/fd
    double residentKiB = 0; // resident set, from /proc/self/statm

    /** Takes the figures now. */
    static ProcessUsage now();

    /** Hands freed heap back to the system (malloc_trim), so that memory an
        earlier, smaller run left behind does not hide a later run's growth.
        Called before a reading whose memory counts, outside any CPU window.
    */
    static void releaseFreedMemory();

    /** The CPU time one thread has used so far (its pthread CPU clock), in ms; NaN if it cannot be read. */
    static double threadCpuMs (juce::Thread::ThreadID thread);

    /** Per cent of one core used between two readings. */
    static double percentOfOneCore (const ProcessUsage& before, const ProcessUsage& after) noexcept;
};

} // namespace kolt::bench
