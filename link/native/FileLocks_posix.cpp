// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "FileLocks.h"

#include "DeviceNode.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace kolt::native
{

bool FileLocks::isHeldOn (const juce::String& path)
{
    const auto node = DeviceNode::atPath (path);

    if (! node)
        return false;

    char wanted[64] = {};
    std::snprintf (wanted, sizeof (wanted), "%02x:%02x:%llu", node->fileSystemMajor(), node->fileSystemMinor(),
                   static_cast<unsigned long long> (node->inode));

    std::ifstream locks ("/proc/locks");
    std::string line;

    while (std::getline (locks, line))
    {
        // Lines with "->" are openers waiting for a lock, not holders of one.
        if (line.find ("->") != std::string::npos)
            continue;

        std::istringstream fields (line);
        std::string number, kind, mode, access, pid, lockedNode;

        if (fields >> number >> kind >> mode >> access >> pid >> lockedNode && lockedNode == wanted)
            return true;
    }

    return false;
}

} // namespace kolt::native
