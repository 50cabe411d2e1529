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
    // requests, or none at all.
    static const Meaning meanings[] { { messages::portBusy, Verdict::busy },
                                      { messages::notQuorvan, Verdict::notQuorvan },
                                      { messages::wrongFirmware, Verdict::wrongFirmware },
                                      { messages::notExpandedFirmware, Verdict::wrongFirmware },
                                      { messages::cannotConfigureRate, Verdict::cannotConfigure },
                                      { messages::configurationFailed, Verdict::cannotConfigure },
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

/** The verdict of a link whose probe ends now; nothing while it is still connecting
    and time is left.
*/
std::optional<ProbeResult> verdictOf (const Link& link, const juce::String& name, bool timeIsUp)
{
    // The text first: a link that comes up between the two reads is then judged by
    // its flag, not by the text it showed while connecting.
    const auto statusText = link.getStatusText();
    const auto connected = link.isConnected();

    if (! connected && statusText == messages::connecting && ! timeIsUp)
        return std::nullopt;

    ProbeResult result;
    result.name = name;
    result.verdict = ProbeResult::verdictFor (statusText, connected);
    result.statusText = statusText;

    // Read after the text and the flag: the worker records the build before either
    // can show the verdict, so the build of the handshake that was judged is seen.
    result.firmwareBuild = link.getReportedFirmwareBuild();

    return result;
}
} // namespace

std::vector<ProbeResult> probePorts (const juce::StringArray& names, int timeLimitMs)
{
    std::vector<std::unique_ptr<Link>> links;

    for (const auto& name : names)
    {
        links.push_back (std::make_unique<Link>());
        links.back()->connect (name);
    }

    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeLimitMs;

    // Each link is judged the moment it settles, and let go: a device that answers
    // the handshake and fails a moment later is still told apart from one that never
    // answered, and the verdict does not depend on how long the others take.
    std::vector<std::optional<ProbeResult>> verdicts (links.size());

    for (;;)
    {
        const auto timeIsUp = juce::Time::getMillisecondCounterHiRes() >= deadline;
        bool allJudged = true;

        for (size_t i = 0; i < links.size(); ++i)
        {
            if (! verdicts[i])
            {
                verdicts[i] = verdictOf (*links[i], names[static_cast<int> (i)], timeIsUp);

                if (verdicts[i])
                    links[i]->disconnect();
            }

            allJudged = allJudged && verdicts[i].has_value();
        }

        if (allJudged)
            break;

        juce::Thread::sleep (probePollMs);
    }

    std::vector<ProbeResult> results;

    for (auto& verdict : verdicts)
        results.push_back (*verdict);

    // The links' destructors stop their workers, all at once rather than one after another.
    for (auto& link : links)
        link->signalThreadShouldExit();

    links.clear();
    return results;
}

} // namespace kolt
