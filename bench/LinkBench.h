// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include "bench/FigureTable.h"
#include "bench/Samples.h"
#include "link/Link.h"
#include "sim/SimulatedDevice.h"

#include <juce_core/juce_core.h>

#include <ostream>
#include <random>

namespace kolt::bench
{

/** How much the benchmark measures, and with what. */
struct BenchOptions
{
    /** A shorter run: fewer samples and 2 s windows instead of 5 s. */
    bool quick = false;

    /** The QuorvanKoltCheck program to time; empty skips those figures. */
    juce::String checkProgram;

    /** The QuorvanKoltCtl program whose loads are timed; empty skips those figures. */
    juce::String ctlProgram;

    /** The QuorvanKoltSim program the scale section's station run starts; empty skips that run. */
    juce::String simulatorProgram;

    /** How long the desktop section watches a link retrying a port another process
        holds; 0 leaves that figure out.
    */
    int retrySeconds = 60;

    /** How many descriptors other processes hold in the desktop section. */
    int heldDescriptors = 100000;

    /** Where progress lines go (standard error), so that the figures stay clean. */
    std::ostream* progress = nullptr;
};

/** The times between a device's successive status requests, as the device saw them
    arrive: the poll period a link keeps, measured on the device's side.
*/
void addStatusIntervals (const sim::SimulatedDevice& device, Samples& intervals);

/** Measures kolt::Link against the simulated device, paced at the wire rate,
    beside a floor measured in the same run against the same device.

    Everything happens in one process: one SimulatedDevice on a real
    pseudo-terminal, a FloorHost for the floor figures, then a kolt::Link on
    the same port, and finally QuorvanKoltCheck as a child process against the
    same device. The floor and the link never hold the port at the same time.
*/
class LinkBench
{
public:
    explicit LinkBench (BenchOptions options);
    ~LinkBench();

    /** Runs every measurement and returns the figures. Throws std::runtime_error
        when the device or the link does not behave well enough to be measured.
    */
    FigureTable run();

    /** QuorvanKoltCheck's fixed pauses: the second link's 500 ms grace, and 300 ms after each of its two writes. */
    static constexpr double checkFixedPausesMs = 500.0 + 2 * 300.0;

private:
    /** How many samples each figure takes, and the length of the CPU windows. */
    struct Plan
    {
        int exchanges, connects, syncedRefreshes, anyMomentRefreshes, writes, windowMs, checkRuns;
    };

    /** CPU time the whole process used over a stretch of wall time. */
    struct CpuWindow
    {
        double cpuMs = 0, wallMs = 0;
        double percentOfOneCore() const noexcept { return wallMs > 0 ? 100.0 * cpuMs / wallMs : 0.0; }
    };

    /** The floor's measurements, kept until the link's are set beside them. */
    struct FloorResults
    {
        Samples identify, status, readControls, readExpanded, setControl, refreshPair, connectFour, pollPeriod;
        CpuWindow polling;
    };

    /** The link's measurements. */
    struct LinkResults
    {
        Samples connects, syncedRefreshes, anyMomentRefreshes, writes, pollPeriod;
        CpuWindow idle;
    };

    void measureFloor (FloorResults& floor);
    void measureLink (LinkResults& results);
    Samples timeConnects (Link& link);
    Samples timeSyncedRefreshes (Link& link);
    Samples timeAnyMomentRefreshes (Link& link);
    Samples timeWrites (Link& link);
    void addLinkFigures (const FloorResults& floor, const LinkResults& link, FigureTable& table) const;
    void measureCheckRuns (FigureTable& table);
    void measurePortOpens (FigureTable& table);
    void measureDesktop (const FloorResults& floor, const LinkResults& link, FigureTable& table);
    Samples timeLookUps (int count);
    std::string timeCheckRuns (int count, Samples& wallTimes);
    CpuWindow retryWindow (int seconds);
    void addWireFigures (const FloorResults& floor, FigureTable& table);

    CpuWindow idleWindow();
    Samples statusIntervals() const;
    void note (const juce::String& line) const;
    void noteCpu (const CpuWindow& window) const;

    BenchOptions options;
    Plan plan;
    sim::SimulatedDevice device;
    CpuWindow simulatorAlone;
    std::mt19937 random { 20240611 };

    JUCE_DECLARE_NON_COPYABLE (LinkBench)
};

} // namespace kolt::bench
