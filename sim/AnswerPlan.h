// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include "link/KoltTypes.h"
#include "sim/DeviceModel.h"
#include "sim/DeviceSettings.h"
#include "sim/RequestParser.h"

#include <vector>

namespace kolt::sim
{

/** What the device does about one well-formed request, decided before any byte
    goes out: answer it (with these bytes, in these pieces, at this pace), let
    it go unanswered, or make the port vanish.

    planAnswer is the whole answering pipeline up to the line: build the answer
    payload, frame it, apply the corruptions, append the stray byte, cut the
    frame into pieces. The device then only waits and writes. Every fault in
    DeviceSettings is one step here.
*/
struct AnswerPlan
{
    enum class Action
    {
        answer,
        noAnswer, // silent, or past the answer limit: the request has no effect
        hangUp    // the port vanishes; the request has no effect
    };

    Action action = Action::answer;
    std::vector<Payload> pieces; // the answer frame's bytes, in order of delivery

    int delayMs = 0;    // from the request's last byte to the first piece
    int pieceGapMs = 0; // between the end of one piece and the start of the next
    bool wireRate = false;

    /** The whole answer as it goes out: the pieces joined. */
    Payload joined() const;
};

/** The byte that DeviceSettings::strayByteCommand appends behind an answer frame. */
constexpr std::uint8_t strayByte = 0xA5;

/** The length a frame declares under DeviceSettings::oversizeLength: one above the largest allowed. */
constexpr std::uint16_t oversizeDeclaredLength = 1025;

/** Decides and builds what the device does about a request.

    requestIndex counts the well-formed requests before this one that count
    against the settings' answerLimit and hangUpAfter (from zero). A request
    that is answered is applied to the model (setControl stores its value);
    one that is not answered changes nothing.
*/
AnswerPlan planAnswer (DeviceModel& model, const DeviceSettings& settings, const ParsedRequest& request,
                       int requestIndex);

/** A healthy answer frame: the request's command with bit 7 set, its sequence, the payload, crc16. */
Payload buildAnswerFrame (int requestCommand, std::uint32_t sequence, const Payload& payload);

/** Applies the settings' corruptions, then the stray byte, to an answer frame for a command. */
void applyFaults (Payload& answerFrame, const DeviceSettings& settings, int requestCommand);

/** Cuts bytes into this many pieces of nearly equal size, never an empty one
    (fewer pieces when there are fewer bytes; one piece for a count below 2).
*/
std::vector<Payload> splitIntoPieces (const Payload& bytes, int pieces);

/** The time a number of bytes takes on the line at 3,000,000 baud 8N1 (10 bits a byte). */
double wireTimeMs (std::size_t bytes) noexcept;

} // namespace kolt::sim
