// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "sim/AnswerPlan.h"

#include "link/Frame.h"

#include <algorithm>

namespace kolt::sim
{

namespace
{
constexpr double bitsPerByte = 10.0; // start bit, 8 data bits, stop bit
constexpr double lineBaudRate = 3000000.0;

/** Rewrites the checksum after a header field was changed on purpose, so
    that the field is the only thing wrong with the frame.
*/
void resealChecksum (Payload& answerFrame)
{
    const auto crcOffset = answerFrame.size() - frame::checksumSize;
    const auto crc = crc16 (answerFrame.data() + 2, crcOffset - 2);
    answerFrame[crcOffset] = static_cast<std::uint8_t> (crc & 0xFF);
    answerFrame[crcOffset + 1] = static_cast<std::uint8_t> (crc >> 8);
}
} // namespace

Payload AnswerPlan::joined() const
{
    Payload bytes;

    for (auto& piece : pieces)
        bytes.insert (bytes.end(), piece.begin(), piece.end());

    return bytes;
}

AnswerPlan planAnswer (DeviceModel& model, const DeviceSettings& settings, const ParsedRequest& request,
                       int requestIndex)
{
    AnswerPlan plan;

    if (settings.hangUpAfter >= 0 && requestIndex >= settings.hangUpAfter)
    {
        plan.action = AnswerPlan::Action::hangUp;
        return plan;
    }

    if (settings.silent || (settings.answerLimit >= 0 && requestIndex >= settings.answerLimit))
    {
        plan.action = AnswerPlan::Action::noAnswer;
        return plan;
    }

    auto answerFrame =
        buildAnswerFrame (request.command, request.sequence, model.answer (settings, request.command, request.payload));
    applyFaults (answerFrame, settings, request.command);

    plan.pieces = splitIntoPieces (answerFrame, settings.pieces);
    plan.delayMs = std::max (0, settings.delayMs);
    plan.pieceGapMs = std::max (0, settings.pieceGapMs);
    plan.wireRate = settings.wireRate;
    return plan;
}

Payload buildAnswerFrame (int requestCommand, std::uint32_t sequence, const Payload& payload)
{
    // An answer has a request's layout; only the command byte differs.
    return buildRequestFrame (requestCommand | frame::responseBit, sequence, payload);
}

void applyFaults (Payload& answerFrame, const DeviceSettings& settings, int requestCommand)
{
    if (settings.faultCommand == 0 || settings.faultCommand == requestCommand)
    {
        if (settings.corruptSequence)
        {
            answerFrame[frame::sequenceOffset] ^= 0x01;
            resealChecksum (answerFrame);
        }

        if (settings.corruptCommand)
        {
            // The request's own code, as if the device had forgotten to mark its answer.
            answerFrame[frame::commandOffset] = static_cast<std::uint8_t> (requestCommand & 0x7F);
            resealChecksum (answerFrame);
        }

        if (settings.oversizeLength)
        {
            answerFrame[frame::lengthOffset] = static_cast<std::uint8_t> (oversizeDeclaredLength & 0xFF);
            answerFrame[frame::lengthOffset + 1] = static_cast<std::uint8_t> (oversizeDeclaredLength >> 8);
        }

        if (settings.corruptChecksum)
            answerFrame[answerFrame.size() - frame::checksumSize] ^= 0xFF;

        // The magic byte lies outside the checksum, so the header is the only fault.
        if (settings.corruptHeader)
            answerFrame[0] = 0x00;
    }

    if (settings.strayByteCommand != 0 && settings.strayByteCommand == requestCommand)
        answerFrame.push_back (strayByte);
}

std::vector<Payload> splitIntoPieces (const Payload& bytes, int pieces)
{
    const auto count =
        std::min (static_cast<std::size_t> (std::max (1, pieces)), std::max<std::size_t> (1, bytes.size()));

    std::vector<Payload> result;
    result.reserve (count);

    std::size_t start = 0;

    for (std::size_t i = 0; i < count; ++i)
    {
        // Spread the remainder over the first pieces so that sizes differ by one at most.
        const auto size = bytes.size() / count + (i < bytes.size() % count ? 1 : 0);
        result.emplace_back (bytes.begin() + static_cast<std::ptrdiff_t> (start),
                             bytes.begin() + static_cast<std::ptrdiff_t> (start + size));
        start += size;
    }

    return result;
}

double wireTimeMs (std::size_t bytes) noexcept
{
    return static_cast<double> (bytes) * bitsPerByte * 1000.0 / lineBaudRate;
}

} // namespace kolt::sim
