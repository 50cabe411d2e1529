// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include <juce_core/juce_core.h>

namespace kolt::native
{

/** The advisory locks the kernel lists in /proc/locks, whoever holds them: how a
    port locked by another program (with flock(), as this link and many serial
    programs lock theirs) is seen before the device is opened.
*/
struct FileLocks
{
    /** Whether an open file anywhere holds a lock on the node at path. Each line of
        /proc/locks ("3: FLOCK  ADVISORY  WRITE 812 00:05:87 0 EOF") names the node
        in its sixth field: the file system's device in hex and the inode. False
        where the system lists no locks or the node cannot be named.
    */
    static bool isHeldOn (const juce::String& path);
};

} // namespace kolt::native
