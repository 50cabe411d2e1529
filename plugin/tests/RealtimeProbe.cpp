// SPDX-License-Identifier: GPL-3.0-or-later. Copyright (c) 2026 the QuorvanKolt developers; see packaging/plugins-copyright.
// kolt_plugin_realtime_probe: the plugin's audio thread, watched from inside.
//
//   kolt_plugin_realtime_probe SIM FOLDER
//
// Runs the plugin's processor as a host would, connected to a QuorvanKoltSim
// (the program SIM, started here with its trace in FOLDER), and checks:
//
//  - processBlock allocates nothing and takes no lock: malloc, calloc, realloc,
//    free, operator new and delete, and the pthread mutex, read-write lock,
//    condition and semaphore waits are counted on the audio thread while it
//    runs (this program's own definitions stand in front of the C library's);
//  - the host's parameter changes, handed over on the audio thread as JUCE's
//    VST3 wrapper does it (setValueNotifyingHost), allocate nothing; they take
//    JUCE's own lock of the parameter's listeners, once per change and no more
//    (that lock is JUCE's, not the plugin's: counted and shown);
//  - the audio passes through bit for bit, stereo and mono;
//  - a session saved by an instance that never had values holds them all, marked
//    as not its own, and an instance it is loaded into shows them at once, then
//    takes the device's values and writes nothing;
//  - a session saved with "Global bypass" on, recalled on a device whose bypass is
//    off, writes bypass on (0xFFFF on the wire);
//  - a session saved by the plugin's first version (plugin/tests/fixtures) gives the
//    instance its values at once, bypass on as 1;
//  - a restore that hands a connected instance over to the device's values while
//    its edit of bypass is still on its way shows, and saves, what the device then
//    holds, in the table's terms.
//
// Then it prints figures, each beside its floor measured in the same run:
//  - a host's parameter change, handed over on the audio thread as the wrappers do,
//    to the device's receipt of the write (median and 99th percentile), beside the
//    same for a write sent now straight on a link (Link::writeNow), and whether it
//    met the goal of one 256-frame block at 48 kHz (p99 at most 5.3 ms, median at most
//    2 ms); those changes, and the blocks after them, are watched as above: no
//    allocation and no wait on the audio thread beyond JUCE's listener lock;
//  - the cost of processBlock, beside a plain copy of the same buffers.
//
// Exit status 0 when all checks passed, 1 when one failed, 2 for a wrong command line.

#include "../PluginProcessor.h"
#include "SimulatorProcess.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <functional>
#include <iostream>
#include <new>
#include <pthread.h>
#include <semaphore.h>
#include <string>
#include <vector>

//==============================================================================
// Counting, on the thread that asked for it only.
namespace
{
thread_local bool counting = false;
std::atomic<long> allocations { 0 }, locks { 0 };

inline void countAllocation() noexcept
{
    if (counting)
        allocations.fetch_add (1, std::memory_order_relaxed);
}

inline void countLock() noexcept
{
    if (counting)
        locks.fetch_add (1, std::memory_order_relaxed);
}

template <typename Function>
Function next (const char* name)
{
    return reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
}
} // namespace

