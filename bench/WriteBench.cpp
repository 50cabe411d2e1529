// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "bench/WriteBench.h"

#include "bench/ChildProcess.h"
#include "bench/FloorHost.h"
#include "controls/ControlBlocks.h"
#include "controls/ControlTable.h"
#include "link/DeviceCommands.h"
#include "link/Link.h"

#include <stdexcept>
#include <thread>

namespace kolt::bench
{

namespace
{
double nowMs() noexcept
{
    return juce::Time::getMillisecondCounterHiRes();
}

/** How long any single step may take before it counts as a failure. */
constexpr int stepLimitMs = 5000;
// Longer than the limit for a single step, since it covers a whole child process: its start, the
// handshake, 44 writes, the read-back and its exit.
constexpr int loadRunLimitMs = 30000;

/** The control the single-write figures write: "Delay feedback", 16 bits. */
constexpr int writtenControlId = 3;

/** A settings file holding all 44 controls, each at a value of its range that changes
    with the round, as QuorvanKoltCtl save writes one (the name is for people only).
*/
juce::String settingsText (int round)
{
    juce::String text ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<QuorvanKoltSettings version=\"1\">\n");

    // Taking the remainder by maximum + 1 keeps each value within 0 to the maximum, both included,
    // whatever the round. Control 20, whose maximum is 1, gets 20 % 2 = 0 in round 0 and 21 % 2 =
    // 1 in round 1. As no maximum is below 1, two successive rounds never give a control the same
    // value.
    for (const auto& control : controlTable)
        text << "  <control id=\"" << control.id << "\" value=\"" << (round + control.id) % (control.maximum + 1)
             << "\"/>\n";

    return text + "</QuorvanKoltSettings>\n";
}
} // namespace

//==============================================================================
WriteBench::WriteBench (const BenchOptions& optionsToUse, sim::SimulatedDevice& deviceToUse)
    : options (optionsToUse)
    , device (deviceToUse)
    , writeSamples (options.quick ? 50 : 200)
    , fileSamples (options.quick ? 20 : 100)
    , loadRuns (options.quick ? 3 : 10)
{
}

// The floor comes first because every row added below sets a measured figure beside one of its
// samples. Each step fills its own samples and throws on failure, so a row is added only once the
// measurement behind it is complete.
void WriteBench::run (FigureTable& table)
{
    Floor floor;
    measureFloor (floor);

    note ("link: writeNow at a random moment to the device's stored value, " + juce::String (writeSamples) + " times");
    const auto writes = timeWritesNow();

    table.add ({ "writeNowToDeviceMedian", "write now -> device, median",
                 "writeNow at a random moment of the worker's cycle -> the value stored in the device: the worker's "
                 "wake-up (it may be inside a status poll, which finishes first), then one setControl exchange. "
                 "Floor: the bare loop's single setControl exchange. "
                     + std::to_string (writes.size()) + " samples.",
                 writes.median(), floor.write.median(), "ms", 3 });
    table.add ({ "writeNowToDeviceP99", "write now -> device, 99th percentile", "As above, 99th percentile of both.",
                 writes.percentile (99), floor.write.percentile (99), "ms", 3 });

    // Without the program the two write-now rows are already in the table, so leaving here still
    // gives a usable, shorter result.
    if (options.ctlProgram.isEmpty())
    {
        note ("no QuorvanKoltCtl program: the load figures are left out");
        return;
    }

    Samples spans, wallTimes;
    measureLoads (spans, wallTimes);

    table.add ({ "ctlLoadWireSpan", "QuorvanKoltCtl load, 44 writes on the wire",
                 "QuorvanKoltCtl load of a file of all 44 controls: the device's first control write to its last, "
                 "as the device saw them arrive (median of "
                     + std::to_string (spans.size())
                     + " runs). Floor: the bare loop's 44 writes in the table's order, each answered before the next, "
                       "measured the same way (median of "
                     + std::to_string (floor.fileSpan.size()) + ").",
                 spans.median(), floor.fileSpan.median(), "ms", 2 });
    table.add ({ "ctlLoadWallTime", "QuorvanKoltCtl load, wall time",
                 "The same runs as child processes, start to exit (median): the program's start, the port's open, "
                 "the handshake, the 44 writes, the read-back and the port let go. Floor: the bare loop's exchanges "
                 "of such a run back to back on an open port (identify, status, both block reads, 44 writes, both "
                 "block reads).",
                 wallTimes.median(), floor.loadExchanges.median(), "ms", 1 });
}

//==============================================================================
void WriteBench::measureFloor (Floor& floor)
{
    FloorHost host (device.getPortPath());

    note ("floor: " + juce::String (writeSamples) + " single writes, " + juce::String (fileSamples)
          + " files of 44 writes");

    for (int i = 0; i < writeSamples; ++i)
        floor.write.add (host.timeExchange (device::setControlCommand,
                                            device::controlWritePayload (writtenControlId, (1000 + i) & 0xFFFF)));

    // Each pass takes two samples: 44 bare writes timed by the device's own request log, then the
    // full sequence of exchanges of a load timed by the host's clock.
    for (int i = 0; i < fileSamples; ++i)
    {
        // The single writes above, or the previous pass, are still in the log, and writeSpanMs
        // accepts exactly 44 control writes.
        device.clearRequests();

        for (const auto& control : controlTable)
            host.exchange (device::setControlCommand, device::controlWritePayload (control.id, control.maximum / 2));

        // Read the span before the second batch of writes below; after it the log would hold 88
        // writes and writeSpanMs would throw.
        floor.fileSpan.add (writeSpanMs());

        const auto start = nowMs();
        host.exchange (device::identifyCommand);
        host.exchange (device::statusCommand);
        host.exchange (controlBlocks::readControlsCommand);
        host.exchange (controlBlocks::readExpandedControlsCommand);

        for (const auto& control : controlTable)
            host.exchange (device::setControlCommand, device::controlWritePayload (control.id, control.maximum / 2));

        host.exchange (controlBlocks::readControlsCommand);
        host.exchange (controlBlocks::readExpandedControlsCommand);
        floor.loadExchanges.add (nowMs() - start);
    }

    device.clearRequests();
}

