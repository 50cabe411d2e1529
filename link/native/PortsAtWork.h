// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include "DeviceNode.h"
#include "UucpLockFile.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace kolt::native
{

/** What this process does with its ports on threads of their own (see BoundedCall):
    the nodes such a thread is still opening, configuring or closing, which read as
    busy to the next open meanwhile (a closed descriptor's lock is already gone while
    the driver still closes it); and the lock file of every open port, by descriptor.

    There is one for the whole process, never destroyed: such a thread may still
    finish while the process exits. A child forked while a thread held its lock
    starts with an empty one.
*/
struct PortsAtWork
{
    /** The process's one registry. */
    static PortsAtWork& get();

    /** Whether a thread of this process is still at work on the node the path leads to. */
    static bool isAtWork (const juce::String& path);

    std::mutex mutex;
    std::condition_variable finished;
    std::multiset<DeviceNode::Identity> nodes;
    std::map<int, std::shared_ptr<UucpLockFile>> lockFiles;
};

} // namespace kolt::native
