// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include "PortSession.h"
#include "controls/ControlTable.h"
#include "link/Link.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace kolt::ctl
{

/** One write: the control and its value in the table's terms. */
struct Write
{
    const ControlInfo* control;
    int value;
};

/** Which writes the device is known to have taken, when the link failed on the way (or
    after them, before the read-back: then all are written).
*/
struct WriteOutcome
{
    bool linkFailed = false;
    std::vector<Write> written, perhapsWritten, notWritten;
    ControlMap readBack; // all 44 after the writes, when the link stayed up
};

/** Sends the writes in the order given, each at once, then reads all controls back.

    Writes whose ids ascend are queued together and go out in one pass of the link's
    worker; the next run is queued once the device has answered the last. Each write's
    ticket tells whether the device answered it, and when the link fails, which write was
    in flight (perhaps written) and which were never sent.
*/
WriteOutcome writeAll (Link& link, const std::vector<Write>& writes);

/** Ends the run after a link failure during writes: the link's message, then which
    writes reached the device and which did not.
*/
[[noreturn]] void failDuringWrites (PortSession& session, const WriteOutcome& outcome);

/** The lines naming every write the device does not hold after the read-back. */
juce::StringArray differencesAfter (const std::vector<Write>& writes, const ControlMap& readBack);

} // namespace kolt::ctl
