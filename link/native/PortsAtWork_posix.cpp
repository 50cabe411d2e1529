// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "PortsAtWork.h"

#include <pthread.h>

namespace kolt::native
{

PortsAtWork& PortsAtWork::get()
{
    static auto* ports = []
    {
        auto* created = new PortsAtWork();

        // A child forked while a worker held the lock would wait on it forever, and
        // has no workers of its own: the lock is taken across fork() and the child
        // starts with an empty list. Its copies of the lock files are its parent's.
        ::pthread_atfork ([] { get().mutex.lock(); }, [] { get().mutex.unlock(); },
                          []
                          {
                              auto& inChild = get();
                              inChild.nodes.clear();

                              for (auto& held : inChild.lockFiles)
                                  held.second->forget();

                              inChild.lockFiles.clear();
                              inChild.mutex.unlock();
                          });
        return created;
    }();

    return *ports;
}

bool PortsAtWork::isAtWork (const juce::String& path)
{
    const auto node = DeviceNode::atPath (path);

    if (! node)
        return false;

    auto& ports = get();
    const std::lock_guard<std::mutex> hold (ports.mutex);
    return ports.nodes.count (node->getIdentity()) != 0;
}

} // namespace kolt::native
