// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "soak/Watchdog.h"

#include <cstdio>
#include <cstdlib>

namespace kolt::soak
{

namespace
{
double nowMs() noexcept
{
    return juce::Time::getMillisecondCounterHiRes();
}
} // namespace

Watchdog::Watchdog (int runLimitMs)
    : runDeadlineMs (nowMs() + runLimitMs)
{
    // Started in the body, once all members are constructed, so run() never meets an unbuilt lock
    // or map.
    thread = std::thread ([this] { run(); });
}

Watchdog::~Watchdog()
{
    {
        const std::lock_guard<std::mutex> hold (lock);
        // Set under the lock so that run() cannot miss the notification between testing the flag
        // and going to sleep.
        stopRequested = true;
    }

    stopSignal.notify_all();
    // Joined with the lock released, because run() must take it again to leave its wait.
    thread.join();
}

Watchdog::Operation Watchdog::watch (const char* what, int limitMs)
{
    const auto start = nowMs();
    const std::lock_guard<std::mutex> hold (lock);
    const auto id = nextId++;
    // Only the pointer to the text is kept, so it must stay valid until the Operation ends.
    active.emplace (id, Watched { what, start, limitMs });
    return Operation (*this, id, start);
}

void Watchdog::finish (std::uint64_t id)
{
    const std::lock_guard<std::mutex> hold (lock);
    active.erase (id);
}

void Watchdog::run()
{
    std::unique_lock<std::mutex> hold (lock);

    // The wait releases the lock, letting watch() and finish() in; a time-out yields false and
    // runs the checks, a stop request ends the loop.
    while (! stopSignal.wait_for (hold, std::chrono::milliseconds (checkIntervalMs), [this] { return stopRequested; }))
    {
        const auto now = nowMs();

        // With start 1000 and limit 500, a check at 1500 passes and one at 1510 fails.
        for (const auto& [id, watched] : active)
            if (now - watched.startMs > watched.limitMs)
                fail (juce::String ("\"") + watched.what + "\" has not returned after "
                      + juce::String (juce::roundToInt (now - watched.startMs)) + " ms (limit "
                      + juce::String (watched.limitMs) + " ms): a deadlock or a hang");

        if (now > runDeadlineMs)
            fail ("the run has not ended by its deadline: a deadlock or a hang");
    }
}

void Watchdog::fail (const juce::String& message)
{
    std::fprintf (stderr, "soak: FAILED: %s\n", message.toRawUTF8());
    // Flushed by hand, since _Exit need not flush streams.
    std::fflush (stderr);

    // Threads are stuck; nothing can be unwound or joined.
    std::_Exit (1);
}

//==============================================================================
Watchdog::Operation::Operation (Watchdog& owner, std::uint64_t operationId, double start) noexcept
    : watchdog (&owner)
    , id (operationId)
    , startMs (start)
{
}

// The emptied source skips finish(), so the entry lasts until the new holder is destroyed.
Watchdog::Operation::Operation (Operation&& other) noexcept
    : watchdog (std::exchange (other.watchdog, nullptr))
    , id (other.id)
    , startMs (other.startMs)
{
}

Watchdog::Operation::~Operation()
{
    if (watchdog != nullptr)
        watchdog->finish (id);
}

double Watchdog::Operation::elapsedMs() const noexcept
{
    return nowMs() - startMs;
}

} // namespace kolt::soak
