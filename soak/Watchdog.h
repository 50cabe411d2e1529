// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

namespace kolt::soak
{

/** Ends the process when something hangs: an operation that has not returned
    within its limit, or a whole run that has outlived its deadline.

    A hung thread cannot be joined or unwound, so the only sound reaction is to
    say what hung and leave at once with a non-zero status. Each watched step
    holds an Operation for as long as it runs; a thread checks every few
    milliseconds.
*/
class Watchdog
{
public:
    /** Starts watching; the run must be over runLimitMs from now. */
    explicit Watchdog (int runLimitMs);

    /** Stops watching. */
    ~Watchdog();

    /** A watched step: from construction to destruction it must take less than its limit. */
    class Operation
    {
    public:
        Operation (Operation&& other) noexcept;
        ~Operation();

        /** How long the step has been running, in milliseconds. */
        double elapsedMs() const noexcept;

    private:
        friend class Watchdog;
        Operation (Watchdog& owner, std::uint64_t id, double startMs) noexcept;

        Watchdog* watchdog = nullptr;
        std::uint64_t id = 0;
        double startMs = 0;

        JUCE_DECLARE_NON_COPYABLE (Operation)
    };

    /** Starts watching a step, described for the message that names it if it hangs. */
    Operation watch (const char* what, int limitMs);

    /** How often the watchdog looks. */
    static constexpr int checkIntervalMs = 10;

private:
    struct Watched
    {
        const char* what;
        double startMs;
        int limitMs;
    };

    void finish (std::uint64_t id);
    void run();

    [[noreturn]] static void fail (const juce::String& message);

    const double runDeadlineMs;
    std::mutex lock;
    std::condition_variable stopSignal;
    bool stopRequested = false;
    std::map<std::uint64_t, Watched> active;
    std::uint64_t nextId = 1;
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE (Watchdog)
};

} // namespace kolt::soak
