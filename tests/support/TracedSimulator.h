// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include "tests/support/ChildProcess.h"

#include "controls/ControlTable.h"
#include "link/Frame.h"
#include "link/KoltTypes.h"
#include "link/Link.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sstream>
#include <string>
#include <vector>

#ifndef KOLT_SIM_PROGRAM
#error "KOLT_SIM_PROGRAM must name the simulator's program (the path of QuorvanKoltSim)"
#endif

namespace kolt::test
{

/** A QuorvanKoltSim process playing the device for one test of a tool, with its
    request trace on standard error. It is stopped by its process id, with SIGTERM,
    and must then exit 0; the object kills it if the test ends before that.
*/
class TracedSimulator
{
public:
    /** Starts the simulator with the settings given and waits for the path of its
        pseudo-terminal.
    */
    explicit TracedSimulator (std::vector<std::string> settings)
        : process (KOLT_SIM_PROGRAM, withTrace (std::move (settings)))
    {
        port = process.readLine (startWaitMs).value_or ("");
    }

    /** The path of its pseudo-terminal, or empty when it never said. */
    const std::string& getPort() const noexcept { return port; }

    /** Stops the simulator and returns its trace. */
    std::string stop()
    {
        process.sendSignal (SIGTERM);
        EXPECT_TRUE (process.waitForExit (stopWaitMs)) << "the simulator ignored SIGTERM";
        EXPECT_EQ (process.getExitCode(), 0) << "the simulator ended with " << process.describeEnd();
        return process.getStandardError();
    }

    /** Bounds for a hang, not measures of speed. */
    static constexpr int startWaitMs = 5000, stopWaitMs = 5000;

private:
    static std::vector<std::string> withTrace (std::vector<std::string> settings)
    {
        settings.insert (settings.begin(), "--trace");
        return settings;
    }

    ChildProcess process;
    std::string port;

    JUCE_DECLARE_NON_COPYABLE (TracedSimulator)
};

/** A request the simulated device took, as its trace shows it. */
struct TracedRequest
{
    int command = 0;
    Payload payload;
};

/** The requests in a trace that the device took, in order. Their lines read
        12:00:01.234567 host->dev setControl(3) seq 7 len 4 | 51 55 01 03 07 00 00 00 04 00 03 00 35 12 E2 B6
    with the whole frame after the bar; requests the device dropped are left out.
*/
inline std::vector<TracedRequest> requestsIn (const std::string& trace)
{
    const std::string direction = "host->dev ";
    std::vector<TracedRequest> requests;
    std::istringstream lines (trace);

    for (std::string line; std::getline (lines, line);)
    {
        const auto start = line.find (direction);

        if (start == std::string::npos)
            continue;

        std::istringstream fields (line.substr (start + direction.size()));
        std::string described, sequenceWord, lengthWord, bar;
        unsigned long sequence = 0, length = 0;

        // A dropped request reads "dropped (why) ...".
        if (! (fields >> described >> sequenceWord >> sequence >> lengthWord >> length >> bar) || sequenceWord != "seq"
            || lengthWord != "len" || bar != "|" || described.find ('(') == std::string::npos
            || described.back() != ')')
            continue;

        Payload frameBytes;

        for (unsigned int byte = 0; fields >> std::hex >> byte;)
            frameBytes.push_back (static_cast<std::uint8_t> (byte));

        TracedRequest request;
        request.command = std::stoi (described.substr (described.find ('(') + 1));

        if (frameBytes.size() >= frame::headerSize + length)
            request.payload.assign (frameBytes.begin() + frame::headerSize,
                                    frameBytes.begin() + static_cast<std::ptrdiff_t> (frame::headerSize + length));

        requests.push_back (request);
    }

    return requests;
}

/** All controls of the device on the port, raw as the wire carries them, read through
    a link of this process within timeoutMs; fewer than all when none could be read.
*/
inline ControlMap readControlsThroughLink (const std::string& port, int timeoutMs)
{
    Link link;
    link.connect (port);

    ControlMap controls;
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (juce::Time::getMillisecondCounterHiRes() < deadline && ! link.takeSnapshot (controls))
        juce::Thread::sleep (20);

    EXPECT_EQ (controls.size(), numControls) << "no read of the controls; the link says " << link.getStatusText();
    return controls;
}

} // namespace kolt::test