Samples WriteBench::timeWritesNow()
{
    Link link;
    link.connect (device.getPortPath());

    ControlMap snapshot;
    const auto connectDeadline = nowMs() + stepLimitMs;

    // The first snapshot is the sign that the link is up. Its contents are not used; only its
    // arrival matters.
    while (! link.takeSnapshot (snapshot))
    {
        if (nowMs() >= connectDeadline)
            throw std::runtime_error ("The link did not connect; it says \"" + link.getStatusText().toStdString()
                                      + "\"");

        juce::Thread::sleep (1);
    }

    Samples times;
    // A random pause of up to two worker waits spreads the writes over the worker's cycle. With a
    // fixed pause they could fall at the same point of it each time, and the median and 99th
    // percentile would describe that point only.
    std::uniform_int_distribution<int> anyMomentMs (0, 2 * Link::connectedPassWaitMs);
    auto value = device.getControl (writtenControlId);

    for (int i = 0; i < writeSamples; ++i)
    {
        juce::Thread::sleep (anyMomentMs (random));
        // Each value differs from the one the device holds, so the loop below cannot end before
        // the new write has arrived. The mask wraps 65535 to 0, which keeps the value within the
        // control's 16 bits.
        value = (value + 1) & 0xFFFF;

        const auto start = nowMs();
        const auto deadline = start + stepLimitMs;
        link.writeNow (writtenControlId, value);

        while (device.getControl (writtenControlId) != value)
        {
            if (nowMs() >= deadline)
                throw std::runtime_error ("A write that goes now did not reach the device; the link says \""
                                          + link.getStatusText().toStdString() + "\"");

            // Yielding rather than sleeping keeps the polling fine enough: a sleep of 1 ms could
            // add its own length to a time reported to three decimals.
            std::this_thread::yield();
        }

        times.add (nowMs() - start);
    }

    // The QuorvanKoltCtl runs that follow are given this same port path, so the link has to let go
    // of it first. The wait is bounded by the step limit.
    link.disconnect();
    const auto disconnectDeadline = nowMs() + stepLimitMs;

    while (link.isConnected() && nowMs() < disconnectDeadline)
        juce::Thread::sleep (1);

    return times;
}

void WriteBench::measureLoads (Samples& spans, Samples& wallTimes)
{
    note ("QuorvanKoltCtl: " + juce::String (loadRuns) + " loads of 44 controls");
    const auto file = juce::File::createTempFile (".xml");

    for (int i = 0; i < loadRuns; ++i)
    {
        // The file is rewritten for each run with the next round's values, so every load sends
        // values that differ from those of the load before.
        if (! file.replaceWithText (settingsText (i), false, false, "\n"))
            throw std::runtime_error ("Cannot write the settings file " + file.getFullPathName().toStdString());

        device.clearRequests();
        ChildProcess load (options.ctlProgram, { "load", device.getPortPath(), file.getFullPathName() });

        if (! load.waitForExit (loadRunLimitMs))
            throw std::runtime_error ("QuorvanKoltCtl load did not end within " + std::to_string (loadRunLimitMs)
                                      + " ms");

        // Checked before the span is read, so that a failed load is reported with the tool's own
        // output and not as a wrong number of writes.
        if (load.getExitStatus() != 0)
            throw std::runtime_error ("QuorvanKoltCtl load failed (exit status " + std::to_string (load.getExitStatus())
                                      + "): " + load.getOutput().toStdString());

        spans.add (writeSpanMs());
        wallTimes.add (load.getWallMs());
    }

    file.deleteFile();
}

// Takes the span from the arrival times in the device's request log, so the start and exit of the
// program that sent the writes do not count. For 44 writes it covers the 43 intervals between the
// first arrival and the last. The caller must clear the log before the writes begin.
double WriteBench::writeSpanMs() const
{
    double first = -1, last = -1;
    int count = 0;

    for (const auto& request : device.getRequests())
    {
        if (! request.valid || request.command != device::setControlCommand)
            continue;

        if (first < 0)
            first = request.timeMs;

        last = request.timeMs;
        ++count;
    }

    // A lost, repeated or left-over write would make the span incomparable with the others, so any
    // count but 44 throws. Passing this test also means that first and last both hold real times.
    if (count != static_cast<int> (numControls))
        throw std::runtime_error ("The device received " + std::to_string (count) + " control writes, not "
                                  + std::to_string (numControls));

    return last - first;
}

void WriteBench::note (const juce::String& line) const
{
    // Progress is optional: with no stream set, the line is dropped. Ending with std::endl flushes
    // it, so it shows before the measurement it announces starts.
    if (options.progress != nullptr)
        *options.progress << "KoltBench: " << line.toStdString() << std::endl;
}

} // namespace kolt::bench
