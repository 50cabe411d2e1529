// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "PortProbe.h"

#include "DeviceCommands.h"
#include "Link.h"
#include "Messages.h"

#include <memory>
#include <optional>

namespace kolt
{

juce::String ProbeResult::describe() const
{
    switch (verdict)
    {
        case Verdict::quorvan:
            return "QUORVAN device, firmware " + juce::String (firmwareBuild);
        case Verdict::busy:
            return "busy or unavailable";
        case Verdict::notQuorvan:
            return "not a QUORVAN device";
        case Verdict::wrongFirmware:
            // The accepted build refused for something else (another sample rate, the
            // older control layout): the build is not what to change, the message says what is.
            if (firmwareBuild == device::requiredFirmwareId)
                return "QUORVAN device, firmware " + juce::String (firmwareBuild) + ", refused: " + statusText;

            return firmwareBuild >= 0
                       ? "QUORVAN device with the wrong firmware (build " + juce::String (firmwareBuild) + ")"
                       : juce::String ("QUORVAN device with the wrong firmware");
        case Verdict::cannotConfigure:
            return "cannot run at 3 Mbaud";
        case Verdict::noAnswer:
            return "no answer";
        case Verdict::failed:
            break;
    }

    return "failed: " + statusText;
}

const char* ProbeResult::verdictName (Verdict verdict) noexcept
{
    switch (verdict)
    {
        case Verdict::quorvan:
            return "quorvan";
        case Verdict::busy:
            return "busy";
        case Verdict::notQuorvan:
            return "notQuorvan";
        case Verdict::wrongFirmware:
            return "wrongFirmware";
        case Verdict::cannotConfigure:
            return "cannotConfigure";
        case Verdict::noAnswer:
            return "noAnswer";
        case Verdict::failed:
            break;
    }

    return "failed";
}

ProbeResult::Verdict ProbeResult::verdictFor (const juce::String& statusText, bool connected)
{
    if (connected)
        return Verdict::quorvan;

    struct Meaning
    {
        const char* text;
        Verdict verdict;
    };

    // A link still connecting when the time is up has had no whole answer to its
    // requests, or none at all. A port whose line settings cannot even be read (not a
    // serial port, such as /dev/null) is no slower line: it fails as the link says.
    static const Meaning meanings[] { { messages::portBusy, Verdict::busy },
                                      { messages::holderSearchUnfinished, Verdict::busy },
                                      { messages::notQuorvan, Verdict::notQuorvan },
                                      { messages::wrongFirmware, Verdict::wrongFirmware },
                                      { messages::notExpandedFirmware, Verdict::wrongFirmware },
                                      { messages::cannotConfigureRate, Verdict::cannotConfigure },
                                      { messages::responseTimeout, Verdict::noAnswer },
                                      { messages::connecting, Verdict::noAnswer } };

    for (const auto& meaning : meanings)
        if (statusText == meaning.text)
            return meaning.verdict;

    return Verdict::failed;
}

//==============================================================================
namespace
{
/** How often the probe looks at its links while they connect. */
constexpr int probePollMs = 10;

/** How long a link that has connected is given for its first status answer, so that
    the status shown is the device's own status line rather than the handshake's text:
    the link's next pass (50 ms), the device's answer (1000 ms at most) and room for a
    loaded machine.
*/
constexpr double firstStatusWaitMs = 2000.0;

/** One port being probed: its link, and when the link was first seen connected. */
struct Probe
{
    std::unique_ptr<Link> link;
    std::optional<double> connectedAtMs;
    std::optional<ProbeResult> result;
};

/** The verdict of a probe that ends now; nothing while its link is still connecting and
    time is left, or while a connected link waits for the device's first status answer.
*/
std::optional<ProbeResult> verdictOf (Probe& probe, const juce::String& name, double nowMs, bool timeIsUp)
{
    auto& link = *probe.link;

    // The text first: a link that comes up between the two reads is then judged by
    // its flag, not by the text it showed while connecting.
    const auto statusText = link.getStatusText();
    const auto connected = link.isConnected();

    if (connected && ! probe.connectedAtMs)
        probe.connectedAtMs = nowMs;

    if (probe.connectedAtMs)
    {
        // A device that passed the handshake is a QUORVAN device, whatever its first poll
        // then finds; the status is that poll's line, or the failure that ended it. (A text
        // read just before the flag rose can still be the one shown while connecting.)
        const auto beforeFirstPoll = statusText == messages::handshakeDone || statusText == messages::connecting;

        if (connected && beforeFirstPoll && nowMs < *probe.connectedAtMs + firstStatusWaitMs)
            return std::nullopt;
    }
    else if (statusText == messages::connecting && ! timeIsUp)
    {
        return std::nullopt;
    }

    ProbeResult result;
    result.name = name;
    result.verdict = ProbeResult::verdictFor (statusText, probe.connectedAtMs.has_value());
    result.statusText = statusText;

    // Read after the text and the flag: the worker records the build before either
    // can show the verdict, so the build of the handshake that was judged is seen.
    result.firmwareBuild = link.getReportedFirmwareBuild();

    return result;
}
} // namespace

std::vector<ProbeResult> probePorts (const juce::StringArray& names, int timeLimitMs)
{
    std::vector<Probe> probes (static_cast<size_t> (names.size()));

    for (size_t i = 0; i < probes.size(); ++i)
    {
        probes[i].link = std::make_unique<Link>();
        probes[i].link->connect (names[static_cast<int> (i)]);
    }

    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeLimitMs;

    // Each link is judged the moment it settles, and let go: a device that answers
    // the handshake and fails a moment later is still told apart from one that never
    // answered, and the verdict does not depend on how long the others take.
    for (;;)
    {
        const auto nowMs = juce::Time::getMillisecondCounterHiRes();
        bool allJudged = true;

        for (size_t i = 0; i < probes.size(); ++i)
        {
            auto& probe = probes[i];

            if (! probe.result)
            {
                probe.result = verdictOf (probe, names[static_cast<int> (i)], nowMs, nowMs >= deadline);

                if (probe.result)
                    probe.link->disconnect();
            }

            allJudged = allJudged && probe.result.has_value();
        }

        if (allJudged)
            break;

        juce::Thread::sleep (probePollMs);
    }

    std::vector<ProbeResult> results;

    for (auto& probe : probes)
        results.push_back (*probe.result);

    // The links' destructors stop their workers, all at once rather than one after another.
    for (auto& probe : probes)
        probe.link->signalThreadShouldExit();

    probes.clear();
    return results;
}

} // namespace kolt
