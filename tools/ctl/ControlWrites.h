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

/** Which writes the device is known to have taken, when the link failed on the way. */
struct WriteOutcome
{
    bool linkFailed = false;
    std::vector<Write> written, perhapsWritten, notWritten;
    ControlMap readBack; // all 44 after the writes, when the link stayed up
};

/** Sends writes one a pass of the link's worker, then reads all controls back.

    The worker takes queued writes at the start of a pass, and starts a pass only when the
    one before it (its write, then a status request) went through. So the take of each
    write shows that the one before it reached the device, and the read after the last
    shows the last. When the link fails, the write in flight, and the one just queued if
    the worker may have taken it, are neither known written nor known lost: they are
    reported as perhaps written.
*/
WriteOutcome writeAll (Link& link, const std::vector<Write>& writes);

/** Ends the run after a link failure during writes: the link's message, then which
    writes reached the device and which did not.
*/
[[noreturn]] void failDuringWrites (PortSession& session, const WriteOutcome& outcome);

/** The lines naming every write the device does not hold after the read-back. */
juce::StringArray differencesAfter (const std::vector<Write>& writes, const ControlMap& readBack);

} // namespace kolt::ctl
