// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include "DeviceNode.h"
#include "UucpLockFile.h"

#include <functional>
#include <memory>

namespace kolt::native
{

/** Runs a call that the driver may hold up for long (an open, a close, a change of
    the line settings) on a thread of its own, and waits for it a bounded time.

    Until the call is done, its node reads as busy to the next open in this process
    (PortsAtWork) and the port's lock file stays held, so that other programs see
    the port as taken too. Nothing is ever killed: work that outlives the wait is
    left to finish, and the module holding this code then stays loaded until the
    process ends, so that a plugin unloaded meanwhile cannot take the code away from
    under that thread.
*/
struct BoundedCall
{
    /** How the call ended. */
    enum class End
    {
        finished,     // within the wait
        stillRunning, // the wait ran out: the thread finishes the work in the background
        noThread      // no thread could be started: the work was not done
    };

    /** Runs work on a thread of its own for the node, keeping keep (the port's lock
        file, or nothing) until the work is done, and waits waitMs at most.
    */
    static End run (DeviceNode::Identity node, std::shared_ptr<UucpLockFile> keep, int waitMs,
                    std::function<void()> work);

    /** See native::refuseThreadStartForTesting(). */
    static void refuseThreadStarts (int startsBefore) noexcept;
};

} // namespace kolt::native
