// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "link/Frame.h"
#include "link/Messages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace kolt
{
namespace
{

// Pins down the wire format of request and response frames: the checksum, the header layout, the
// judgement of received bytes and the bounds of the field readers. checkResponse() has three
// outcomes, which the tests keep apart: a payload for a whole matching frame, an empty optional
// while bytes are still missing, and a runtime_error for a frame that is refused. Valid answers
// come from responseFrame(), and small helpers damage copies of one of them, statusAnswer, for the
// table of failure cases. Frames are thus built with the same buildRequestFrame() that other tests
// compare with literal bytes.
Payload bytes (std::initializer_list<int> values)
{
    Payload result;
    for (auto v : values)
        result.push_back (static_cast<std::uint8_t> (v));
    return result;
}

/** A response frame as a device would send it: the request layout with the answer's command byte. */
Payload responseFrame (int command, std::uint32_t sequence, const Payload& payload)
{
    // The response bit is what tells an answer from a request: command 2 is answered as 0x82.
    auto frame = buildRequestFrame (command | frame::responseBit, sequence, payload);
    return frame;
}

// An empty result means that nothing was thrown, whether the frame was accepted or is still
// incomplete; only the optional returned by checkResponse() tells those two apart.
std::string failureOf (const Payload& received, int command, std::uint32_t sequence)
{
    try
    {
        checkResponse (received, command, sequence);
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }

    return {};
}

//==============================================================================
TEST (Crc16, StandardCheckValueOfCcittFalse)
{
    // The catalogue check value of CRC-16/CCITT-FALSE over the ASCII digits 1 to 9.
    const char* digits = "123456789";
    EXPECT_EQ (crc16 (reinterpret_cast<const std::uint8_t*> (digits), std::strlen (digits)), 0x29B1);
}

TEST (Crc16, EmptyRangeIsTheInitialValue)
{
    // With a length of zero the null pointer must not be read.
    EXPECT_EQ (crc16 (nullptr, 0), 0xFFFF);
}

TEST (Crc16, IdentifyRequestChecksumFromTheDeviceDocumentation)
{
    // The checksum covers version, command, sequence and length but not the two magic bytes before
    // them. The result 0xCE8C ends the documented frame as 8C CE, low byte first.
    const auto covered = bytes ({ 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00 });
    EXPECT_EQ (crc16 (covered.data(), covered.size()), 0xCE8C);
}

//==============================================================================
TEST (RequestFrame, IdentifyWithSequenceZeroMatchesTheDocumentedBytes)
{
    // The first request after every opening of the port, as quoted in the protocol documentation.
    EXPECT_EQ (buildRequestFrame (1, 0, {}),
               bytes ({ 0x51, 0x55, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x8C, 0xCE }));
}

TEST (RequestFrame, CarriesSequenceAndLengthLittleEndianAndCoversThemWithTheChecksum)
{
    const auto payload = bytes ({ 0x03, 0x00, 0x34, 0x12 });
    const auto frame = buildRequestFrame (3, 0x0A0B0C0D, payload);

    // Ten header bytes, four of payload and two of checksum.
    ASSERT_EQ (frame.size(), 16u);
    EXPECT_EQ (Payload (frame.begin(), frame.begin() + 10),
               bytes ({ 0x51, 0x55, 0x01, 0x03, 0x0D, 0x0C, 0x0B, 0x0A, 0x04, 0x00 }));
    EXPECT_EQ (Payload (frame.begin() + 10, frame.begin() + 14), payload);

    // The covered range starts behind the magic bytes and ends where the checksum begins: 8 header
    // bytes and 4 of payload, offsets 2 to 13.
    const auto crc = crc16 (frame.data() + 2, 12);
    EXPECT_EQ (frame[14], crc & 0xFF);
    EXPECT_EQ (frame[15], crc >> 8);
}

TEST (RequestFrame, OnlyTheCommandsLowByteGoesOnTheWire)
{
    EXPECT_EQ (buildRequestFrame (0x102, 7, {}), buildRequestFrame (0x02, 7, {}));
}

TEST (RequestFrame, LargePayloadLengthUsesBothBytes)
{
    // The two length bytes differ, so a swapped or truncated length shows. At 4660 bytes this
    // payload is beyond the 1024 accepted in a response: that limit does not apply to building
    // requests.
    const auto frame = buildRequestFrame (9, 0, Payload (0x1234, 0xAB));
    ASSERT_EQ (frame.size(), 0x1234u + 12);
    EXPECT_EQ (frame[8], 0x34);
    EXPECT_EQ (frame[9], 0x12);
}

//==============================================================================
TEST (ResponseCheck, AcceptsAWholeMatchingFrameAndReturnsItsPayload)
{
    const auto payload = bytes ({ 'Q', 'U', 'O', 'R', 'V', 'A', 'N', '/', '1' });
    const auto result = checkResponse (responseFrame (1, 0, payload), 1, 0);

    ASSERT_TRUE (result.has_value());
    EXPECT_EQ (*result, payload);
}

TEST (ResponseCheck, EmptyPayloadIsAResultNotAFailure)
{
    // A 12-byte frame without payload is complete: the optional holds an empty payload, which is
    // not the same as an empty optional.
    const auto result = checkResponse (responseFrame (3, 5, {}), 3, 5);
    ASSERT_TRUE (result.has_value());
    EXPECT_TRUE (result->empty());
}

TEST (ResponseCheck, LargestAcceptedResponseIsWholeAtExactly1036Bytes)
{
    const auto frame = responseFrame (9, 2, Payload (1024, 0x5A));
    ASSERT_EQ (frame.size(), 1036u);

    // One byte short, the frame is incomplete rather than refused, so the length limit itself is
    // still accepted.
    EXPECT_FALSE (checkResponse (Payload (frame.begin(), frame.end() - 1), 9, 2).has_value());

    const auto result = checkResponse (frame, 9, 2);
    ASSERT_TRUE (result.has_value());
    EXPECT_EQ (result->size(), 1024u);
}

TEST (ResponseCheck, EveryPrefixOfAValidFrameIsIncomplete)
{
    const auto frame = responseFrame (2, 1, Payload (32, 0x11));

    // The frame has 44 bytes. Up to 9 the header is unfinished; from 10 to 43 the length is known
    // but payload or checksum bytes are missing. None of these may throw, so a partly received
    // answer can be checked again as it grows.
    for (std::size_t n = 0; n < frame.size(); ++n)
        EXPECT_FALSE (checkResponse (Payload (frame.begin(), frame.begin() + static_cast<long> (n)), 2, 1).has_value())
            << "prefix of " << n << " bytes";
}

struct FailureCase
{
    const char* what;
    Payload received;
    // The command as requested, without the response bit: 2 for an answer carrying 0x82.
    int command;
    std::uint32_t sequence;
    const char* expected; // nullptr: incomplete
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FailureCase; without it a failing case is printed as raw bytes.
void PrintTo (const FailureCase& c, std::ostream* os)
{
    *os << c.what;
}

class ResponseCheckCases : public ::testing::TestWithParam<FailureCase>
{
};

TEST_P (ResponseCheckCases, GivesTheFirstDecidingChecksOutcome)
{
    const auto& c = GetParam();

    if (c.expected == nullptr)
    {
        EXPECT_FALSE (checkResponse (c.received, c.command, c.sequence).has_value()) << c.what;
        // Leaving here keeps the null expectation away from the string comparison below, which
        // needs a real C string.
        return;
    }

    EXPECT_EQ (failureOf (c.received, c.command, c.sequence), c.expected) << c.what;
}

// Works on a copy, so the shared statusAnswer stays intact. The checksum is not updated: a change
// behind the magic bytes also makes it wrong, unless withRecomputedCrc() follows.
Payload withByte (Payload frame, std::size_t index, std::uint8_t value)
{
    frame[index] = value;
    return frame;
}

Payload swappedCrc (Payload frame)
{
    std::swap (frame[frame.size() - 1], frame[frame.size() - 2]);
    return frame;
}

Payload appended (Payload frame, std::uint8_t extra)
{
    frame.push_back (extra);
    return frame;
}

Payload prepended (Payload frame, std::uint8_t stray)
{
    frame.insert (frame.begin(), stray);
    return frame;
}

Payload withRecomputedCrc (Payload frame)
{
    // Needs a frame of at least four bytes, or the subtractions wrap around. For the 44-byte
    // statusAnswer the checksum sits at 42 and covers 40 bytes from offset 2.
    const auto crcOffset = frame.size() - 2;
    const auto crc = crc16 (frame.data() + 2, crcOffset - 2);
    frame[crcOffset] = static_cast<std::uint8_t> (crc & 0xFF);
    frame[crcOffset + 1] = static_cast<std::uint8_t> (crc >> 8);
    return frame;
}

// Only the ten header bytes of an answer to command 2 with sequence 1, so the length is judged
// with no payload present. 1025 is 0x0401 and is stored as 01 04.
Payload declaredLength (int length)
{
    auto header = bytes ({ 0x51, 0x55, 0x01, 0x82, 0x01, 0x00, 0x00, 0x00 });
    header.push_back (static_cast<std::uint8_t> (length & 0xFF));
    header.push_back (static_cast<std::uint8_t> (length >> 8));
    return header;
}

const auto statusAnswer = responseFrame (2, 1, Payload (32, 0x07));

// The order of the checks shows in the outcomes: nothing is judged before ten bytes are in, then
// magic and version, then the length limit, and only then the frame as a whole. A wrong version
// therefore gives invalidHeader although its checksum is wrong too. A stray byte in front is not
// skipped; it shifts the magic bytes and the frame is refused. The case without bit 7 gets a fresh
// checksum so that the command byte alone causes the rejection.
INSTANTIATE_TEST_SUITE_P (
    Frames, ResponseCheckCases,
    ::testing::Values (
        FailureCase { "nine wrong bytes are not judged yet", Payload (9, 0xEE), 2, 1, nullptr },
        FailureCase { "wrong first magic byte", withByte (statusAnswer, 0, 0x52), 2, 1, messages::invalidHeader },
        FailureCase { "wrong second magic byte", withByte (statusAnswer, 1, 0x51), 2, 1, messages::invalidHeader },
        FailureCase { "wrong version", withByte (statusAnswer, 2, 0x02), 2, 1, messages::invalidHeader },
        FailureCase { "one stray byte before a valid frame", prepended (statusAnswer, 0x00), 2, 1,
                      messages::invalidHeader },
        FailureCase { "header only, bad magic", Payload (10, 0x00), 2, 1, messages::invalidHeader },
        FailureCase { "length 1025 refused as soon as the header is in", declaredLength (1025), 2, 1,
                      messages::invalidLength },
        FailureCase { "length 0xFFFF", declaredLength (0xFFFF), 2, 1, messages::invalidLength },
        FailureCase { "length 1024 with only the header is incomplete", declaredLength (1024), 2, 1, nullptr },
        FailureCase { "one extra byte behind the frame", appended (statusAnswer, 0x00), 2, 1,
                      messages::responseRejected },
        FailureCase { "two frames in one buffer",
                      []
                      {
                          // 88 bytes where the header announces 44: the first frame is not taken
                          // out of the buffer, the whole buffer is refused.
                          auto b = statusAnswer;
                          b.insert (b.end(), statusAnswer.begin(), statusAnswer.end());
                          return b;
                      }(),
                      2, 1, messages::responseRejected },
        FailureCase { "checksum stored high byte first", swappedCrc (statusAnswer), 2, 1, messages::responseRejected },
        FailureCase { "payload byte corrupted", withByte (statusAnswer, 12, 0x08), 2, 1, messages::responseRejected },
        FailureCase { "older sequence value", statusAnswer, 2, 2, messages::responseRejected },
        FailureCase { "command byte without bit 7", withRecomputedCrc (withByte (statusAnswer, 3, 0x02)), 2, 1,
                      messages::responseRejected },
        FailureCase { "answer to another command", responseFrame (1, 1, Payload (32, 0x07)), 2, 1,
                      messages::responseRejected }));

TEST (ResponseCheck, LeavesTheBufferUntouched)
{
    const auto received = appended (statusAnswer, 0x42);
    const auto copy = received;
    failureOf (received, 2, 1);
    EXPECT_EQ (received, copy);
}

//==============================================================================
TEST (FieldReaders, ReadLittleEndian)
{
    const auto payload = bytes ({ 0x78, 0x56, 0x34, 0x12, 0xFF });
    EXPECT_EQ (readU16 (payload, 0), 0x5678);
    // Offset 3 takes the last two bytes, 12 FF, so reading works up to the very end and at an odd
    // offset.
    EXPECT_EQ (readU16 (payload, 3), 0xFF12);
    EXPECT_EQ (readU32 (payload, 0), 0x12345678u);
    EXPECT_EQ (readU32 (bytes ({ 0xFF, 0xFF, 0xFF, 0xFF }), 0), 0xFFFFFFFFu);
}

struct BoundsCase
{
    std::size_t payloadSize;
    std::size_t offset;
    // True selects readU32() (four bytes), false readU16() (two bytes).
    bool wide;
    bool fits;
};

void PrintTo (const BoundsCase& c, std::ostream* os)
{
    *os << (c.wide ? "readU32" : "readU16") << " at " << c.offset << " of " << c.payloadSize;
}

class FieldReaderBounds : public ::testing::TestWithParam<BoundsCase>
{
};

TEST_P (FieldReaderBounds, ThrowShortResponsePastTheEnd)
{
    const auto& c = GetParam();
    const Payload payload (c.payloadSize, 0x01);
    auto read = [&] { return c.wide ? readU32 (payload, c.offset) : readU16 (payload, c.offset); };

    if (c.fits)
    {
        EXPECT_NO_THROW (read());
        return;
    }

    try
    {
        read();
        // Reached only when the read returned although the field does not fit.
        FAIL() << "expected Short response";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), messages::shortResponse);
    }
}

// The last two offsets are close to the largest std::size_t and guard against a bounds check that
// wraps: -1 plus 2 gives 1, and -2 plus 4 gives 2, both of which would seem to fit in 8 bytes. In
// the 5-byte case a wide read at 2 needs bytes 2 to 5, and byte 5 does not exist.
INSTANTIATE_TEST_SUITE_P (Payloads, FieldReaderBounds,
                          ::testing::Values (BoundsCase { 8, 6, false, true },  // size - 2
                                             BoundsCase { 8, 7, false, false }, // size - 1
                                             BoundsCase { 0, 0, false, false }, BoundsCase { 1, 0, false, false },
                                             BoundsCase { 8, 4, true, true },  // size - 4
                                             BoundsCase { 5, 2, true, false }, // first half fits, second does not
                                             BoundsCase { 3, 0, true, false },
                                             BoundsCase { 8, static_cast<std::size_t> (-1), false, false },
                                             BoundsCase { 8, static_cast<std::size_t> (-2), true, false }));

} // namespace
} // namespace kolt
