// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include "link/Link.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace kolt::ctl
{

/** What one command holds of the device: the link, and the port's name for messages.

    The link is let go cleanly, however the run ends: told to disconnect, and waited for
    until its worker has finished the transaction it had begun and closed the port. An
    answer left unread on the way would reach whoever opens the port next, and spoil
    their handshake.
*/
class PortSession
{
public:
    explicit PortSession (const juce::String& portName);
    ~PortSession();

    /** Connects and returns the connection's own read of all controls; a port that does
        not exist ("no such port"), or a port or device that fails (the link's message),
        ends the run with exit 1.
    */
    ControlMap connect();

    /** Why the run gives up, after the port's name: the link's own text for why it is
        down or, when it is not down (a device slower than even the link's bounds on a very
        busy machine), that the device did not answer in time. A live status
        ("Connected / ...") is never shown as a failure.
    */
    juce::String failure();

    const juce::String port;
    Link link;

private:
    bool connectAsked = false, wasConnected = false;

    JUCE_DECLARE_NON_COPYABLE (PortSession)
};

/** True once the link has given up: not connected, and showing a failure's message. */
bool hasFailed (const Link& link);

/** True when nothing exists under the port's name (links followed): a name mistyped, or
    a device not plugged in. Always false on Windows, where only an open could tell.
*/
bool isMissing (const juce::String& portName);

/** Waits for the next read of all controls the link publishes, while the link is up. */
std::optional<ControlMap> nextRead (Link& link, int limitMs);

} // namespace kolt::ctl
