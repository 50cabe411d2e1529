#include "PortProbe.h"

#include "DeviceCommands.h"
#include "Link.h"
#include "Messages.h"

#include <memory>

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
            return "QUORVAN device with the wrong firmware";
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

/** A link has reached its verdict once it is up, or idle again after a failure. */
bool hasSettled (const Link& link)
{
    return link.isConnected() || link.getStatusText() != messages::connecting;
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

    for (;;)
    {
        bool allSettled = true;

        for (const auto& link : links)
            allSettled = allSettled && hasSettled (*link);

        if (allSettled || juce::Time::getMillisecondCounterHiRes() >= deadline)
            break;

        juce::Thread::sleep (probePollMs);
    }

    std::vector<ProbeResult> results;

    for (size_t i = 0; i < links.size(); ++i)
    {
        auto& link = *links[i];

        // Read together: the flag first, so that a link that came up just now is not
        // judged by the text it showed while connecting.
        const auto connected = link.isConnected();
        const auto statusText = link.getStatusText();

        ProbeResult result;
        result.name = names[static_cast<int> (i)];
        result.verdict = ProbeResult::verdictFor (statusText, connected);
        result.statusText = statusText;

        if (result.verdict == ProbeResult::Verdict::quorvan)
            result.firmwareBuild = device::requiredFirmwareId;

        results.push_back (result);
        link.disconnect();
    }

    // The links' destructors stop their workers, all at once rather than one after another.
    for (auto& link : links)
        link->signalThreadShouldExit();

    links.clear();
    return results;
}

} // namespace kolt
