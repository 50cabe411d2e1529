// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include "bench/FigureTable.h"
#include "bench/LinkBench.h"
#include "bench/Samples.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace kolt::bench
{

/** Measures how the links' cost grows with their number: 1, 4, 16 and 64 links
    in this process, each connected to its own simulated device paced at the
    wire rate, and a test station's run of eight QuorvanKoltCheck processes at
    once against eight QuorvanKoltSim processes.

    Every figure of a size is set beside the same figure for one link, measured
    in the same run, so the ratios read as growth: 1.00 means the figure stays
    flat as links are added. The devices live in this process too; their cost
    is taken out by measuring each size's devices alone first, and by reading the
    link threads' own CPU clocks.

    The sizes are measured twice, upwards and then downwards (1, 4, 16, 64, 64,
    16, 4, 1), and each size's samples pooled, so that a load on the machine
    that rises or falls during the run weighs on every size alike.
*/
class ScaleBench
{
public:
    explicit ScaleBench (BenchOptions options);
    ~ScaleBench();

    /** Runs every size and the station run, and returns the figures. Throws
        std::runtime_error when a link or a check run does not behave well
        enough to be measured.
    */
    FigureTable run();

    /** The numbers of links measured; the first is the floor of the others. */
    static constexpr int linkCounts[] = { 1, 4, 16, 64 };

    /** How many check runs the station starts at once. */
    static constexpr int stationRuns = 8;

private:
    /** How many samples each figure takes, and how long the windows are. */
    struct Plan
    {
        int connectRounds, devicesAloneMs, idleWindowMs, minimumPollIntervals, stationRounds;
    };

    /** One size's measurements, summed over the passes; the figures divide by the number of links. */
    struct SizeResults
    {
        int links = 0, passes = 0, connects = 0;
        Samples connectAll, connectEach, pollPeriod;
        double aloneCpuMs = 0, aloneWallMs = 0;
        double idleCpuMs = 0, idleLinkThreadsCpuMs = 0, idleWallMs = 0;
        double connectLinkThreadsCpuMs = 0;
        double threads = 0, descriptors = 0, memoryKiB = 0; // per link, summed over the passes

        double devicesAlonePercent() const noexcept { return 100.0 * aloneCpuMs / aloneWallMs; }
        double processPercent() const noexcept { return 100.0 * idleCpuMs / idleWallMs; }
        double linkThreadsPercent() const noexcept { return 100.0 * idleLinkThreadsCpuMs / idleWallMs; }
        double cpuPerLink() const noexcept { return (processPercent() - devicesAlonePercent()) / links; }
        double linkThreadCpuPerLink() const noexcept { return linkThreadsPercent() / links; }
        double answeringCpuPerDevice() const noexcept
        {
            return (processPercent() - linkThreadsPercent() - devicesAlonePercent()) / links;
        }
        double connectCpuPerLink() const noexcept { return connectLinkThreadsCpuMs / connects; }
    };

    void measureSize (SizeResults& results);
    void addScaleFigures (const std::vector<SizeResults>& sizes, FigureTable& table) const;
    void measureStation (FigureTable& table);

    void note (const juce::String& line) const;

    BenchOptions options;
    Plan plan;

    JUCE_DECLARE_NON_COPYABLE (ScaleBench)
};

} // namespace kolt::bench
