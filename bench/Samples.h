// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include <cstddef>
#include <vector>

namespace kolt::bench
{

/** A series of measured durations, in milliseconds, and the statistics the
    benchmark reports from them.

    Percentiles use the nearest-rank method on a sorted copy, so the 99th of
    500 samples is the 495th smallest: one slow outlier in a hundred shows.
*/
class Samples
{
public:
    Samples() = default;

    void add (double ms) { values.push_back (ms); }

    std::size_t size() const noexcept { return values.size(); }
    bool isEmpty() const noexcept { return values.empty(); }

    /** The value below which the given share (0 to 100) of the samples lie; NaN when empty. */
    double percentile (double share) const;

    double median() const { return percentile (50.0); }

    /** The sum of all samples divided by their count; NaN when empty. */
    double mean() const;

private:
    std::vector<double> values;
};

} // namespace kolt::bench
