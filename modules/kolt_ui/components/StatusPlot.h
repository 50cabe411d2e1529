// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include "StatusCounters.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <deque>

namespace kolt
{

/** The device's losses and errors counters over the last minutes, for watching
    a device burn in.

    Each counter is drawn as its rise since the oldest sample still in view, so
    a device that has counted for days still shows today's trend. A sample in
    which a counter went up gets a marker on that counter's line, and the legend
    says "rising" while the last rise is recent.
*/
class StatusPlot : public juce::Component
{
public:
    StatusPlot();

    /** Adds the counters read at a moment (the time base's milliseconds) and drops
        samples older than the plotted span.
    */
    void addSample (double timeMs, const StatusCounters& counters);

    /** Samples the counters of a status text ("Connected / ... / losses 3 / errors 0"):
        at once when they differ from the newest sample, so that the legend and the
        status line always show the same read, otherwise once every sampleIntervalMs.
        A text without counters adds nothing.
    */
    void sampleStatusText (const juce::String& statusText, double nowMs);

    /** Starts a new trace, as after a reconnection (the counters may have been reset). */
    void clear();

    /** How many samples are in view. */
    int getNumSamples() const noexcept { return (int) samples.size(); }

    /** How much the losses counter rose across the samples in view. */
    juce::int64 getLossesRise() const noexcept;

    /** How much the errors counter rose across the samples in view. */
    juce::int64 getErrorsRise() const noexcept;

    /** The counters of the newest sample (the legend's values); zeros before the first. */
    StatusCounters getLatest() const noexcept { return samples.empty() ? StatusCounters {} : samples.back().counters; }

    /** True when the losses counter rose within the last risingWindowMs. */
    bool isLossesRising() const noexcept;

    /** True when the errors counter rose within the last risingWindowMs. */
    bool isErrorsRising() const noexcept;

    /** @internal */
    void paint (juce::Graphics&) override;

    /** How often unchanged counters are sampled. */
    static constexpr double sampleIntervalMs = 500.0;

    /** The span of time plotted. */
    static constexpr double spanMs = 5.0 * 60.0 * 1000.0;

    /** How recent a rise must be for the legend to call the counter rising. */
    static constexpr double risingWindowMs = 10.0 * 1000.0;

private:
    struct Sample
    {
        double timeMs;
        StatusCounters counters;
    };

    double lastRiseMs (juce::int64 StatusCounters::*counter) const noexcept;
    juce::int64 riseOf (juce::int64 StatusCounters::*counter) const noexcept;

    std::deque<Sample> samples;

    JUCE_DECLARE_NON_COPYABLE (StatusPlot)
};

} // namespace kolt
