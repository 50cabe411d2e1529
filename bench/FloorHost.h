// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include "link/KoltTypes.h"
#include "sim/FileDescriptor.h"

#include <juce_core/juce_core.h>

#include <cstdint>

namespace kolt::bench
{

/** The least a host can do to talk to the device: the benchmark's floor.

    It opens the port raw with plain termios, and an exchange is nothing but
    writing the request frame made by buildRequestFrame, then poll() and read()
    until checkResponse says the answer is whole. No thread, no lock, no pass,
    no pause: whatever time an exchange takes here is the operating system's
    and the (simulated) wire's, which is what the link's figures are set beside.

    It takes no lock on the port, so it must not be used while a link holds
    the same port.
*/
class FloorHost
{
public:
    /** Opens and configures the port. Throws std::runtime_error when it cannot. */
    explicit FloorHost (const juce::String& portPath);

    /** Sends one request and returns the payload of its answer. Throws
        std::runtime_error when the answer is rejected or has not come within
        answerWaitMs.
    */
    Payload exchange (int command, const Payload& payload = {});

    /** How long one exchange takes, from handing over the request to the
        answer's last byte, in milliseconds.
    */
    double timeExchange (int command, const Payload& payload = {});

    /** How long an exchange waits for its answer before giving up. */
    static constexpr int answerWaitMs = 1000;

    /** How long writing a request may take. */
    static constexpr int writeWaitMs = 500;

private:
    void writeFrame (const Payload& frame);

    sim::FileDescriptor port;
    std::uint32_t sequence = 0;
    Payload received;

    JUCE_DECLARE_NON_COPYABLE (FloorHost)
};

} // namespace kolt::bench
