// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include "link/KoltTypes.h"

#include <juce_core/juce_core.h>

namespace kolt::soak
{

/** The checks the soak applies to what it sees of the link and of the process.

    Pure questions with a yes or no answer; the soak decides what a "no" means.
*/
namespace invariants
{
/** One of the link's failure messages. */
bool isFailureText (const juce::String& text);

/** A status poll's text: "Connected / LINE-IN ON / losses N / errors N",
    or STOPPED in place of LINE-IN ON; numbers unsigned decimal, no leading zeros.
*/
bool isPollText (const juce::String& text);

/** Any text the link may show: "Disconnected", "Connecting...", the handshake's
    text, a poll text, or a failure message.
*/
bool isSystemStatusText (const juce::String& text);

/** A read of all controls: exactly the ids of the control table. */
bool holdsEveryControl (const ControlMap& snapshot);

/** How many file descriptors the process has open. */
int countOpenDescriptors();

/** How many of them are pseudo-terminal ports (/dev/pts/N), including ports
    that have vanished since they were opened.
*/
int countTerminalDescriptors();

/** The process holding a flock on the file at path (from /proc/locks), or 0 when
    none does. Tells a port held by this process from one another program took.
*/
int findLockHolder (const juce::String& path);
} // namespace invariants

} // namespace kolt::soak
