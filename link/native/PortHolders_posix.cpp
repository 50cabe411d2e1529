// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "PortHolders.h"

#include "DeviceNode.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <climits>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace kolt::native
{
namespace
{

/** The device numbers of the Unix 98 pseudo-terminals' terminal sides: majors 136
    to 143, 256 terminals each.
*/
constexpr unsigned int firstPtyMajor = 136;
constexpr unsigned int lastPtyMajor = 143;
constexpr int ptysPerMajor = 256;

/** How many descriptors of one process are read between two looks at the clock
    and at the thread's exit request.
*/
constexpr int descriptorsPerCheck = 256;

/** The most threads one look-up walks /proc with, the asking thread included. */
constexpr unsigned int maxWalkingThreads = 4;

/** The device the look-up is about, as the kernel names it. */
struct WantedDevice
{
    dev_t number = 0;     // st_rdev
    dev_t fileSystem = 0; // st_dev: which devpts instance, for a pseudo-terminal
    int ptyIndex = -1;    // /dev/pts/N: N; -1 for any other device
    std::string path;     // the node's own path, as /proc/<pid>/fd names it
};

/** A directory stream that closes itself. */
struct Directory
{
    explicit Directory (int fd)
        : stream (fd >= 0 ? ::fdopendir (fd) : nullptr)
    {
        if (stream == nullptr && fd >= 0)
            ::close (fd);
    }

    ~Directory()
    {
        if (stream != nullptr)
            ::closedir (stream);
    }

    DIR* stream;

    JUCE_DECLARE_NON_COPYABLE (Directory)
};

/** The calling thread's own CPU time in milliseconds. */
double threadCpuMs() noexcept
{
    timespec now {};
    ::clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double> (now.tv_sec) * 1000.0 + static_cast<double> (now.tv_nsec) / 1.0e6;
}

/** A process id from a /proc entry's name; 0 for any other entry. */
int processIdOf (const char* name)
{
    char* end = nullptr;
    const auto id = std::strtol (name, &end, 10);
    return *name != 0 && *end == 0 && id > 0 ? static_cast<int> (id) : 0;
}

/** The index of the pseudo-terminal whose master this descriptor is, from its
    fdinfo ("tty-index:\t3"); -1 when it names none.
*/
int ptyIndexOfMaster (int processes, const char* owner, const char* descriptor)
{
    char path[300] = {};
    std::snprintf (path, sizeof (path), "%s/fdinfo/%s", owner, descriptor);
    const int fd = ::openat (processes, path, O_RDONLY | O_CLOEXEC);

    if (fd < 0)
        return -1;

    char info[512] = {};
    const auto size = ::read (fd, info, sizeof (info) - 1);
    ::close (fd);

    if (size <= 0)
        return -1;

    const char* field = std::strstr (info, "tty-index:");
    return field != nullptr ? std::atoi (field + std::strlen ("tty-index:")) : -1;
}

/** Whether a descriptor's target names the device's node: the same path, or the same
    path with the mark the kernel gives a node that has been removed since it was opened.
*/
bool namesTheDevice (const char* target, std::size_t length, const std::string& path)
{
    static constexpr char removedMark[] = " (deleted)";

    if (length < path.size() || std::memcmp (target, path.data(), path.size()) != 0)
        return false;

    return length == path.size()
           || (length == path.size() + sizeof (removedMark) - 1 && std::strcmp (target + path.size(), removedMark) == 0);
}

bool isPtyMaster (const char* target)
{
    return std::strcmp (target, "/dev/ptmx") == 0 || std::strcmp (target, "/dev/pts/ptmx") == 0;
}

/** What the descriptors listed under one /proc folder showed. */
enum class Seen
{
    holder,
    noHolder,
    noDescriptors, // none listed, or the folder could not be read
    notKnown       // the walk stopped before it had read them all
};

/** One look-up's walk through /proc, shared by the threads that make it: the
    processes, handed out one at a time to whichever thread is free, the budget they
    spend together, and what they found.

    The cost of a look-up is one readlinkat() for every descriptor of every process
    this user may look into, and it grows with the machine: a desktop whose browser
    and hosts hold 100,000 descriptors costs a single thread several hundred
    milliseconds. Reading a process's descriptors cannot be made much cheaper from
    user space (the kernel builds each target's name), so the walk takes every
    processor the machine has. It stops once a holder is found, once the time or the
    processor time is spent, or as soon as the thread that asked is asked to exit.
*/
class Walk
{
public:
    Walk (const WantedDevice& wantedDevice, int processFolder, std::vector<int> ids, int waitMs, int cpuMs)
        : wanted (wantedDevice)
        , processes (processFolder)
        , processIds (std::move (ids))
        , deadline (juce::Time::getMillisecondCounterHiRes() + waitMs)
        , cpuBudgetMs (cpuMs)
        , caller (juce::Thread::getCurrentThread())
    {
    }

    /** Looks at the processes not yet taken by another thread, until none is left
        or the walk is over. Called on every thread of the look-up.
    */
    void walkProcesses()
    {
        Clock clock;

        while (! over.load (std::memory_order_relaxed) && ! isDue (clock))
        {
            const auto index = next.fetch_add (1);

            if (index >= processIds.size())
                return;

            if (lookAt (processIds[index], clock))
                return;
        }
    }

    /** Looks at one process before the others (the one found holding the device
        last time); returns whether it holds it, which ends the walk.
    */
    bool lookFirstAt (int processId)
    {
        Clock clock;
        return lookAt (processId, clock);
    }

    /** The process found holding the device; 0 when none was. */
    int getHolder() const noexcept { return holder.load(); }

    /** Whether some processes were not looked at, or not in full. */
    bool wasCutShort() const noexcept { return cutShort.load(); }

private:
    /** What one thread of the walk has spent of the processor's time so far. */
    struct Clock
    {
        double cpuMs = threadCpuMs();
    };

    /** Whether the process holds the device; the first holder found ends the walk. */
    bool lookAt (int processId, Clock& clock)
    {
        if (! holdsDevice (processId, clock))
            return false;

        int none = 0;
        holder.compare_exchange_strong (none, processId);
        over = true;
        return true;
    }

    /** Whether the walk must stop: the wall clock, the processor time every thread
        of it has used together, or the asking thread's exit request.
    */
    bool isDue (Clock& clock)
    {
        if (over.load (std::memory_order_relaxed))
            return true;

        const auto cpuNow = threadCpuMs();
        const auto spentUs = static_cast<long long> ((cpuNow - clock.cpuMs) * 1000.0);
        clock.cpuMs = cpuNow;
        const auto cpuUsedMs = static_cast<double> (cpuUsedUs.fetch_add (spentUs) + spentUs) / 1000.0;

        if (juce::Time::getMillisecondCounterHiRes() > deadline || cpuUsedMs > cpuBudgetMs
            || (caller != nullptr && caller->threadShouldExit()))
        {
            cutShort = true;
            over = true;
        }

        return over.load();
    }

    /** Whether the descriptors under owner ("<pid>", or "<pid>/task/<tid>") hold the
        device, and not as its device side. Every descriptor costs one readlinkat();
        only those naming the device's node are stat'ed.
    */
    Seen descriptorsHoldDevice (const char* owner, Clock& clock)
    {
        char folderName[64] = {};
        std::snprintf (folderName, sizeof (folderName), "%s/fd", owner);
        Directory descriptors (::openat (processes, folderName, O_RDONLY | O_DIRECTORY | O_CLOEXEC));

        // Another user's process, unless this one is root; or a process that just ended.
        if (descriptors.stream == nullptr)
            return Seen::noDescriptors;

        const int folder = ::dirfd (descriptors.stream);
        bool holds = false;
        bool listed = false;
        int untilCheck = descriptorsPerCheck;

        while (auto* entry = ::readdir (descriptors.stream))
        {
            if (--untilCheck == 0)
            {
                untilCheck = descriptorsPerCheck;

                if (isDue (clock))
                    return Seen::notKnown;
            }

            if (entry->d_name[0] == '.')
                continue;

            listed = true;

            char target[256];
            const auto length = ::readlinkat (folder, entry->d_name, target, sizeof (target) - 1);

            // Sockets, pipes, files elsewhere and other devices are passed over by name:
            // stat() on a file of a network or user-space file system could wait.
            if (length <= 0)
                continue;

            target[length] = 0;

            if (wanted.ptyIndex >= 0 && isPtyMaster (target)
                && ptyIndexOfMaster (processes, owner, entry->d_name) == wanted.ptyIndex)
                return Seen::noHolder;

            if (holds || ! namesTheDevice (target, static_cast<std::size_t> (length), wanted.path))
                continue;

            const auto node = DeviceNode::atEntry (folder, entry->d_name);

            if (node && node->isCharacterDevice() && node->deviceNumber == wanted.number
                && (wanted.ptyIndex < 0 || node->fileSystem == wanted.fileSystem))
                holds = true;

            // A holder of a pseudo-terminal may still turn out to be its device side.
            if (holds && wanted.ptyIndex < 0)
                return Seen::holder;
        }

        return holds ? Seen::holder : (listed ? Seen::noHolder : Seen::noDescriptors);
    }

    /** Whether one process holds the device and is not the device side of it.

        A process whose first thread has ended while others run (pthread_exit() in main)
        lists no descriptors under its own id, though its other threads hold them: they
        are then read through another of its threads (they share one table of them).
    */
    bool holdsDevice (int processId, Clock& clock)
    {
        char owner[64] = {};
        std::snprintf (owner, sizeof (owner), "%d", processId);
        const auto seen = descriptorsHoldDevice (owner, clock);

        if (seen != Seen::noDescriptors)
            return seen == Seen::holder;

        char tasksName[32] = {};
        std::snprintf (tasksName, sizeof (tasksName), "%d/task", processId);
        Directory tasks (::openat (processes, tasksName, O_RDONLY | O_DIRECTORY | O_CLOEXEC));

        if (tasks.stream == nullptr)
            return false;

        while (auto* task = ::readdir (tasks.stream))
        {
            const auto threadId = processIdOf (task->d_name);

            if (threadId == 0 || threadId == processId)
                continue;

            std::snprintf (owner, sizeof (owner), "%d/task/%d", processId, threadId);
            return descriptorsHoldDevice (owner, clock) == Seen::holder;
        }

        return false;
    }

    const WantedDevice& wanted;
    const int processes;
    const std::vector<int> processIds;
    const double deadline;
    const double cpuBudgetMs;
    juce::Thread* const caller;

    std::atomic<std::size_t> next { 0 };
    std::atomic<long long> cpuUsedUs { 0 };
    std::atomic<int> holder { 0 };
    std::atomic<bool> over { false }, cutShort { false };

    JUCE_DECLARE_NON_COPYABLE (Walk)
};

/** The process ids listed in /proc, but for this process's own. */
std::vector<int> otherProcessIds (DIR* processes)
{
    const auto self = static_cast<int> (::getpid());
    std::vector<int> ids;

    while (auto* entry = ::readdir (processes))
    {
        const auto id = processIdOf (entry->d_name);

        if (id != 0 && id != self)
            ids.push_back (id);
    }

    return ids;
}

/** The process last found holding each device, looked at first by the next look-up. */
struct LastHolders
{
    std::mutex mutex;
    std::map<dev_t, int> byDevice;
};

LastHolders& lastHolders()
{
    static LastHolders holders;
    return holders;
}

} // namespace

PortHolders::LookUp PortHolders::findOtherProcess (const juce::String& devicePath, int waitMs, int cpuMs)
{
    const auto node = DeviceNode::atPath (devicePath);

    if (! node || ! node->isCharacterDevice())
        return {};

    WantedDevice wanted;
    wanted.number = node->deviceNumber;
    wanted.fileSystem = node->fileSystem;

    char resolved[PATH_MAX] = {};
    wanted.path = ::realpath (devicePath.toRawUTF8(), resolved) != nullptr ? resolved : devicePath.toStdString();

    const auto deviceMajor = node->deviceMajor();

    if (deviceMajor >= firstPtyMajor && deviceMajor <= lastPtyMajor)
        wanted.ptyIndex = static_cast<int> ((deviceMajor - firstPtyMajor) * ptysPerMajor + node->deviceMinor());

    Directory processes (::open ("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));

    if (processes.stream == nullptr)
        return {};

    auto& last = lastHolders();
    int previous = 0;

    {
        const std::lock_guard<std::mutex> hold (last.mutex);
        const auto known = last.byDevice.find (wanted.number);

        if (known != last.byDevice.end())
        {
            previous = known->second;
            last.byDevice.erase (known);
        }
    }

    auto ids = otherProcessIds (processes.stream);
    const auto previousAt = std::find (ids.begin(), ids.end(), previous);
    const bool previousRuns = previous != 0 && previousAt != ids.end();

    // Looked at first: a port retried while one program holds it then costs little.
    if (previousRuns)
        ids.erase (previousAt);

    Walk walk (wanted, ::dirfd (processes.stream), std::move (ids), waitMs, cpuMs);

    if (! (previousRuns && walk.lookFirstAt (previous)))
    {
        // One thread of the walk per processor, this one among them; a machine that
        // will start no more threads gets the walk on this one alone.
        const auto processors = juce::jlimit (1u, maxWalkingThreads, std::thread::hardware_concurrency());
        std::vector<std::thread> helpers;

        for (unsigned i = 1; i < processors; ++i)
        {
            try
            {
                helpers.emplace_back ([&walk] { walk.walkProcesses(); });
            }
            catch (const std::system_error&)
            {
                break;
            }
        }

        walk.walkProcesses();

        for (auto& helper : helpers)
            helper.join();
    }

    const auto holder = walk.getHolder();

    if (holder != 0)
    {
        const std::lock_guard<std::mutex> hold (last.mutex);
        last.byDevice[wanted.number] = holder;
        return { holder, true };
    }

    return { 0, ! walk.wasCutShort() };
}

namespace
{
/** The wait a test set for the look-ups made before a port is opened; negative: none set. */
std::atomic<int> openLookUpWaitForTesting { -1 };
} // namespace

int PortHolders::getOpenLookUpWaitMs() noexcept
{
    const auto set = openLookUpWaitForTesting.load();
    return set >= 0 ? set : lookUpWaitMs;
}

void PortHolders::setOpenLookUpWaitForTesting (int waitMs) noexcept
{
    openLookUpWaitForTesting.store (waitMs);
}

bool PortHolders::isTerminal (const juce::String& devicePath)
{
    const auto node = DeviceNode::atPath (devicePath);

    if (! node || ! node->isCharacterDevice())
        return false;

    const auto deviceMajor = static_cast<unsigned long> (node->deviceMajor());
    const auto deviceMinor = static_cast<unsigned long> (node->deviceMinor());

    // "usbserial  /dev/ttyUSB  188 0-511 serial": name, node, major, minors, type.
    std::ifstream drivers ("/proc/tty/drivers");
    std::string line;

    while (std::getline (drivers, line))
    {
        std::istringstream fields (line);
        std::string name, nodeName, minors, type;
        unsigned long major = 0;

        if (! (fields >> name >> nodeName >> major >> minors >> type) || major != deviceMajor
            || type.rfind ("system", 0) == 0)
            continue;

        const auto dash = minors.find ('-');
        const auto first = std::strtoul (minors.c_str(), nullptr, 10);
        const auto last = dash == std::string::npos ? first : std::strtoul (minors.c_str() + dash + 1, nullptr, 10);

        if (deviceMinor >= first && deviceMinor <= last)
            return true;
    }

    return false;
}

} // namespace kolt::native