extern "C"
{
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void __libc_free (void*);

void* malloc (std::size_t size)
{
    countAllocation();
    return __libc_malloc (size);
}

void* calloc (std::size_t count, std::size_t size)
{
    countAllocation();
    return __libc_calloc (count, size);
}

void* realloc (void* block, std::size_t size)
{
    countAllocation();
    return __libc_realloc (block, size);
}

void free (void* block)
{
    if (block != nullptr)
        countAllocation();

    __libc_free (block);
}

#define KOLT_COUNTED_LOCK(name, signature, arguments)                                                                  \
    int name signature                                                                                                 \
    {                                                                                                                  \
        countLock();                                                                                                   \
        static const auto real = next<int (*) signature> (#name);                                                     \
        return real arguments;                                                                                         \
    }

KOLT_COUNTED_LOCK (pthread_mutex_lock, (pthread_mutex_t * m), (m))
KOLT_COUNTED_LOCK (pthread_mutex_trylock, (pthread_mutex_t * m), (m))
KOLT_COUNTED_LOCK (pthread_rwlock_rdlock, (pthread_rwlock_t * l), (l))
KOLT_COUNTED_LOCK (pthread_rwlock_wrlock, (pthread_rwlock_t * l), (l))
KOLT_COUNTED_LOCK (pthread_cond_wait, (pthread_cond_t * c, pthread_mutex_t* m), (c, m))
KOLT_COUNTED_LOCK (pthread_cond_timedwait, (pthread_cond_t * c, pthread_mutex_t* m, const struct timespec* t),
                   (c, m, t))
KOLT_COUNTED_LOCK (pthread_cond_clockwait, (pthread_cond_t * c, pthread_mutex_t* m, clockid_t k, const struct timespec* t),
                   (c, m, k, t))
KOLT_COUNTED_LOCK (sem_wait, (sem_t * s), (s))
KOLT_COUNTED_LOCK (sem_timedwait, (sem_t * s, const struct timespec* t), (s, t))
KOLT_COUNTED_LOCK (sem_clockwait, (sem_t * s, clockid_t k, const struct timespec* t), (s, k, t))
}

void* operator new (std::size_t size)
{
    countAllocation();

    if (auto* block = __libc_malloc (size == 0 ? 1 : size))
        return block;

    throw std::bad_alloc();
}

void* operator new[] (std::size_t size)
{
    return operator new (size);
}

void operator delete (void* block) noexcept
{
    free (block);
}

void operator delete[] (void* block) noexcept
{
    free (block);
}

void operator delete (void* block, std::size_t) noexcept
{
    free (block);
}

void operator delete[] (void* block, std::size_t) noexcept
{
    free (block);
}

//==============================================================================
namespace
{
using Clock = std::chrono::steady_clock;

constexpr int sampleRate = 48000;
constexpr int blockSize = 256;
constexpr int checkedBlocks = 2000;
constexpr int timedBlocks = 20000;
constexpr int latencySamples = 200;

// A parameter change reaches the device within one block of blockSize frames at sampleRate.
constexpr double blockGoalP99Ms = 5.3, blockGoalMedianMs = 2.0;

int failures = 0;

void check (bool ok, const std::string& what)
{
    std::printf ("%s %s\n", ok ? "PASS" : "FAIL", what.c_str());
    failures += ok ? 0 : 1;
}

/** Counts what the calls made inside run() do on this thread. */
template <typename Body>
std::pair<long, long> countDuring (Body&& run)
{
    const auto allocationsBefore = allocations.load(), locksBefore = locks.load();
    counting = true;
    run();
    counting = false;
    return { allocations.load() - allocationsBefore, locks.load() - locksBefore };
}

/** Runs blocks, as a running host does, until the condition holds (asked before every
    block and once more at the end) or ms have passed.
*/
bool runBlocksUntil (juce::AudioProcessor& plugin, juce::AudioBuffer<float>& buffer, int ms,
                     const std::function<bool()>& until)
{
    juce::MidiBuffer midi;

    for (int i = 0; i < ms / 5; ++i)
    {
        if (until())
            return true;

        plugin.processBlock (buffer, midi);
        juce::Thread::sleep (5);
    }

    return until();
}

void fillKnown (juce::AudioBuffer<float>& buffer, int seed)
{
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            auto h = static_cast<std::uint32_t> (seed * blockSize + i) * 2654435761u + static_cast<std::uint32_t> (channel) * 40503u;
            h ^= h >> 13;
            buffer.setSample (channel, i, (float) (h & 0xFFFFFF) / (float) (1 << 23) - 1.0f);
        }
}

double percentile (std::vector<double> values, double fraction)
{
    std::sort (values.begin(), values.end());
    return values[(std::size_t) std::min<double> ((double) values.size() - 1, fraction * (double) values.size())];
}

/** Now, as seconds since local midnight: the clock of the simulator's trace. */
double timeOfDay()
{
    const auto now = std::chrono::system_clock::now();
    const auto wall = std::chrono::system_clock::to_time_t (now);
    std::tm local {};
    localtime_r (&wall, &local);
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds> (now.time_since_epoch()).count() % 1000000;
    return local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + (double) micros / 1.0e6;
}

/** Milliseconds from each change to the device's receipt of its write. */
template <typename Change>
std::vector<double> timeWrites (const kolt::SimulatorProcess& sim, int id, Change&& change)
{
    std::vector<double> delays;
    std::size_t from = sim.traceSize();
    juce::Random random (42);

    for (int i = 0; i < latencySamples; ++i)
    {
        const int value = 1000 + i * 17;
        const auto changed = timeOfDay();
        change (value);

        double received = -1;
        for (int waited = 0; waited < 2000 && received < 0; ++waited)
        {
            juce::Thread::sleep (1);
            received = sim.findWrite (id, value, from);
        }

        if (received < 0)
            return {};

        delays.push_back ((received - changed) * 1000.0);
        juce::Thread::sleep (10 + random.nextInt (60)); // changes at no fixed phase to the passes
    }

    return delays;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc == 2 && std::strcmp (argv[1], "--help") == 0)
    {
        std::printf ("usage: kolt_plugin_realtime_probe SIM FOLDER\n");
        return 0;
    }

    if (argc != 3)
    {
        std::fprintf (stderr, "usage: kolt_plugin_realtime_probe SIM FOLDER\n");
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]));
    folder.createDirectory();

    // No remembered port of the person running this: only the ports given here are opened.
    setenv ("XDG_CONFIG_HOME", folder.getChildFile ("config").getFullPathName().toRawUTF8(), 1);

    kolt::SimulatorProcess sim (argv[1], folder.getFullPathName().toStdString());

    if (! sim.waitUntilServing())
    {
        std::fprintf (stderr, "kolt_plugin_realtime_probe: QuorvanKoltSim did not start\n");
        return 1;
    }

    constexpr int controlRow = 3; // "Delay feedback", id 3
    const int controlId = kolt::controlTable[controlRow].id;

    //==============================================================================
    {
        // What JUCE's plugin wrappers read to describe the parameters to hosts: a
        // discrete parameter's step count (a VST3 stepCount of steps - 1), a switch, texts.
        std::unique_ptr<kolt::PluginProcessor> plugin (static_cast<kolt::PluginProcessor*> (createPluginFilter()));
        std::string wrong;

        for (std::size_t row = 0; row < kolt::numControls; ++row)
        {
            const auto& control = kolt::controlTable[row];
            const juce::AudioProcessorParameter& parameter = plugin->getControlParameters()[row];

            if (! parameter.isDiscrete() || parameter.getNumSteps() != control.maximum + 1
                || parameter.isBoolean() != (control.maximum == 1) || parameter.getName (100) != control.name
                || parameter.getText (1.0f, 100) != juce::String (control.maximum)
                || parameter.getText (0.0f, 100) != "0")
                wrong += std::string (" ") + control.name;
        }

        check (wrong.empty(), "every parameter is discrete with maximum + 1 steps, Global bypass a switch, texts "
                              "whole numbers" + (wrong.empty() ? std::string() : ": wrong:" + wrong));
        check (plugin->getNumPrograms() == 1 && plugin->getProgramName (0).isNotEmpty(),
               "the one program has a name: " + plugin->getProgramName (0).toStdString());
    }

    //==============================================================================
    {
        std::unique_ptr<kolt::PluginProcessor> plugin (static_cast<kolt::PluginProcessor*> (createPluginFilter()));
        auto& session = plugin->getDeviceSession();
        session.setPort (kolt::DeviceSession::Port::fromPath (juce::String (sim.link)));

        plugin->setPlayConfigDetails (2, 2, sampleRate, blockSize);
        plugin->prepareToPlay (sampleRate, blockSize);

        juce::AudioBuffer<float> buffer (2, blockSize), expected (2, blockSize);
        juce::MidiBuffer midi;

        // Blocks keep coming, as from a running host: an instance whose audio stops lets the port go.
        bool connected = false;
        for (int i = 0; i < 1000 && ! connected; ++i)
        {
            plugin->processBlock (buffer, midi);
            juce::Thread::sleep (10);
            connected = session.getReport().connected;
        }

        check (connected, "the processor connects to the device once audio runs");

        // Hosts reach a parameter through its base class, as the wrappers do.
        auto& intParameter = plugin->getControlParameters()[controlRow];
        juce::AudioProcessorParameter& parameter = intParameter;
        bool identical = true;
        long allocated = 0, locked = 0, changes = 0, changeAllocated = 0, changeLocked = 0;

        for (int block = 0; block < checkedBlocks; ++block)
        {
            fillKnown (buffer, block);
            expected.makeCopyOf (buffer, true);

            if (block % 10 == 0)
            {
                // As the VST3 wrapper hands the host's changes over: on the audio thread, before the block.
                const auto changeCounts = countDuring ([&]
                {
                    parameter.setValueNotifyingHost (intParameter.convertTo0to1 ((float) (block % 1000)));
                });

                ++changes;
                changeAllocated += changeCounts.first;
                changeLocked += changeCounts.second;
            }

            const auto counts = countDuring ([&] { plugin->processBlock (buffer, midi); });

            allocated += counts.first;
            locked += counts.second;

            for (int channel = 0; channel < 2; ++channel)
                identical = identical
                            && std::memcmp (buffer.getReadPointer (channel), expected.getReadPointer (channel),
                                            sizeof (float) * blockSize) == 0;
        }

        check (allocated == 0, "no allocation in processBlock in " + std::to_string (checkedBlocks)
                                   + " blocks with parameter changes (counted: " + std::to_string (allocated) + ")");
        check (locked == 0, "no lock taken in processBlock (counted: " + std::to_string (locked) + ")");
        check (changeAllocated == 0, "no allocation in " + std::to_string (changes)
                                         + " parameter changes on the audio thread (counted: "
                                         + std::to_string (changeAllocated) + ")");
        check (changeLocked <= changes, "parameter changes on the audio thread take no lock beyond JUCE's own "
                                        "listener lock, one per change (counted: " + std::to_string (changeLocked)
                                            + " in " + std::to_string (changes) + " changes)");
        check (identical, "stereo audio passes through bit for bit");

        // The counters work: the same count around an allocation and a lock sees them.
        juce::CriticalSection probeLock;
        const auto control = countDuring ([&]
        {
            const juce::ScopedLock sl (probeLock);
            std::vector<int> allocatedHere (16);
            juce::ignoreUnused (allocatedHere);
        });
        check (control.first >= 2 && control.second >= 1, "the counters see an allocation and a lock");

        //==============================================================================
        // As the wrappers hand a host's automation over: on the audio thread, before the block.
        long latencyAllocated = 0, latencyLocked = 0;
        const auto pluginDelays = timeWrites (sim, controlId, [&] (int value)
        {
            const auto counts = countDuring ([&]
            {
                parameter.setValueNotifyingHost (intParameter.convertTo0to1 ((float) value));
                plugin->processBlock (buffer, midi);
            });

            latencyAllocated += counts.first;
            latencyLocked += counts.second;
        });

        check (latencyAllocated == 0 && latencyLocked <= latencySamples,
               "the changes that wake the device session at once allocate nothing and wait for nothing on the "
               "audio thread beyond JUCE's listener lock, one per change (counted: "
                   + std::to_string (latencyAllocated) + " allocations, " + std::to_string (latencyLocked)
                   + " locks in " + std::to_string (latencySamples) + " changes)");

        plugin->releaseResources();
        plugin.reset();

        kolt::Link link;
        link.connect (juce::String (sim.link));

        for (int i = 0; i < 1000 && ! link.isConnected(); ++i)
            juce::Thread::sleep (10);

        check (! pluginDelays.empty(), "every parameter change reached the device");
        check (link.isConnected(), "the port was let go: a link connects after the processor is released");

        const auto floorDelays = timeWrites (sim, controlId, [&] (int value) { link.writeNow (controlId, value); });

        if (! pluginDelays.empty() && ! floorDelays.empty())
        {
            const auto median = percentile (pluginDelays, 0.5), p99 = percentile (pluginDelays, 0.99);
            const auto floorMedian = percentile (floorDelays, 0.5), floorP99 = percentile (floorDelays, 0.99);
            std::printf ("FIGURE parameter change to device write: median %.2f ms, p99 %.2f ms; "
                         "link's own write sent now: median %.2f ms, p99 %.2f ms; ratio of medians %.2f (%d changes)\n",
                         median, p99, floorMedian, floorP99, median / floorMedian, latencySamples);

            // A goal, not a check: the machine's load decides the tail.
            const bool met = median <= blockGoalMedianMs && p99 <= blockGoalP99Ms;
            std::printf ("FIGURE goal of one %d-frame block at %d Hz (median <= %.1f ms, p99 <= %.1f ms): %s\n",
                         blockSize, sampleRate, blockGoalMedianMs, blockGoalP99Ms, met ? "met" : "NOT met");
        }
    }

    //==============================================================================
    {
        // A session saved before its instance ever had values (say, before the device
        // was plugged in) holds the port only: loaded, it takes the device's values and
        // writes nothing. One where the host chose a value holds them all.
        juce::MemoryBlock untouchedState, chosenState;
        {
            std::unique_ptr<kolt::PluginProcessor> untouched (static_cast<kolt::PluginProcessor*> (createPluginFilter()));
            untouched->getDeviceSession().setPort (kolt::DeviceSession::Port::fromPath (juce::String (sim.link)));
            untouched->getStateInformation (untouchedState);

            untouched->getControlParameters().setValueNotifyingHost (controlRow, 1234);
            untouched->getStateInformation (chosenState);
        }

        check (untouchedState.toString().contains ("ownValues=\"0\"")
                   && untouchedState.toString().contains ("<Control id=\"" + juce::String (controlId) + "\" value=\"0\"/>"),
               "an untouched instance saves its values, marked as not its own");
        check (chosenState.toString().contains ("ownValues=\"1\"")
                   && chosenState.toString().contains ("<Control id=\"" + juce::String (controlId) + "\" value=\"1234\"/>"),
               "an instance whose parameter the host set saves its values as its own");

        std::unique_ptr<kolt::PluginProcessor> plugin (static_cast<kolt::PluginProcessor*> (createPluginFilter()));
        plugin->getControlParameters().setValueNotifyingHost (controlRow, 777);
        plugin->setStateInformation (untouchedState.getData(), (int) untouchedState.getSize());
        check (plugin->getControlParameters().getValue (controlRow) == 0,
               "a restore sets the parameters to the saved values, even values not the instance's own");
        const auto traceBefore = juce::String (sim.readTrace());
        plugin->setPlayConfigDetails (2, 2, sampleRate, blockSize);
        plugin->prepareToPlay (sampleRate, blockSize);

        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        auto& session = plugin->getDeviceSession();
        bool connected = false;

        for (int i = 0; i < 1000 && ! connected; ++i)
        {
            plugin->processBlock (buffer, midi);
            juce::Thread::sleep (5);
            connected = session.getReport().connected;
        }

        for (int i = 0; i < 100; ++i)
        {
            plugin->processBlock (buffer, midi);
            juce::Thread::sleep (5);
        }

        const auto traceAfter = juce::String (sim.readTrace()).substring (traceBefore.length());
        check (connected, "an instance with a state without values connects to the state's port");
        check (! traceAfter.contains ("setControl"), "and writes nothing to the device");
        check (plugin->getControlParameters().getValue (controlRow) != 0, "but takes the device's values");
        plugin->releaseResources();
    }

    //==============================================================================
    {
        // "Global bypass" is 1 in the table and 0xFFFF on the wire: a session saved with
        // bypass on, recalled on a device whose bypass is off, writes it on. The session of
        // the plugin's first version holds it as the device read it (65535).
        constexpr std::size_t bypassRow = 34;
        check (kolt::controlTable[bypassRow].id == 20, "row 34 is Global bypass");

        juce::MemoryBlock fixture;
        juce::File (KOLT_PLUGIN_FIXTURES).getChildFile ("session-version1.xml").loadFileAsData (fixture);
        check (fixture.toString().contains ("<Control id=\"20\" value=\"65535\"/>"),
               "the first version's session holds bypass on as the device reads it");

        {
            kolt::Link link;
            link.connect (juce::String (sim.link));

            for (int i = 0; i < 1000 && ! link.isConnected(); ++i)
                juce::Thread::sleep (10);

            link.setControl (20, 0);
            juce::Thread::sleep (300);
            link.disconnect();

            for (int i = 0; i < 500 && link.isConnected(); ++i)
                juce::Thread::sleep (10);
        }

        std::unique_ptr<kolt::PluginProcessor> plugin (static_cast<kolt::PluginProcessor*> (createPluginFilter()));
        plugin->setStateInformation (fixture.getData(), (int) fixture.getSize());
        check (plugin->getStateProblem().isEmpty(), "the first version's session is taken");

        const auto saved = juce::parseXML (fixture.toString());
        int matching = 0;

        for (std::size_t row = 0; row < kolt::numControls && saved != nullptr; ++row)
        {
            const auto& control = kolt::controlTable[row];
            const auto* element = saved->getChildByAttribute ("id", juce::String (control.id));

            if (element != nullptr && plugin->getControlParameters().getValue (row)
                                          == juce::jmin (element->getIntAttribute ("value"), control.maximum))
                ++matching;
        }

        check (matching == (int) kolt::numControls, "right after the restore the instance's own values are the "
                                                    "session's: " + std::to_string (matching) + " of 44, bypass 1");

        std::size_t from = sim.traceSize();
        plugin->setPlayConfigDetails (2, 2, sampleRate, blockSize);
        plugin->prepareToPlay (sampleRate, blockSize);
        plugin->getDeviceSession().setPort (kolt::DeviceSession::Port::fromPath (juce::String (sim.link)));

        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        bool bypassWritten = false;

        for (int i = 0; i < 1000 && ! bypassWritten; ++i)
        {
            plugin->processBlock (buffer, midi);
            juce::Thread::sleep (10);
            bypassWritten = sim.findWrite (20, 0xFFFF, from) >= 0;
        }

        check (bypassWritten, "recalled on a device with bypass off, the session writes bypass on (0xFFFF)");

        juce::MemoryBlock again;
        plugin->getStateInformation (again);
        check (again.toString().contains ("<Control id=\"20\" value=\"1\"/>"),
               "and saves it again in the table's terms (1)");
        plugin->releaseResources();
    }

    //==============================================================================
    {
        // A restore that hands a connected instance over to the device's values while one
        // of its edits is still on its way (the device answers slowly here): the parameter
        // shows what the device is about to hold, in the table's terms, so that device,
        // parameter and saved state agree once the edit lands. "Global bypass" is the
        // control whose wire form (0xFFFF for on) differs from its value (1).
        constexpr std::size_t bypassRow = 34;
        const auto slowFolder = folder.getChildFile ("slow-device");
        slowFolder.createDirectory();
        kolt::SimulatorProcess slow (argv[1], slowFolder.getFullPathName().toStdString(), { "--set", "20=65535", "--delay-ms", "150" });
        check (slow.waitUntilServing(), "a slowly answering simulator starts");

        juce::MemoryBlock untouchedState;
        std::unique_ptr<kolt::PluginProcessor> (static_cast<kolt::PluginProcessor*> (createPluginFilter()))
            ->getStateInformation (untouchedState);

        std::unique_ptr<kolt::PluginProcessor> plugin (static_cast<kolt::PluginProcessor*> (createPluginFilter()));
        plugin->getDeviceSession().setPort (kolt::DeviceSession::Port::fromPath (juce::String (slow.link)));
        plugin->setPlayConfigDetails (2, 2, sampleRate, blockSize);
        plugin->prepareToPlay (sampleRate, blockSize);

        juce::AudioBuffer<float> buffer (2, blockSize);
        auto& parameters = plugin->getControlParameters();
        // Runs blocks until the condition holds (asked once per block) or ms have passed.
        const auto runFor = [&] (int ms, const std::function<bool()>& until)
        { return runBlocksUntil (*plugin, buffer, ms, until); };

        check (runFor (20000, [&] { return plugin->getDeviceSession().getReport().connected && parameters.getValue (bypassRow) == 1; }),
               "the instance connects to the slow device and takes its bypass (on)");

        std::size_t from = slow.traceSize();
        parameters.setValueNotifyingHost (bypassRow, 0);
        check (runFor (5000, [&] { return slow.findWrite (20, 0, from) >= 0; }), "turning bypass off is written");

        // The write's answer and the read that settles it are still on their way.
        plugin->setStateInformation (untouchedState.getData(), (int) untouchedState.getSize());
        runFor (1500, [] { return false; });

        juce::MemoryBlock saved;
        plugin->getStateInformation (saved);
        check (parameters.getValue (bypassRow) == 0,
               "the parameter shows bypass off, as the device now holds it: "
                   + std::to_string (parameters.getValue (bypassRow)));
        const auto savedBypass = saved.toString().fromFirstOccurrenceOf ("<Control id=\"20\"", true, false)
                                     .upToFirstOccurrenceOf ("/>", true, false);
        check (savedBypass == "<Control id=\"20\" value=\"0\"/>",
               "and the saved state holds bypass off in the table's terms: " + savedBypass.toStdString());
        plugin->releaseResources();
    }

    //==============================================================================
    {
        // Disconnect in the editor holds for the instance until Connect: a host that
        // prepares it again does not connect it. Disconnected, its thread sleeps.
        std::unique_ptr<kolt::PluginProcessor> plugin (static_cast<kolt::PluginProcessor*> (createPluginFilter()));
        auto& session = plugin->getDeviceSession();
        const auto port = kolt::DeviceSession::Port::fromPath (juce::String (sim.link));
        plugin->setPlayConfigDetails (2, 2, sampleRate, blockSize);
        plugin->prepareToPlay (sampleRate, blockSize);

        juce::AudioBuffer<float> buffer (2, blockSize);
        const auto runFor = [&] (int ms, const std::function<bool()>& until)
        { return runBlocksUntil (*plugin, buffer, ms, until); };

        // Every connection starts with an identify request.
        const auto handshakes = [&]
        {
            const juce::String trace (sim.readTrace()), request ("identify");
            return (trace.length() - trace.replace (request, {}).length()) / request.length();
        };

        plugin->connectTo (port);
        check (runFor (10000, [&] { return session.getReport().connected; }), "the editor's Connect connects the instance");

        plugin->disconnect();
        check (runFor (5000, [&] { return ! session.getReport().connected && ! session.getReport().retrying; }),
               "the editor's Disconnect lets the port go");

        const auto handshakesBefore = handshakes();
        plugin->releaseResources();
        plugin->prepareToPlay (sampleRate, blockSize);
        const auto reconnected = runFor (kolt::DeviceSession::retryIntervalMs + 1000,
                                         [&] { return session.getReport().connected; });
        check (! reconnected && handshakes() == handshakesBefore,
               "a host's next prepare, with audio running, does not undo the person's Disconnect");

        // Its thread's voluntary context switches over a second: a pass every few
        // milliseconds would be a couple of hundred.
        const auto sessionThreadSwitches = []
        {
            long long switches = -1;

            for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
            {
                if (task.getChildFile ("comm").loadFileAsString().trim() != kolt::DeviceSession::threadName)
                    continue;

                for (const auto& line : juce::StringArray::fromLines (task.getChildFile ("status").loadFileAsString()))
                    if (line.startsWith ("voluntary_ctxt_switches:"))
                        switches = juce::jmax (0LL, switches) + line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
            }

            return switches;
        };

        const auto switchesBefore = sessionThreadSwitches();
        runFor (1000, [] { return false; });
        const auto woken = sessionThreadSwitches() - switchesBefore;
        check (switchesBefore >= 0 && woken < 20,
               "disconnected, the instance's thread sleeps: woken " + std::to_string (woken) + " times in a second");

        plugin->connectTo (port);
        check (runFor (10000, [&] { return session.getReport().connected; }), "Connect connects it again");

        // The person's Connect needs no audio, and a host's prepare does not take it back.
        plugin->prepareToPlay (sampleRate, blockSize);
        juce::Thread::sleep (kolt::DeviceSession::audioStoppedMs + 1000);
        check (session.getReport().connected, "a host's prepare without audio does not take back the person's Connect");
        plugin->releaseResources();
    }

    //==============================================================================
    {
        // A value chosen as the connection comes up, before the device's values have been
        // read (the device answers slowly here), is the instance's own: it is written to
        // the device, not taken over by the device's value.
        const auto gapFolder = folder.getChildFile ("connecting-device");
        gapFolder.createDirectory();
        kolt::SimulatorProcess device (argv[1], gapFolder.getFullPathName().toStdString(),
                                       { "--set", std::to_string (controlId) + "=1000", "--delay-ms", "150" });
        check (device.waitUntilServing(), "a slowly answering simulator starts");

        std::unique_ptr<kolt::PluginProcessor> plugin (static_cast<kolt::PluginProcessor*> (createPluginFilter()));
        auto& session = plugin->getDeviceSession();
        auto& parameters = plugin->getControlParameters();
        std::size_t from = device.traceSize();
        plugin->connectTo (kolt::DeviceSession::Port::fromPath (juce::String (device.link)));

        for (int i = 0; i < 10000 && ! session.getReport().connected; ++i)
            juce::Thread::sleep (1);

        parameters.setValueNotifyingHost (controlRow, 2222);

        bool written = false;

        for (int i = 0; i < 400 && ! written; ++i)
        {
            juce::Thread::sleep (10);
            written = device.findWrite (controlId, 2222, from) >= 0;
        }

        juce::Thread::sleep (500);
        check (written && parameters.getValue (controlRow) == 2222,
               "a value chosen as the connection comes up is written, not taken over by the device's: "
                   + std::to_string (parameters.getValue (controlRow)));
        plugin->disconnect();
    }

    //==============================================================================
    {
        // Settings files, as the editor's Open and Save use them: an opened file's
        // values reach the host as one gesture per parameter it changes, and the
        // device follows; a refused file changes nothing, on the host or the device.
        const auto filesFolder = folder.getChildFile ("settings-files");
        filesFolder.createDirectory();
        kolt::SimulatorProcess device (argv[1], filesFolder.getFullPathName().toStdString(),
                                       { "--set", "3=1000", "--set", "20=0", "--set", "89=8191", "--set",
                                         "27=9" });
        check (device.waitUntilServing(), "a simulator for the settings files starts");

        /** What a host hears of its parameters, in order: "begin 3", "value 3 4321", "end 3" (by row). */
        struct HostRecorder : public juce::AudioProcessorListener
        {
            explicit HostRecorder (kolt::PluginProcessor& p) : plugin (p) {}

            void audioProcessorParameterChanged (juce::AudioProcessor*, int row, float) override
            {
                events.push_back ("value " + std::to_string (row) + " "
                                  + std::to_string (plugin.getControlParameters().getValue ((std::size_t) row)));
            }

            void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int row) override
            {
                events.push_back ("begin " + std::to_string (row));
            }

            void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int row) override
            {
                events.push_back ("end " + std::to_string (row));
            }

            void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

            kolt::PluginProcessor& plugin;
            std::vector<std::string> events;
        };

        std::unique_ptr<kolt::PluginProcessor> plugin (static_cast<kolt::PluginProcessor*> (createPluginFilter()));
        auto& parameters = plugin->getControlParameters();
        const auto rowOf = [] (int id)
        {
            for (std::size_t row = 0; row < kolt::numControls; ++row)
                if (kolt::controlTable[row].id == id)
                    return row;

            return kolt::numControls;
        };

        // The instance takes the device's values on connecting.
        plugin->connectTo (kolt::DeviceSession::Port::fromPath (juce::String (device.link)));
        const auto tookDeviceValues = kolt::waitUntil (
            [&] { return plugin->getDeviceSession().getReport().connected && parameters.getValue (rowOf (89)) == 8191; },
            10000);
        check (tookDeviceValues, "the instance connects and takes the device's values");

        // Save: the instance's values in the table's terms, read back by the file's own reader;
        // "Delay 2 routing" (id 27), which the device holds at 9 over its maximum 3, left out and named.
        const auto saved = filesFolder.getChildFile ("saved.xml");
        juce::StringArray leftOut;
        const auto saveResult = plugin->saveSettings (saved, leftOut);
        kolt::DeviceSettingsFile savedValues;
        const auto savedRead = savedValues.read (saved);
        bool savedAsHeld = savedRead.wasOk() && savedValues.values.size() == kolt::numControls - 1
                           && savedValues.values.count (27) == 0 && leftOut.size() == 1
                           && leftOut[0].contains ("Delay 2 routing");

        for (std::size_t row = 0; row < kolt::numControls && savedAsHeld; ++row)
            if (const auto id = kolt::controlTable[row].id; id != 27)
                savedAsHeld = savedValues.values.at (id) == parameters.getValue (row);

        check (saveResult.wasOk() && savedAsHeld,
               "Save writes the instance's values, leaves out the one held above its maximum and names it, and the "
               "file reads back alike "
                   + (saveResult.wasOk() ? savedRead.getErrorMessage() : saveResult.getErrorMessage()).toStdString()
                   + " " + leftOut.joinIntoString (", ").toStdString());

        const auto snapshot = [&]
        {
            std::vector<int> values;
            for (std::size_t row = 0; row < kolt::numControls; ++row)
                values.push_back (parameters.getValue (row));
            return values;
        };

        const auto writeFile = [&] (const char* name, const juce::String& controls, int version = 1)
        {
            const auto file = filesFolder.getChildFile (name);
            file.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuorvanKoltSettings version=\""
                                  + juce::String (version) + "\">\n" + controls + "</QuorvanKoltSettings>\n");
            return file;
        };

        // Files refused whole: the host hears nothing, the device receives nothing.
        struct Refused
        {
            const char* name;
            juce::String controls;
            int version;
            const char* reason; // a word of the reader's message
        };

        const std::vector<Refused> refusedFiles {
            { "newer.xml", "  <control id=\"3\" value=\"5\"/>\n", 2, "newer" },
            { "above-maximum.xml", "  <control id=\"3\" value=\"5\"/>\n  <control id=\"32\" value=\"64\"/>\n", 1, "63" },
            { "unknown-control.xml", "  <control id=\"3\" value=\"5\"/>\n  <control id=\"21\" value=\"1\"/>\n", 1, "21" },
            { "not-a-number.xml", "  <control id=\"3\" value=\"five\"/>\n", 1, "five" },
        };

        auto damaged = filesFolder.getChildFile ("damaged.xml");
        damaged.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuorvanKoltSettings version=\"1\">\n"
                                 "  <control id=\"3\" value=\"5\"/>\n  <control id=");

        HostRecorder recorder (*plugin);
        plugin->addListener (&recorder);
        const auto before = snapshot();
        auto from = device.traceSize();

        for (const auto& refused : refusedFiles)
        {
            const auto result = plugin->openSettings (writeFile (refused.name, refused.controls, refused.version));
            check (result.failed() && result.getErrorMessage().contains (refused.reason)
                       && result.getErrorMessage().contains ("nothing was changed"),
                   std::string ("a file refused (") + refused.name + ") says why: " + result.getErrorMessage().toStdString());
        }

        const auto damagedResult = plugin->openSettings (damaged);
        check (damagedResult.failed(), "a damaged file is refused: " + damagedResult.getErrorMessage().toStdString());

        juce::Thread::sleep (300);
        check (recorder.events.empty() && snapshot() == before && device.findWrite (3, 5, from) < 0,
               "the refused files changed no parameter, told the host nothing and wrote nothing to the device");

        // A file setting a plain control, Global bypass on (1 in the file, 0xFFFF on the
        // wire), a mask, and one control at the value the instance holds already.
        // And "Delay 2 routing" at 3: its parameter shows 3 already, over the device's 9.
        const auto held = parameters.getValue (rowOf (10));
        const auto opened = writeFile ("bench.xml", "  <control id=\"3\" name=\"Delay feedback\" value=\"4321\"/>\n"
                                                    "  <control id=\"20\" name=\"Global bypass\" value=\"1\"/>\n"
                                                    "  <control id=\"89\" name=\"Solo mask\" value=\"4097\"/>\n"
                                                    "  <control id=\"27\" value=\"3\"/>\n"
                                                    "  <control id=\"10\" value=\""
                                                        + juce::String (held) + "\"/>\n");
        from = device.traceSize();
        const auto openResult = plugin->openSettings (opened);
        check (openResult.wasOk(), "a good file opens " + openResult.getErrorMessage().toStdString());

        std::vector<std::string> expected;

        std::vector<std::pair<int, int>> changed { { 3, 4321 }, { 20, 1 }, { 27, 3 }, { 89, 4097 } };
        std::sort (changed.begin(), changed.end(), [&] (auto a, auto b) { return rowOf (a.first) < rowOf (b.first); });

        for (const auto& [id, value] : changed)
        {
            const auto row = std::to_string (rowOf (id));
            expected.insert (expected.end(), { "begin " + row, "value " + row + " " + std::to_string (value), "end " + row });
        }

        std::string heard;
        for (const auto& event : recorder.events)
            heard += " [" + event + "]";

        check (recorder.events == expected,
               "the host heard one gesture (begin, value, end) per changed parameter, none for the unchanged one:" + heard);
        check (parameters.getValue (rowOf (3)) == 4321 && parameters.getValue (rowOf (20)) == 1
                   && parameters.getValue (rowOf (89)) == 4097 && parameters.getValue (rowOf (10)) == held,
               "the parameters hold the file's values");

        const auto deviceFollowed = kolt::waitUntil (
            [&]
            {
                auto at = from;
                auto bypassAt = from, maskAt = from;
                auto routingAt = from;
                return device.findWrite (3, 4321, at) >= 0 && device.findWrite (20, 0xFFFF, bypassAt) >= 0
                       && device.findWrite (89, 4097, maskAt) >= 0 && device.findWrite (27, 3, routingAt) >= 0;
            },
            10000);
        check (deviceFollowed, "the device received the file's values, Global bypass on as 0xFFFF, and Delay 2 "
                               "routing at 3 over the 9 it held");

        plugin->removeListener (&recorder);
        plugin->disconnect();
    }

    //==============================================================================
    {
        std::unique_ptr<kolt::PluginProcessor> plugin (static_cast<kolt::PluginProcessor*> (createPluginFilter()));
        auto layout = plugin->getBusesLayout();
        layout.inputBuses.getReference (0) = juce::AudioChannelSet::mono();
        layout.outputBuses.getReference (0) = juce::AudioChannelSet::mono();
        check (plugin->setBusesLayout (layout), "the processor takes a mono layout");

        plugin->prepareToPlay (sampleRate, blockSize);
        juce::AudioBuffer<float> buffer (1, blockSize), expected (1, blockSize);
        juce::MidiBuffer midi;
        fillKnown (buffer, 7);
        expected.makeCopyOf (buffer, true);
        plugin->processBlock (buffer, midi);
        check (std::memcmp (buffer.getReadPointer (0), expected.getReadPointer (0), sizeof (float) * blockSize) == 0,
               "mono audio passes through bit for bit");

        plugin->releaseResources();
    }

    //==============================================================================
    {
        // The cost of a block, beside the least a pass-through costs: a copy of the same buffers.
        std::unique_ptr<kolt::PluginProcessor> plugin (static_cast<kolt::PluginProcessor*> (createPluginFilter()));
        plugin->setPlayConfigDetails (2, 2, sampleRate, blockSize);
        plugin->prepareToPlay (sampleRate, blockSize);

        juce::AudioBuffer<float> stereo (2, blockSize), copy (2, blockSize);
        juce::MidiBuffer midi;
        fillKnown (stereo, 3);

        const auto timeBlocks = [&] (auto&& body)
        {
            std::vector<double> perBlock;
            for (int round = 0; round < 20; ++round)
            {
                const auto start = Clock::now();
                for (int i = 0; i < timedBlocks / 20; ++i)
                    body();
                perBlock.push_back (std::chrono::duration<double, std::nano> (Clock::now() - start).count()
                                    / (timedBlocks / 20));
            }
            return percentile (perBlock, 0.5);
        };

        const auto processNs = timeBlocks ([&] { plugin->processBlock (stereo, midi); });
        const auto copyNs = timeBlocks ([&]
        {
            for (int channel = 0; channel < 2; ++channel)
                copy.copyFrom (channel, 0, stereo, channel, 0, blockSize);
        });

        std::printf ("FIGURE processBlock, stereo, %d frames: %.1f ns; plain copy of the same buffers: %.1f ns; "
                     "ratio %.2f\n",
                     blockSize, processNs, copyNs, processNs / copyNs);
        plugin->releaseResources();
    }

    return failures == 0 ? 0 : 1;
}
