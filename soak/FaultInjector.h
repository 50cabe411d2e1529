// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include "sim/SimulatedDevice.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>

namespace kolt::soak
{

/** Turns a simulated device into a flaky one: a thread that, at random moments,
    gives it new settings with random faults (silence, late or split answers,
    corruption, stray bytes, wrong identity or firmware, short answers, a
    hang-up after some requests), or makes its port vanish, and brings a
    vanished port back under a new path a little later.

    Callers find the device's current port with the device's getPortPath().
    A Pause keeps the device as it is (settings and port alike) while it lives,
    for checks that need it to hold still.
*/
class FaultInjector
{
public:
    FaultInjector (sim::SimulatedDevice& deviceToDisturb, std::uint32_t seed);

    /** Stops the thread and leaves the device healthy and present. */
    ~FaultInjector();

    /** Starts injecting. */
    void start();

    /** Stops injecting, then makes the device healthy and present again, at its
        current path or, if its port had vanished, a new one.
    */
    void stop();

    /** While a Pause lives the device's settings and port do not change. */
    using Pause = std::unique_lock<std::mutex>;
    Pause pause();

    /** How many times each kind of fault was set, by name. */
    std::map<std::string, int> getCounts() const;

    /** The device's settings when nothing is wrong, as the soak uses them. */
    static sim::DeviceSettings healthySettings (bool wireRate);

    /** The longest a fault stays before the next change, and the longest a vanished port stays away. */
    static constexpr int longestDwellMs = 400;
    static constexpr int longestAbsenceMs = 300;

private:
    void run();
    void changeOnce();
    sim::DeviceSettings randomSettings (std::string& kind);
    void count (const std::string& kind);
    bool sleepUnlessStopped (int ms);

    sim::SimulatedDevice& device;
    std::mt19937 random;

    std::mutex changeLock; // held while the device is being changed, and by a Pause

    mutable std::mutex stateLock;
    std::condition_variable stopSignal;
    bool stopRequested = false;
    std::map<std::string, int> counts;

    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE (FaultInjector)
};

} // namespace kolt::soak
