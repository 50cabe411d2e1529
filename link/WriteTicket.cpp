// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "WriteTicket.h"

#include <utility>

namespace kolt
{

WriteTicket::WriteTicket (StatePtr sharedState) noexcept
    : state (std::move (sharedState))
{
}

WriteTicket::Outcome WriteTicket::getOutcome() const noexcept
{
    return state != nullptr ? state->outcome.load() : notWritten;
}

bool WriteTicket::isSettled() const noexcept
{
    return getOutcome() != pending;
}

bool WriteTicket::waitUntilSettled (int timeoutMs) const
{
    if (state == nullptr)
        return true;

    // The event is signalled only after the outcome was stored, and never reset.
    state->settledEvent.wait (timeoutMs);
    return isSettled();
}

void WriteTicket::settle (State& sharedState, Outcome outcome)
{
    auto expected = pending;

    if (sharedState.outcome.compare_exchange_strong (expected, outcome))
        sharedState.settledEvent.signal();
}

} // namespace kolt
