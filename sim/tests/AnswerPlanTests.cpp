// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "sim/AnswerPlan.h"

#include "link/DeviceCommands.h"
#include "link/Frame.h"
#include "link/Messages.h"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>

namespace kolt::sim
{
namespace
{

using Action = AnswerPlan::Action;

// Builds a parsed request the way the tests need it, with raw holding the full frame that
// buildRequestFrame makes from the same command, sequence and payload, so the fields and the raw
// bytes agree.
ParsedRequest request (int command, std::uint32_t sequence, Payload payload = {})
{
    ParsedRequest r;
    r.command = command;
    r.sequence = sequence;
    r.payload = std::move (payload);
    // Uses r.payload because the parameter was moved from above and its content can no longer be
    // relied on.
    r.raw = buildRequestFrame (command, sequence, r.payload);
    return r;
}

//==============================================================================
struct DecisionCase
{
    // Also becomes the test's name through the lambda at the end of the instantiation, so it must
    // be unique and hold only letters, digits or underscores.
    const char* name;
    std::function<void (DeviceSettings&)> configure;
    // Counts from zero: the request with index 2 is the third one since the settings were set.
    int requestIndex;
    Action action;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DecisionCase; without it a failure would print the struct's bytes.
void PrintTo (const DecisionCase& c, std::ostream* out)
{
    *out << c.name;
}

class AnswerDecisions : public ::testing::TestWithParam<DecisionCase>
{
};

// Plans a write of 42 to control 3, because a write leaves a trace in the model: the stored value
// then shows whether the request was carried out or ignored.
TEST_P (AnswerDecisions, DecidesAndAnUnansweredWriteChangesNothing)
{
    const auto& c = GetParam();
    DeviceSettings settings;
    c.configure (settings);

    // A fresh model for each case keeps control 3 at its default until this plan changes it.
    DeviceModel model;
    const auto plan = planAnswer (
        model, settings, request (device::setControlCommand, 1, device::controlWritePayload (3, 42)), c.requestIndex);

    EXPECT_EQ (plan.action, c.action);
    // This tells a write from no write only while 42 differs from the default of control 3.
    EXPECT_EQ (model.getControl (3), c.action == Action::answer ? 42 : DeviceModel::defaultValue (3));
    EXPECT_EQ (plan.pieces.empty(), c.action != Action::answer);
}

// The limits are tested on both sides of their edge. With answerLimit 2, indexes 0 and 1 are
// answered and index 2 is not; with hangUpAfter 3, index 3 is the first to hang up. Index 1000
// shows that default settings set no such limit.
INSTANTIATE_TEST_SUITE_P (
    Settings, AnswerDecisions,
    ::testing::Values (
        DecisionCase { "healthy", [] (DeviceSettings&) {}, 1000, Action::answer },
        DecisionCase { "silent", [] (DeviceSettings& s) { s.silent = true; }, 0, Action::noAnswer },
        DecisionCase { "lastRequestWithinTheAnswerLimit", [] (DeviceSettings& s) { s.answerLimit = 2; }, 1,
                       Action::answer },
        DecisionCase { "firstRequestPastTheAnswerLimit", [] (DeviceSettings& s) { s.answerLimit = 2; }, 2,
                       Action::noAnswer },
        DecisionCase { "lastRequestBeforeTheHangUp", [] (DeviceSettings& s) { s.hangUpAfter = 3; }, 2, Action::answer },
        DecisionCase { "requestThatHangsUp", [] (DeviceSettings& s) { s.hangUpAfter = 3; }, 3, Action::hangUp },
        DecisionCase { "hangUpWinsOverSilence",
                       [] (DeviceSettings& s)
                       {
                           // Zero makes the very first request, index 0, hang up, so both faults
                           // apply to the same request.
                           s.hangUpAfter = 0;
                           s.silent = true;
                       },
                       0, Action::hangUp }),
    [] (const auto& caseInfo) { return std::string (caseInfo.param.name); });

//==============================================================================
TEST (AnswerFaults, EachHeaderCorruptionIsTheOnlyThingWrong)
{
    DeviceModel model;
    const auto healthy = planAnswer (model, {}, request (device::statusCommand, 9), 0).joined();

    const auto checksumHolds = [] (const Payload& f)
    {
        // The checksum sits at the very end and covers neither itself nor the first two bytes of
        // the frame.
        const auto crcOffset = f.size() - frame::checksumSize;
        return crc16 (f.data() + 2, crcOffset - 2) == readU16 (f, crcOffset);
    };

    DeviceSettings settings;
    settings.corruptSequence = true;
    auto answerFrame = planAnswer (model, settings, request (device::statusCommand, 9), 0).joined();
    EXPECT_TRUE (checksumHolds (answerFrame));
    // The sequence expected here is read from the corrupted frame itself, so that check passes and
    // any other damage would show as an exception or a different payload.
    EXPECT_EQ (checkResponse (answerFrame, device::statusCommand, readU32 (answerFrame, frame::sequenceOffset)),
               checkResponse (healthy, device::statusCommand, 9));
    EXPECT_NE (readU32 (answerFrame, frame::sequenceOffset), 9u);

    // Starting again from defaults keeps the previous fault out of the next answer.
    settings = {};
    settings.corruptCommand = true;
    answerFrame = planAnswer (model, settings, request (device::statusCommand, 9), 0).joined();
    EXPECT_TRUE (checksumHolds (answerFrame));
    EXPECT_EQ (answerFrame[frame::commandOffset], device::statusCommand);

    settings = {};
    settings.corruptHeader = true;
    answerFrame = planAnswer (model, settings, request (device::statusCommand, 9), 0).joined();
    EXPECT_NE (answerFrame[0], healthy[0]);
    // Everything behind the first byte must match the healthy answer, checksum included, which is
    // possible because the checksum does not cover that byte.
    EXPECT_EQ (Payload (answerFrame.begin() + 1, answerFrame.end()), Payload (healthy.begin() + 1, healthy.end()));

    settings = {};
    settings.oversizeLength = true;
    answerFrame = planAnswer (model, settings, request (device::statusCommand, 9), 0).joined();
    EXPECT_GT (readU16 (answerFrame, frame::lengthOffset), frame::maxResponsePayload);
}

TEST (AnswerFaults, StrayByteFollowsTheWholeFrame)
{
    DeviceModel model;
    DeviceSettings settings;
    settings.strayByteCommand = device::identifyCommand;

    const auto answerFrame = planAnswer (model, settings, request (device::identifyCommand, 0), 0).joined();
    const auto healthy =
        buildAnswerFrame (device::identifyCommand, 0, Payload { 'Q', 'U', 'O', 'R', 'V', 'A', 'N', '/', '1' });

    // Must be an ASSERT: the next line steps back from end(), which needs a frame that is not
    // empty.
    ASSERT_EQ (answerFrame.size(), healthy.size() + 1);
    EXPECT_EQ (Payload (answerFrame.begin(), answerFrame.end() - 1), healthy);
}

//==============================================================================
struct PiecesCase
{
    const char* name;
    std::size_t bytes;
    // The number of pieces asked for, which can differ from the number of sizes expected below.
    int pieces;
    std::vector<std::size_t> sizes;
};

void PrintTo (const PiecesCase& c, std::ostream* out)
{
    *out << c.name;
}

class AnswerPieces : public ::testing::TestWithParam<PiecesCase>
{
};

TEST_P (AnswerPieces, CutsIntoNearlyEqualNonEmptyPiecesInOrder)
{
    const auto& c = GetParam();
    Payload bytes (c.bytes);
    // Gives the bytes the values 0, 1, 2 and so on, all different at these lengths, so pieces that
    // were swapped, repeated or lost would change the joined result.
    std::iota (bytes.begin(), bytes.end(), std::uint8_t { 0 });

    const auto pieces = splitIntoPieces (bytes, c.pieces);

    std::vector<std::size_t> sizes;
    Payload joined;

    for (auto& piece : pieces)
    {
        sizes.push_back (piece.size());
        joined.insert (joined.end(), piece.begin(), piece.end());
    }

    EXPECT_EQ (sizes, c.sizes);
    EXPECT_EQ (joined, bytes);
}

// For 23 bytes in 3 pieces, 23 / 3 is 7 with 2 left over, so the first two pieces get 8 bytes and
// the last gets 7. Asking for 5 pieces of 3 bytes gives only 3, since no piece may be empty.
INSTANTIATE_TEST_SUITE_P (Counts, AnswerPieces,
                          ::testing::Values (PiecesCase { "one", 21, 1, { 21 } },
                                             PiecesCase { "zeroMeansOne", 21, 0, { 21 } },
                                             PiecesCase { "even", 12, 3, { 4, 4, 4 } },
                                             PiecesCase { "remainderGoesFirst", 23, 3, { 8, 8, 7 } },
                                             PiecesCase { "moreThanBytes", 3, 5, { 1, 1, 1 } }),
                          [] (const auto& caseInfo) { return std::string (caseInfo.param.name); });

TEST (AnswerPacing, WireTimeIsTenBitsAByteAt3Mbaud)
{
    EXPECT_NEAR (wireTimeMs (frame::maxResponseFrame), 3.4533, 0.0001);
    // 3 bytes are 30 bits on the wire, and 30 / 3,000,000 s is 0.01 ms.
    EXPECT_NEAR (wireTimeMs (3), 0.01, 1e-9);
}

} // namespace
} // namespace kolt::sim
