// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include "bench/FigureTable.h"
#include "bench/LinkBench.h"

namespace kolt::bench
{

/** Measures kolt::DeviceSession, the thread that the panel and the plugin hold the
    device through, against the simulated device paced at the wire rate, beside a bare
    kolt::Link on the same device in the same run: what an idle connected instance (a
    plugin's: values of its own) and an idle connected window (the panel's) cost, and how
    soon an instance's change reaches the device.
*/
class SessionBench
{
public:
    explicit SessionBench (BenchOptions options);
    ~SessionBench();

    /** Runs every measurement and returns the figures. Throws std::runtime_error when
        the device, the link or a session does not behave well enough to be measured.
    */
    FigureTable run();

private:
    BenchOptions options;

    JUCE_DECLARE_NON_COPYABLE (SessionBench)
};

} // namespace kolt::bench
