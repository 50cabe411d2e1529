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
    Asks chosen ports whether a QUORVAN device answers there: the "Find device"
    of a panel or an editor. Only what a person asked for is probed (probePorts()
    opens each port and writes to it), and only ports the caller names.

    A find runs on a thread of its own and takes up to probeTimeLimitMs, plus the
    moment its links need to let their ports go. Nothing waits for it: not
    find(), and not the destructor, which lets a find under way finish on its
    own and drops its results. An application that is about to end can wait for
    finds still running with waitForFindsToEnd(), so that no port is left half
    open.
*/
class DeviceFinder
{
public:
    DeviceFinder();

    /** Never waits: a find under way ends on its own thread, and its results are dropped. */
    ~DeviceFinder();

    /** Starts probing the named ports, unless a find is already under way (then false). */
    bool find (const juce::StringArray& ports);

    /** True from find() until onFound has been called (message thread). */
    bool isFinding() const noexcept { return finding; }

    /** Called on the message thread with the results of a find, in the order of the names. */
    std::function<void (const std::vector<ProbeResult>&)> onFound;

    /** True while a find of this process is running (any thread). */
    static bool isAnyFindRunning() noexcept;

    /** Waits until no find of this process is running, at most timeoutMs; true when none is. */
    static bool waitForFindsToEnd (int timeoutMs);

    /** How long each port is given to answer. */
    static constexpr int probeTimeLimitMs = 1500;

private:
    bool finding = false;
    std::shared_ptr<DeviceFinder*> liveSelf = std::make_shared<DeviceFinder*> (this);

    JUCE_DECLARE_NON_COPYABLE (DeviceFinder)
};

} // namespace kolt
