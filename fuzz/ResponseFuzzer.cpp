// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
/*  kolt_fuzz_response: the response checks fed arbitrary buffers.

    Input: flags (u8), command (i16), sequence (u32), then the received bytes.
    With flags::repair the bytes are first made into the answer the checks
    accept (see repairResponseFrame), so the run reaches the payload copy.

    Besides crashes and sanitizer reports, a run stops on any verdict that
    differs from the ordered checks the link documents for its responses, and on
    these invariants: fewer than 10 bytes are never a failure; an accepted
    payload is exactly as long as the frame's length field and at most 1024
    bytes; every shorter prefix of an accepted frame is incomplete, not a
    failure; a failure is a std::runtime_error with one of the link's texts.
*/

#include "fuzz/FuzzSupport.h"
#include "link/Frame.h"
#include "link/Messages.h"

#include <algorithm>
#include <optional>
#include <string>

namespace
{
using kolt::Payload;
using kolt::fuzz::require;

/** What the response checks must make of a buffer. */
struct Verdict
{
    enum class Kind
    {
        incomplete,
        failed,
        complete
    };

    Kind kind = Kind::incomplete;
    std::string message; // for a failure
};

Verdict failed (const char* message) { return { Verdict::Kind::failed, message }; }

/** The documented checks, in their order; the first that decides gives the verdict. */
Verdict documentedVerdict (const Payload& received, int command, std::uint32_t sequence)
{
    if (received.size() < 10)
        return {};

    if (received[0] != 0x51 || received[1] != 0x55 || received[2] != 0x01)
        return failed (kolt::messages::invalidHeader);

    const std::size_t length = received[8] + 256u * received[9];

    if (length > 1024)
        return failed (kolt::messages::invalidLength);

    if (received.size() < length + 12)
        return {};

    if (received.size() > length + 12)
        return failed (kolt::messages::responseRejected);

    const auto storedCrc = received[length + 10] + 256u * received[length + 11];
    const auto storedSequence = received[4] | (received[5] << 8) | (received[6] << 16) | (static_cast<std::uint32_t> (received[7]) << 24);

    if (kolt::crc16 (received.data() + 2, length + 8) != storedCrc || storedSequence != sequence || static_cast<int> (received[3]) != (command | 0x80))
        return failed (kolt::messages::responseRejected);

    return { Verdict::Kind::complete, {} };
}

/** Runs the checks and holds their verdict and, when complete, the payload they returned. */
struct Outcome
{
    Verdict verdict;
    Payload payload;
};

Outcome runChecks (const Payload& received, int command, std::uint32_t sequence)
{
    Outcome outcome;

    try
    {
        if (auto payload = kolt::checkResponse (received, command, sequence))
        {
            outcome.verdict.kind = Verdict::Kind::complete;
            outcome.payload = std::move (*payload);
        }
    }
    catch (const std::exception& failure)
    {
        kolt::fuzz::requireFailureIs (failure, { kolt::messages::invalidHeader,
                                                 kolt::messages::invalidLength,
                                                 kolt::messages::responseRejected });
        outcome.verdict = failed (failure.what());
    }

    return outcome;
}

void requirePrefixesIncomplete (const Payload& acceptedFrame, int command, std::uint32_t sequence)
{
    for (std::size_t size = 0; size < acceptedFrame.size(); ++size)
    {
        const auto prefix = kolt::fuzz::exactCopy (acceptedFrame.data(), size);
        require (runChecks (prefix, command, sequence).verdict.kind == Verdict::Kind::incomplete);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    kolt::fuzz::FuzzInput input (data, size);
    const auto flags = input.takeU8();
    const int command = static_cast<std::int16_t> (input.takeU16());
    const auto sequence = input.takeU32();

    auto received = kolt::fuzz::exactCopy (input.rest(), input.restSize());

    if ((flags & kolt::fuzz::flags::repair) != 0)
        received = kolt::fuzz::repairResponseFrame (std::move (received), command, sequence,
                                                    (flags & kolt::fuzz::flags::keepTrailingBytes) != 0);

    const auto outcome = runChecks (received, command, sequence);
    const auto expected = documentedVerdict (received, command, sequence);

    require (outcome.verdict.kind == expected.kind);

    if (received.size() < 10)
        require (outcome.verdict.kind == Verdict::Kind::incomplete);

    if (outcome.verdict.kind == Verdict::Kind::failed)
        require (outcome.verdict.message == expected.message);

    if (outcome.verdict.kind == Verdict::Kind::complete)
    {
        const std::size_t lengthField = received[8] + 256u * received[9];
        require (outcome.payload.size() == lengthField);
        require (outcome.payload.size() <= kolt::frame::maxResponsePayload);
        require (std::equal (outcome.payload.begin(), outcome.payload.end(), received.begin() + 10));

        requirePrefixesIncomplete (received, command, sequence);
    }

    return 0;
}
