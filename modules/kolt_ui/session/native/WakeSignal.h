// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include <atomic>
#include <memory>

namespace kolt::native
{

/**
    Wakes one waiting thread from any thread, an audio thread included.

    signal() is wait-free: it never blocks and takes no lock (juce::WaitableEvent
    and juce::Thread::notify() take a mutex that the waiting thread holds around its
    wait, so a host's audio thread could be made to wait for it). Only the first
    signal() after a wake-up asks the system to wake the thread; those after it, until
    the thread is woken, cost one atomic exchange.

    A signal() made while nobody waits ends the next wait() at once. One thread waits.
*/
class WakeSignal
{
public:
    WakeSignal();
    ~WakeSignal();

    /** Wakes the waiting thread, or ends its next wait() at once. Never blocks. */
    void signal() noexcept;

    /** Waits until signal() is called or timeoutMs have passed (a negative timeoutMs
        waits without a limit). True when signalled. Everything the signalling thread
        did before its signal() is seen after this returns true.
    */
    bool wait (int timeoutMs) noexcept;

private:
    struct Native;
    std::unique_ptr<Native> native;
    std::atomic<bool> pending { false };

    WakeSignal (const WakeSignal&) = delete;
    WakeSignal& operator= (const WakeSignal&) = delete;
};

} // namespace kolt::native
