// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "BoundedCall.h"

#include "PortsAtWork.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include <dlfcn.h>

namespace kolt::native
{

namespace
{
/** Keeps the module holding this code loaded until the process ends, so that a
    thread still inside it cannot outlive an unload (a plugin's). Harmless where the
    code is part of the program itself.
*/
void keepThisModuleLoaded() noexcept
{
    Dl_info module {};

    if (::dladdr (reinterpret_cast<void*> (&keepThisModuleLoaded), &module) != 0 && module.dli_fname != nullptr)
        ::dlopen (module.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

/** Thread starts to go before the next is refused (-1: none is). */
std::atomic<int> threadStartsBeforeRefusal { -1 };

/** Starts a thread as std::thread does, throwing std::system_error when it cannot
    (EAGAIN at the system's thread limit).
*/
std::thread startThread (std::function<void()> body)
{
    auto left = threadStartsBeforeRefusal.load();

    while (left >= 0 && ! threadStartsBeforeRefusal.compare_exchange_weak (left, left - 1))
    {
    }

    if (left == 0)
        throw std::system_error (EAGAIN, std::generic_category(), "thread start refused");

    return std::thread (std::move (body));
}
} // namespace

BoundedCall::End BoundedCall::run (DeviceNode::Identity node, std::shared_ptr<UucpLockFile> keep, int waitMs,
                                   std::function<void()> work)
{
    auto& ports = PortsAtWork::get();
    auto done = std::make_shared<bool> (false);

    {
        const std::lock_guard<std::mutex> hold (ports.mutex);
        ports.nodes.insert (node);
    }

    const auto finish = [&ports, node, done]
    {
        const std::lock_guard<std::mutex> hold (ports.mutex);
        ports.nodes.erase (ports.nodes.find (node));
        *done = true;
        ports.finished.notify_all();
    };

    std::thread worker;

    try
    {
        worker = startThread (
            [work = std::move (work), keep, finish]() mutable
            {
                work();
                keep.reset();
                finish();
            });
    }
    catch (...)
    {
        finish();
        return End::noThread;
    }

    keep.reset();

    std::unique_lock<std::mutex> hold (ports.mutex);
    const bool inTime = ports.finished.wait_for (hold, std::chrono::milliseconds (waitMs), [&] { return *done; });
    hold.unlock();

    if (inTime)
    {
        worker.join();
        return End::finished;
    }

    // The worker runs this module's code once the driver lets it go.
    worker.detach();
    keepThisModuleLoaded();
    return End::stillRunning;
}

void BoundedCall::refuseThreadStarts (int startsBefore) noexcept
{
    threadStartsBeforeRefusal.store (startsBefore);
}

} // namespace kolt::native
