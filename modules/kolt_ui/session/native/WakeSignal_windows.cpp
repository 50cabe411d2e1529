// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "WakeSignal.h"

#include <windows.h>

namespace kolt::native
{

// An auto-reset event: SetEvent() takes no lock of this process.
struct WakeSignal::Native
{
    Native()
        : event (::CreateEventW (nullptr, FALSE, FALSE, nullptr))
    {
    }
    ~Native()
    {
        if (event != nullptr)
            ::CloseHandle (event);
    }

    HANDLE event;
};

WakeSignal::WakeSignal()
    : native (std::make_unique<Native>())
{
}

WakeSignal::~WakeSignal() = default;

void WakeSignal::signal() noexcept
{
    if (! pending.exchange (true, std::memory_order_acq_rel) && native->event != nullptr)
        ::SetEvent (native->event);
}

bool WakeSignal::wait (int timeoutMs) noexcept
{
    if (native->event == nullptr)
    {
        ::Sleep (timeoutMs >= 0 ? (DWORD) timeoutMs : 50);
        return pending.exchange (false, std::memory_order_acq_rel);
    }

    if (::WaitForSingleObject (native->event, timeoutMs >= 0 ? (DWORD) timeoutMs : INFINITE) != WAIT_OBJECT_0)
        return false;

    // Acquires what the signalling thread did before it set the flag.
    pending.exchange (false, std::memory_order_acq_rel);
    return true;
}

} // namespace kolt::native
