// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "bench/Samples.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace kolt::bench
{

// Computes percentiles and the mean afresh from the stored values at each call, leaving their
// order untouched.
double Samples::percentile (double share) const
{
    if (values.empty())
        return std::numeric_limits<double>::quiet_NaN();

    auto sorted = values;
    std::sort (sorted.begin(), sorted.end());

    const auto rank = static_cast<std::size_t> (std::ceil (share / 100.0 * static_cast<double> (sorted.size())));
    // Share 99 of 40 samples gives rank ceil (39.6) = 40, so index 39. The clamp lifts share 0
    // from rank 0 to 1, which would otherwise index before the first element.
    return sorted[std::clamp<std::size_t> (rank, 1, sorted.size()) - 1];
}

double Samples::mean() const
{
    if (values.empty())
        return std::numeric_limits<double>::quiet_NaN();

    return std::accumulate (values.begin(), values.end(), 0.0) / static_cast<double> (values.size());
}

} // namespace kolt::bench
