// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "bench/ProcessUsage.h"

#include <cmath>
#include <fstream>
#include <limits>

#include <dirent.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace kolt::bench
{

namespace
{
// Takes readings of what the running process has used and holds, for callers that subtract one
// reading from another. A reading combines CPU time from getrusage, entry counts of two /proc/self
// folders and the resident size from statm, and reads the wall clock last. Separate helpers read a
// single thread's CPU clock and turn two readings into a percentage. Memory, thread time or a
// percentage that cannot be had comes back as NaN, and a folder that cannot be opened counts as
// -1.
double toMs (const timeval& t) noexcept
{
    return static_cast<double> (t.tv_sec) * 1000.0 + static_cast<double> (t.tv_usec) / 1000.0;
}

/** The entries of a /proc folder, without "." and "..". */
int countEntries (const char* folder)
{
    auto* directory = ::opendir (folder);

    // -1 keeps a folder that cannot be opened apart from an empty one, which counts 0.
    if (directory == nullptr)
        return -1;

    int count = 0;

    while (const auto* entry = ::readdir (directory))
        if (entry->d_name[0] != '.')
            ++count;

    ::closedir (directory);
    return count;
}

double readResidentKiB()
{
    std::ifstream statm ("/proc/self/statm");
    long sizePages = 0, residentPages = 0;

    // The total size comes first in the file and is read just to get past it. With 4096-byte
    // pages, 2560 resident pages give 10240 KiB.
    if (! (statm >> sizePages >> residentPages))
        return std::numeric_limits<double>::quiet_NaN();

    return static_cast<double> (residentPages) * static_cast<double> (::sysconf (_SC_PAGESIZE)) / 1024.0;
}
} // namespace

ProcessUsage ProcessUsage::now()
{
    ProcessUsage usage;
    rusage self {};
    ::getrusage (RUSAGE_SELF, &self);
    usage.cpuMs = toMs (self.ru_utime) + toMs (self.ru_stime);
    usage.threads = countEntries ("/proc/self/task");

    // The folder's own descriptor, open while it is read, is counted in every reading alike.
    usage.descriptors = countEntries ("/proc/self/fd");
    usage.residentKiB = readResidentKiB();
    usage.wallMs = juce::Time::getMillisecondCounterHiRes();
    return usage;
}

void ProcessUsage::releaseFreedMemory()
{
    ::malloc_trim (0);
}

double ProcessUsage::threadCpuMs (juce::Thread::ThreadID thread)
{
    clockid_t clock {};
    timespec used {};

    // The null test must come first, since asking for the clock of an invalid thread is undefined.
    // Both calls report failure as a value other than 0.
    if (thread == nullptr || ::pthread_getcpuclockid (reinterpret_cast<pthread_t> (thread), &clock) != 0
        || ::clock_gettime (clock, &used) != 0)
        return std::numeric_limits<double>::quiet_NaN();

    return static_cast<double> (used.tv_sec) * 1000.0 + static_cast<double> (used.tv_nsec) / 1.0e6;
}

double ProcessUsage::percentOfOneCore (const ProcessUsage& before, const ProcessUsage& after) noexcept
{
    const auto wall = after.wallMs - before.wallMs;
    // 50 ms of CPU over 200 ms of wall time is 25. Threads running in parallel can take the result
    // above 100.
    return wall > 0 ? 100.0 * (after.cpuMs - before.cpuMs) / wall : std::numeric_limits<double>::quiet_NaN();
}

} // namespace kolt::bench
