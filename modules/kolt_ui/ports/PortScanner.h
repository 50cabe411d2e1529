// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <vector>

namespace kolt
{

/** Finds the serial ports and asks each whether a QUORVAN device answers there,
    on a thread of its own: probing takes a second or two and must never hold up
    the message thread.

    The finished list is handed to onFound on the message thread, QUORVAN devices
    first, then the other USB ports, then the rest.
*/
class PortScanner : private juce::Thread
{
public:
    /** One port as the picker offers it. */
    struct Port
    {
        juce::String name;        // what the link opens, e.g. "/dev/ttyACM0" or "COM14"
        juce::String description; // who is there: the probe's verdict and the USB product
        bool isQuorvan = false;
    };

    PortScanner();
    ~PortScanner() override;

    /** Called on the message thread with each finished scan. */
    std::function<void (std::vector<Port>)> onFound;

    /** Starts a scan unless one is running. */
    void scan();

    bool isScanning() const noexcept { return isThreadRunning(); }

    /** How long a scan may keep the destructor waiting. */
    static constexpr int stopTimeoutMs = 4000;

private:
    void run() override;

    std::shared_ptr<PortScanner*> liveSelf = std::make_shared<PortScanner*> (this);

    JUCE_DECLARE_NON_COPYABLE (PortScanner)
};

} // namespace kolt
