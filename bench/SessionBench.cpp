// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "bench/SessionBench.h"

#include "bench/Samples.h"
#include "controls/ControlTable.h"
#include "link/DeviceCommands.h"
#include "modules/kolt_ui/session/DeviceSession.h"
#include "sim/SimulatedDevice.h"

#include <array>
#include <atomic>
#include <random>
#include <stdexcept>

#include <sys/resource.h>

namespace kolt::bench
{

namespace
{
// Compares sessions with a bare link on the same simulated device, in idle CPU and in the time
// from a change to its arrival. run() measures the device by itself first, because it lives in the
// same process and its cost has to be subtracted. A link, a session with values and a session
// without them then connect one after another to the same port. Change times end at the device's
// logged receipt for link and session alike, and the link's results become the floors of the
// table. A step that takes longer than its limit throws and ends the run.
constexpr int writtenRow = 3; // "Delay feedback", id 3
// Bounds each single wait, be it for a connection or for one change to arrive, not the run as a
// whole.
constexpr int stepLimitMs = 10000;

double nowMs() noexcept
{
    return juce::Time::getMillisecondCounterHiRes();
}

// Covers all threads of the process, the simulated device's included, which is why run() subtracts
// a window with the device alone.
double processCpuMs()
{
    rusage usage {};
    ::getrusage (RUSAGE_SELF, &usage);

    const auto toMs = [] (const timeval& t)
    { return static_cast<double> (t.tv_sec) * 1000.0 + static_cast<double> (t.tv_usec) / 1000.0; };
    return toMs (usage.ru_utime) + toMs (usage.ru_stime);
}

/** Per cent of one core the whole process uses over windowMs of sleep. */
double idlePercent (int windowMs)
{
    const auto cpuBefore = processCpuMs();
    const auto start = nowMs();
    juce::Thread::sleep (windowMs);
    // Divides by the time that really passed, since a sleep may last longer than asked. 30 ms of
    // CPU over 2000 ms gives 1.5.
    return 100.0 * (processCpuMs() - cpuBefore) / (nowMs() - start);
}

/** An instance's values, as a plugin's parameters hold them: atomics any thread may read. */
class BenchValues : public ControlValues
{
public:
    int getValue (std::size_t row) const noexcept override { return values[row].load(); }
    void takeValue (std::size_t row, int value) override { values[row].store (value); }
    // Stores the value and tells nobody. The change is announced separately, as run() does with
    // valuesChanged().
    void set (std::size_t row, int value) { values[row].store (value); }

private:
    // Indexed by table row, not by control id, and starting at zero.
    std::array<std::atomic<int>, numControls> values {};
};

// Tests the condition before the clock, so one that already holds returns without a sleep. It is
// called repeatedly, about once a millisecond, and must bear that. The text in what ends up in the
// exception's message.
void waitUntil (const std::function<bool()>& condition, const char* what)
{
    const auto deadline = nowMs() + stepLimitMs;

    while (! condition())
    {
        if (nowMs() >= deadline)
            throw std::runtime_error (std::string ("Not within ") + std::to_string (stepLimitMs) + " ms: " + what);

        juce::Thread::sleep (1);
    }
}

/** When the device received a write of value to id after fromMs, or NaN. */
double writeReceivedMs (const sim::SimulatedDevice& device, int id, int value, double fromMs)
{
    // Command, payload and time must all match, so other writes, polls and anything received
    // before fromMs are passed over. The first match gives the time.
    for (const auto& request : device.getRequests())
        if (request.valid && request.command == device::setControlCommand && request.timeMs >= fromMs
            && request.payload == device::controlWritePayload (id, value))
            return request.timeMs;

    return std::numeric_limits<double>::quiet_NaN();
}

/** Milliseconds from each change to the device's receipt of its write, changes at no fixed
    phase to anybody's passes.
*/
Samples timeChanges (sim::SimulatedDevice& device, int id, int count, const std::function<void (int)>& change)
{
    Samples delays;
    // The fixed seed is set anew in each call, so the link's run and the session's run go through
    // the same sequence of pauses and their delays stay comparable.
    std::mt19937 random (20261218);
    std::uniform_int_distribution<int> anyMomentMs (5, 60);

    for (int i = 0; i < count; ++i)
    {
        juce::Thread::sleep (anyMomentMs (random));
        // Keeps the log short, as it is searched again at each look of the wait below.
        device.clearRequests();
        // A new value for each change, 1000, 1001 and so on, lets its write be told from the one
        // before and makes sure that there is a change to send.
        const int value = 1000 + i;
        // Taken before the call, so the time spent inside change() is part of the delay.
        const auto start = nowMs();
        change (value);

        double received = std::numeric_limits<double>::quiet_NaN();
        waitUntil (
            [&]
            {
                // The condition leaves the time it found in received, to be used after the wait.
                received = writeReceivedMs (device, id, value, start);
                return std::isfinite (received);
            },
            "a change reached the device");
        // Uses the device's own time stamp, so the 1 ms steps of the wait do not blur the result.
        delays.add (received - start);
    }

    return delays;
}
} // namespace

SessionBench::SessionBench (BenchOptions optionsToUse)
    : options (std::move (optionsToUse))
{
}

SessionBench::~SessionBench() = default;

FigureTable SessionBench::run()
{
    const int windowMs = options.quick ? 2000 : 5000;
    const int changes = options.quick ? 50 : 200;
    const auto note = [this] (const juce::String& line)
    {
        if (options.progress != nullptr)
            *options.progress << "KoltBench: " << line.toStdString() << std::endl;
    };

    sim::DeviceSettings settings;
    settings.wireRate = true;
    sim::SimulatedDevice device (settings);
    const auto port = DeviceSession::Port::fromPath (device.getPortPath());
    // Links address a control by its id, the values by its row. Both runs must write the same
    // control, so the id is looked up from the row.
    const int id = controlTable[writtenRow].id;

    FigureTable table;
    table.addHeading ("KoltBench --sessions: kolt::DeviceSession against the simulated QUORVAN device on a "
                      "pseudo-terminal, answers paced at 3,000,000 baud 8N1"
                      + std::string (options.quick ? " (quick run)" : ""));
    table.addHeading ("Floor: a bare kolt::Link on the same device in the same run. ratio = value / floor.");

    note ("the simulated device alone, " + juce::String (windowMs) + " ms");
    // Has to be measured before anything connects, as it is subtracted from all three idle
    // figures.
    const auto alone = idlePercent (windowMs);

    double linkIdle = 0;
    Samples linkWrites;
    {
        // The block destroys the link before the first session connects, so just one of them uses
        // the device at a time.
        Link link;
        link.connect (device.getPortPath());
        waitUntil ([&] { return link.isConnected(); }, "the link connected");
        // Keeps the traffic of the connection itself out of the idle window. The sessions get the
        // same pause.
        juce::Thread::sleep (200);

        note ("a bare link: idle and connected, " + juce::String (windowMs) + " ms");
        linkIdle = idlePercent (windowMs) - alone;

        note ("a bare link: writeNow to the device, " + juce::String (changes) + " times");
        linkWrites = timeChanges (device, id, changes, [&] (int value) { link.writeNow (id, value); });
    }

    double instanceIdle = 0;
    Samples instanceChanges;
    {
        // Declared before the session that is built on it, and so destroyed after it.
        BenchValues values;
        DeviceSession session (values);
        session.setPort (port);
        session.setConnectionWanted (true, false);
        waitUntil ([&] { return session.getReport().connected; }, "the instance's session connected");
        juce::Thread::sleep (200);

        note ("an instance's session: idle and connected, " + juce::String (windowMs) + " ms");
        instanceIdle = idlePercent (windowMs) - alone;

        note ("an instance's session: a change of its values to the device, " + juce::String (changes) + " times");
        instanceChanges = timeChanges (device, id, changes,
                                       [&] (int value)
                                       {
                                           // The value is stored before the announcement, so
                                           // whoever reacts to valuesChanged() finds the new one.
                                           values.set (writtenRow, value);
                                           session.valuesChanged();
                                       });
    }

    double windowIdle = 0;
    {
        // Built without values, so it has no changes to time and adds an idle figure alone.
        DeviceSession session;
        session.setPort (port);
        session.setConnectionWanted (true, false);
        waitUntil ([&] { return session.getReport().connected; }, "the window's session connected");
        juce::Thread::sleep (200);

        note ("a window's session: idle and connected, " + juce::String (windowMs) + " ms");
        windowIdle = idlePercent (windowMs) - alone;
    }

    const auto cpuWhat = [&] (const std::string& who)
    {
        return "Per cent of one core used by the process (getrusage RUSAGE_SELF) over " + std::to_string (windowMs)
               + " ms with " + who + " connected and idle, minus the same window with the simulated device alone ("
               + juce::String (alone, 3).toStdString()
               + " %); includes the device answering the link's polls. Floor: the same with a bare kolt::Link "
                 "(KoltBench's idle connected link).";
    };

    table.add ({ "idleInstanceCpu", "idle connected instance, CPU",
                 cpuWhat ("a plugin instance's DeviceSession (values of its own, none changing)"), instanceIdle,
                 linkIdle, "% of one core", 3 });
    table.add ({ "idleWindowCpu", "idle connected window, CPU",
                 cpuWhat ("the panel's DeviceSession (a window onto the device, no edits)"), windowIdle, linkIdle,
                 "% of one core", 3 });
    table.add ({ "instanceChangeToDeviceMedian", "instance's change -> device, median",
                 "A change of an instance's value, announced with valuesChanged() as a plugin's parameter listener "
                 "does, at a random moment -> the device's receipt of the write. Floor: Link::writeNow on a bare "
                 "link to the same receipt. "
                     + std::to_string (instanceChanges.size()) + " changes.",
                 instanceChanges.median(), linkWrites.median(), "ms", 3 });
    // By nearest rank, the quick run's 50 changes give ceil (49.5) = 50, the slowest of all. The
    // full run's 200 give rank 198, the third slowest.
    table.add ({ "instanceChangeToDeviceP99", "instance's change -> device, 99th percentile",
                 "As above, 99th percentile of both.", instanceChanges.percentile (99), linkWrites.percentile (99),
                 "ms", 3 });
    return table;
}

} // namespace kolt::bench
