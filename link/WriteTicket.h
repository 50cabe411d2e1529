// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

namespace kolt
{

class Link;

/**
    What a caller holds of one write queued with Link::writeNow(): a way to learn
    whether the device has answered it, or whether the link failed first.

    A ticket is a small handle that may be copied, kept or thrown away at will.
    The link keeps its own reference only while the write waits in its queue or
    is being sent; once the write's outcome is known the link lets go, so a
    caller that never asks about its writes makes nothing grow.

    @code
    const auto ticket = link.writeNow (3, 1234);

    if (ticket.waitUntilSettled (2000))
        DBG (ticket.getOutcome() == kolt::WriteTicket::written ? "answered" : "not known to be written");
    @endcode

    Every outcome but pending is final: a settled ticket never changes again.

    @see Link::writeNow
*/
class WriteTicket
{
public:
    /** Where a write stands. */
    enum Outcome
    {
        /** Queued or being sent: the outcome is not known yet. */
        pending,

        /** Sent and answered by the device. */
        written,

        /** The link failed while this write was in flight: the request may have
            reached the device, and its answer never came.
        */
        perhapsWritten,

        /** Never sent: dropped because the link was not connected, discarded by
            Link::requestRefresh() or Link::disconnect(), lost when the link
            failed or stopped before its turn came, or refused by a port that had
            gone away before the whole request went out.
        */
        notWritten,

        /** Never sent because a later write for the same control took its place in
            the queue before the worker took it. What became of that later write is
            its own ticket's to say (a write queued with Link::setControl() has none):
            it too may be discarded, or lost when the link fails.
        */
        replaced
    };

    /** A ticket for a write that was never queued: settled, notWritten. */
    WriteTicket() = default;

    /** Where the write stands now. Takes no lock and never waits. */
    Outcome getOutcome() const noexcept;

    /** True once the outcome is anything but pending. Takes no lock and never waits. */
    bool isSettled() const noexcept;

    /** Waits until the outcome is known, or until timeoutMs milliseconds have
        passed (a negative time waits without limit). Returns isSettled().
    */
    bool waitUntilSettled (int timeoutMs) const;

private:
    //==============================================================================
    friend class Link;

    /** The outcome, shared by the caller's copies and the link's queue. */
    struct State : public juce::ReferenceCountedObject
    {
        std::atomic<Outcome> outcome { pending };
        juce::WaitableEvent settledEvent { true };
    };

    using StatePtr = juce::ReferenceCountedObjectPtr<State>;

    explicit WriteTicket (StatePtr sharedState) noexcept;

    /** Gives a pending write its final outcome and wakes every waiter; later calls
        change nothing.
    */
    static void settle (State& state, Outcome outcome);

    StatePtr state;
};

} // namespace kolt
