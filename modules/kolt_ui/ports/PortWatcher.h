// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include <kolt_link/kolt_link.h>

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <vector>

namespace kolt
{

/**
    Follows the machine's serial ports: lists them on a thread of its own every
    listIntervalMs and tells the message thread whenever the list has changed, so
    that a port plugged in or pulled out shows within about a second.

    Listing opens no port (it reads what the system says about its ports, as
    listSerialPorts() does), so it disturbs no device and no other program.
    Pseudo-terminals are not serial ports to the system and never show.
*/
class PortWatcher : private juce::Thread
{
public:
    /** Lists the ports: listSerialPorts() unless another lister is given (a test's fixture tree). */
    using Lister = std::function<std::vector<PortInfo>()>;

    /** Starts the listing thread; the first list is there once getPorts() holds one. */
    explicit PortWatcher (Lister lister = {});

    /** Stops the listing thread; waits at most for one listing to end (milliseconds). */
    ~PortWatcher() override;

    /** Called on the message thread with the first list and with every changed list. */
    std::function<void (const std::vector<PortInfo>&)> onChange;

    /** The latest list handed to onChange (message thread). */
    const std::vector<PortInfo>& getPorts() const noexcept { return ports; }

    /** Whether a name or a stable alias is in the latest list (message thread). */
    bool isListed (const juce::String& nameOrAlias) const;

    /** How often the ports are listed. */
    static constexpr int listIntervalMs = 500;

    /** How long the destructor waits for the thread: one listing takes a few milliseconds. */
    static constexpr int stopTimeoutMs = 2000;

private:
    void run() override;
    void deliver (std::vector<PortInfo> found);

    const Lister lister;
    std::vector<PortInfo> ports;
    std::shared_ptr<PortWatcher*> liveSelf = std::make_shared<PortWatcher*> (this);

    JUCE_DECLARE_NON_COPYABLE (PortWatcher)
};

} // namespace kolt
