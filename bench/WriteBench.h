// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include "bench/FigureTable.h"
#include "bench/LinkBench.h"
#include "bench/Samples.h"
#include "sim/SimulatedDevice.h"

#include <juce_core/juce_core.h>

#include <random>

namespace kolt::bench
{

/** Measures writes that go at once: Link::writeNow, and QuorvanKoltCtl's load of a
    whole settings file, beside floors measured in the same run by the bare host loop
    against the same device.

    The floor and the link never hold the port at the same time; the QuorvanKoltCtl
    runs come last, each a child process of its own.
*/
class WriteBench
{
public:
    WriteBench (const BenchOptions& options, sim::SimulatedDevice& device);

    /** Runs the measurements and adds their figures to the table. Throws
        std::runtime_error when the device, the link or the tool misbehaves.
    */
    void run (FigureTable& table);

private:
    struct Floor
    {
        Samples write, fileSpan, loadExchanges;
    };

    void measureFloor (Floor& floor);
    Samples timeWritesNow();
    void measureLoads (Samples& spans, Samples& wallTimes);

    /** From the device's first control write to its last, as the device saw them arrive. */
    double writeSpanMs() const;

    void note (const juce::String& line) const;

    const BenchOptions& options;
    sim::SimulatedDevice& device;
    const int writeSamples, fileSamples, loadRuns;
    std::mt19937 random { 20261218 };

    JUCE_DECLARE_NON_COPYABLE (WriteBench)
};

} // namespace kolt::bench
