// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace kolt
{

/** What probing one port found: whether a QUORVAN device answers there, or why not. */
struct ProbeResult
{
    /** What answered on the port, or why nothing could. */
    enum class Verdict
    {
        quorvan,         ///< the link connected: identity, firmware build and controls as the link requires
        busy,            ///< the port could not be opened: another program holds it, or it is gone
        notQuorvan,      ///< something answered, but not with the QUORVAN identity
        wrongFirmware,   ///< a QUORVAN device with another firmware build, sample rate or control layout
        cannotConfigure, ///< the port refused the line settings: 3 Mbaud 8N1 (a built-in UART)
        noAnswer,        ///< nothing answered within the time limit
        failed           ///< anything else: a damaged answer, a port that went away, not a serial port
    };

    /** The port's name, as it was given to probePorts(). */
    juce::String name;
    /** What the probe found. */
    Verdict verdict = Verdict::failed;
    /** The link's status text at the end of the probe: for a device that connected, its
        first status line (or the failure that ended its first poll); else the failure.
    */
    juce::String statusText;

    /** The firmware build the device reported, accepted or not (a QUORVAN device runs
        the one build the link accepts; a wrong one shows which build it runs); -1 when
        the device reported none: it did not answer, was not a QUORVAN device, or the
        port was not opened.
    */
    int firmwareBuild = -1;

    /** A short text for people: "QUORVAN device, firmware 59391", "busy", "cannot run at 3 Mbaud"... */
    juce::String describe() const;

    /** "quorvan", "busy", "notQuorvan", ...: the verdict as scripts see it. */
    static const char* verdictName (Verdict verdict) noexcept;

    /** The verdict that the status text a link was left with stands for. */
    static Verdict verdictFor (const juce::String& statusText, bool connected);
};

/** Runs the link's own connection on each named port, all in parallel, each bounded by timeLimitMs.

    Each port gets its own kolt::Link, which opens it exclusively: a port another
    program holds (as far as the link can see it) is refused before a single byte
    goes out, and reported busy. A port that opens is written to (the link's
    identify request and what follows), and opening it raises DTR, which resets
    some boards: so this probes only ports a person named or asked for, and
    nothing in this project calls it for any other. Every link is disconnected and
    destroyed before this returns; the results are in the order of names.

    A link that has connected is given up to two seconds more for the device's first
    status answer, so that its status text is the device's status line. Returns after
    timeLimitMs at most, plus that wait, plus the time the links' workers take to
    finish the step they are in (about a second at most, also while a driver holds
    a port's open or close).
*/
std::vector<ProbeResult> probePorts (const juce::StringArray& names, int timeLimitMs = 1500);

} // namespace kolt
