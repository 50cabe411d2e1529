// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "WakeSignal.h"

#include <cerrno>
#include <ctime>
#include <semaphore.h>

namespace kolt::native
{

// A POSIX semaphore: sem_post() is an atomic increment, and a system call only when
// a thread sleeps on it; it is safe even from a signal handler.
struct WakeSignal::Native
{
    Native() { ::sem_init (&semaphore, 0, 0); }
    ~Native() { ::sem_destroy (&semaphore); }

    sem_t semaphore;
};

WakeSignal::WakeSignal()
    : native (std::make_unique<Native>())
{
}

WakeSignal::~WakeSignal() = default;

void WakeSignal::signal() noexcept
{
    if (! pending.exchange (true, std::memory_order_acq_rel))
        ::sem_post (&native->semaphore);
}

bool WakeSignal::wait (int timeoutMs) noexcept
{
    timespec deadline {};

    if (timeoutMs >= 0)
    {
        ::clock_gettime (CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += timeoutMs / 1000;
        deadline.tv_nsec += (long) (timeoutMs % 1000) * 1000000L;

        if (deadline.tv_nsec >= 1000000000L)
        {
            ++deadline.tv_sec;
            deadline.tv_nsec -= 1000000000L;
        }
    }

    for (;;)
    {
        const auto result = timeoutMs >= 0 ? ::sem_clockwait (&native->semaphore, CLOCK_MONOTONIC, &deadline)
                                           : ::sem_wait (&native->semaphore);

        if (result == 0)
        {
            // Acquires what the signalling thread did before it set the flag.
            pending.exchange (false, std::memory_order_acq_rel);
            return true;
        }

        if (errno != EINTR)
            return false;
    }
}

} // namespace kolt::native
