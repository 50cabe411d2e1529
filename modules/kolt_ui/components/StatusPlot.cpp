// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "StatusPlot.h"

namespace kolt
{

namespace
{
// The leading ff makes these colours opaque; the legend's squares and the plotted lines take the
// same two counter colours, so they match.
const juce::Colour lossesColour { 0xffe0a030 };
const juce::Colour errorsColour { 0xffe04848 };
const juce::Colour gridColour { 0xff3a4048 };
} // namespace

StatusPlot::StatusPlot()
{
    // The title states the span in words, so it has to be changed together with spanMs.
    setTitle ("Losses and errors over the last five minutes");
    setAccessible (true);
}

// Call this on the message thread, with times that do not go backwards: trimming looks only at the
// front of the deque and takes it to be the oldest sample.
void StatusPlot::addSample (double timeMs, const StatusCounters& counters)
{
    samples.push_back ({ timeMs, counters });

    // The sample just added can never be older than its own limit, so at least one remains. At
    // 400000 ms, samples before 100000 are dropped and one at exactly 100000 stays.
    while (! samples.empty() && samples.front().timeMs < timeMs - spanMs)
        samples.pop_front();

    setDescription ("losses " + juce::String (counters.losses) + ", errors " + juce::String (counters.errors));
    repaint();
}

void StatusPlot::sampleStatusText (const juce::String& statusText, double nowMs)
{
    const auto counters = StatusCounters::fromStatusText (statusText);

    if (! counters)
        return;

    // The empty test comes first because back() must not be called on an empty deque. A counter
    // that fell counts as changed too.
    const auto changed = samples.empty() || samples.back().counters.losses != counters->losses
                         || samples.back().counters.errors != counters->errors;

    // An empty deque has already set changed, so back() is not reached here. With the newest
    // sample at 1000 ms, the same counters are skipped at 1400 and added at 1500.
    if (changed || nowMs - samples.back().timeMs >= sampleIntervalMs)
        addSample (nowMs, *counters);
}

// With no samples left, the next text that has counters is sampled at once and becomes the new
// baseline for both rises.
void StatusPlot::clear()
{
    samples.clear();
    repaint();
}

// Newest minus oldest sample, so the baseline moves as old samples drop out: 3 at the front and 10
// at the back give 7. A single sample gives 0, and a counter that fell can give a negative result.
juce::int64 StatusPlot::riseOf (juce::int64 StatusCounters::*counter) const noexcept
{
    return samples.empty() ? 0 : samples.back().counters.*counter - samples.front().counters.*counter;
}

juce::int64 StatusPlot::getLossesRise() const noexcept
{
    return riseOf (&StatusCounters::losses);
}
juce::int64 StatusPlot::getErrorsRise() const noexcept
{
    return riseOf (&StatusCounters::errors);
}

// Walks back from the newest pair and returns the time of the later sample of the first pair that
// rose. Values 3, 3, 5, 5 at 0, 500, 1000 and 1500 ms give 1000. The -1 for no rise relies on
// sample times not being negative.
double StatusPlot::lastRiseMs (juce::int64 StatusCounters::*counter) const noexcept
{
    for (auto i = samples.size(); i > 1; --i)
        if (samples[i - 1].counters.*counter > samples[i - 2].counters.*counter)
            return samples[i - 1].timeMs;

    return -1.0;
}

bool StatusPlot::isLossesRising() const noexcept
{
    const auto rise = lastRiseMs (&StatusCounters::losses);
    // The first test also guards back(), since an empty deque gives -1. Age is measured from the
    // newest sample, not the clock: with that at 20000 ms, a rise at 10000 still counts.
    return rise >= 0 && rise >= samples.back().timeMs - risingWindowMs;
}

bool StatusPlot::isErrorsRising() const noexcept
{
    const auto rise = lastRiseMs (&StatusCounters::errors);
    return rise >= 0 && rise >= samples.back().timeMs - risingWindowMs;
}

void StatusPlot::paint (juce::Graphics& g)
{
    auto bounds = getLocalBounds().toFloat().reduced (4.0f);
    // A height of 150 gives 18; from about 167 upwards the text stays at 20.
    const auto textHeight = juce::jlimit (12.0f, 20.0f, bounds.getHeight() * 0.12f);

    g.fillAll (juce::Colour (0xff1c2026));

    // The legend: each counter's value, its rise in view and whether it is rising now.
    auto legend = bounds.removeFromTop (textHeight * 1.5f);
    g.setFont (juce::Font (textHeight));

    const auto legendEntry =
        [&] (const juce::String& name, juce::Colour colour, juce::int64 StatusCounters::*counter, bool rising)
    {
        auto area = legend.removeFromLeft (legend.getWidth() * 0.5f);
        g.setColour (colour);
        g.fillRect (area.removeFromLeft (textHeight).reduced (textHeight * 0.2f));
        area.removeFromLeft (textHeight * 0.3f);

        if (rising)
        {
            // Taken off before the text is drawn, so that the text is fitted into what is left
            // beside the marker.
            const auto marker = area.removeFromRight (textHeight * 4.5f).reduced (textHeight * 0.2f, 1.0f);
            g.setColour (colour);
            g.fillRoundedRectangle (marker, 3.0f);
            g.setColour (juce::Colours::black);
            g.drawFittedText ("RISING", marker.toNearestInt(), juce::Justification::centred, 1);
        }

        juce::String text = name;

        if (samples.empty())
            text << ": no status yet";
        else
            text << " " << samples.back().counters.*counter << "  (+" << riseOf (counter) << " in view)";

        g.setColour (juce::Colours::white);
        g.drawFittedText (text, area.toNearestInt(), juce::Justification::centredLeft, 1);
    };

    legendEntry ("Losses", lossesColour, &StatusCounters::losses, ! samples.empty() && isLossesRising());
    legendEntry ("Errors", errorsColour, &StatusCounters::errors, ! samples.empty() && isErrorsRising());

    // The time axis: five minutes up to now, one grid line a minute.
    auto axis = bounds.removeFromBottom (textHeight * 1.2f);
    auto plot = bounds.reduced (textHeight * 0.5f, textHeight * 0.3f);
    g.setFont (juce::Font (textHeight * 0.85f));

    // 300000 ms gives 5, and the loop includes both ends: six lines, from "-5 min" at the left to
    // "now" at the right.
    const auto minutes = (int) (spanMs / 60000.0);

    for (int minute = 0; minute <= minutes; ++minute)
    {
        const auto x = plot.getX() + plot.getWidth() * (float) minute / (float) minutes;
        g.setColour (gridColour);
        g.drawVerticalLine ((int) x, plot.getY(), plot.getBottom());
        g.setColour (juce::Colours::lightgrey);
        const auto label = minute == minutes ? juce::String ("now") : "-" + juce::String (minutes - minute) + " min";
        const auto labelWidth = textHeight * 4.0f;
        const auto justification = minute == 0         ? juce::Justification::centredLeft
                                   : minute == minutes ? juce::Justification::centredRight
                                                       : juce::Justification::centred;
        // The end labels are kept inside the axis; the others are centred on their grid lines.
        const auto labelX = minute == 0         ? axis.getX()
                            : minute == minutes ? axis.getRight() - labelWidth
                                                : x - labelWidth * 0.5f;
        g.drawFittedText (label,
                          juce::Rectangle<float> (labelX, axis.getY(), labelWidth, axis.getHeight()).toNearestInt(),
                          justification, 1);
    }

    g.setColour (gridColour);
    g.drawRect (plot);

    // A line needs two points. Returning only here leaves the legend, grid and axis drawn in an
    // empty plot.
    if (samples.size() < 2)
        return;

    const auto newestMs = samples.back().timeMs;
    // Both counters share one scale, so their heights can be compared: rises of 4 and 10 end at
    // 40% and 100% of the height. The minimum of 1 prevents a division by zero while both are
    // flat.
    const auto largestRise = (double) juce::jmax (juce::int64 (1), getLossesRise(), getErrorsRise());

    const auto position = [&] (const Sample& s, juce::int64 StatusCounters::*counter)
    {
        const auto rise = (double) (s.counters.*counter - samples.front().counters.*counter);
        // The newest sample sits on the right edge, and one 150000 ms older falls in the middle.
        // The rise is subtracted from the bottom because y grows downwards.
        return juce::Point<float> (plot.getRight() - (float) ((newestMs - s.timeMs) / spanMs) * plot.getWidth(),
                                   plot.getBottom() - (float) (rise / largestRise) * plot.getHeight());
    };

    const auto drawCounter = [&] (juce::int64 StatusCounters::*counter, juce::Colour colour, float lineWidth)
    {
        juce::Path line;
        line.startNewSubPath (position (samples.front(), counter));

        for (size_t i = 1; i < samples.size(); ++i)
            line.lineTo (position (samples[i], counter));

        g.setColour (colour);
        g.strokePath (line, juce::PathStrokeType (lineWidth));

        // A marker wherever the counter went up.
        const auto markerSize = lineWidth * 2.5f;

        // Starts at 1 because each sample is compared with the one before it.
        for (size_t i = 1; i < samples.size(); ++i)
            if (samples[i].counters.*counter > samples[i - 1].counters.*counter)
                g.fillEllipse (
                    juce::Rectangle<float> (markerSize, markerSize).withCentre (position (samples[i], counter)));
    };

    // Errors wide underneath, losses narrow on top: both stay visible where they coincide.
    const auto thinLine = juce::jmax (1.5f, textHeight * 0.12f);
    drawCounter (&StatusCounters::errors, errorsColour, thinLine * 3.0f);
    drawCounter (&StatusCounters::losses, lossesColour, thinLine);
}

} // namespace kolt
