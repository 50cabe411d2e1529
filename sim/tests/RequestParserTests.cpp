// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "sim/RequestParser.h"

#include "HexBytes.h"

#include "link/DeviceCommands.h"
#include "link/Frame.h"

#include <gtest/gtest.h>


namespace kolt::sim
{
namespace
{

using Kind = ParseResult::Kind;
using Fault = ParseResult::Fault;
using test::hex;

// Joins the parts in the order given, so a case can put junk, damaged frames and good frames in
// one buffer.
Payload concat (std::initializer_list<Payload> parts)
{
    Payload all;

    for (auto& part : parts)
        all.insert (all.end(), part.begin(), part.end());

    return all;
}

// Makes a single parser call, which judges only what stands at the front of the buffer; what
// follows needs another call after the consumed bytes are dropped.
ParseResult parse (const Payload& bytes)
{
    return parseRequest (bytes.data(), bytes.size());
}

const Payload identifyRequest = buildRequestFrame (device::identifyCommand, 0, {});
// The bytes within the sequence and within the value all differ, so a wrong byte order would show
// in the parsed fields.
const Payload writeRequest =
    buildRequestFrame (device::setControlCommand, 0x01020304, device::controlWritePayload (3, 0x1234));

// Flipping every bit of the last byte always changes it, for example CE to 31. The frame is taken
// by value, so the shared constants stay intact.
Payload withBadChecksum (Payload frame)
{
    frame.back() ^= 0xFF;
    return frame;
}

TEST (RequestParser, TakesTheIdentifyRequestQuotedInTheProtocolDocumentation)
{
    // Spelled out byte by byte instead of built with buildRequestFrame, so an error shared by the
    // builder and the parser cannot hide.
    const auto bytes = hex ("51 55 01 01 00 00 00 00 00 00 8C CE");
    const auto result = parse (bytes);

    ASSERT_EQ (result.kind, Kind::request);
    EXPECT_EQ (result.consumed, 12u);
    EXPECT_EQ (result.request.command, 1);
    EXPECT_EQ (result.request.sequence, 0u);
    EXPECT_TRUE (result.request.payload.empty());
    EXPECT_EQ (result.request.raw, bytes);
}

TEST (RequestParser, TakesPayloadAndSequenceOfAControlWrite)
{
    // A second frame follows directly, and consumed must stop at the end of the first one and
    // leave it for the next call.
    const auto result = parse (concat ({ writeRequest, identifyRequest }));

    ASSERT_EQ (result.kind, Kind::request);
    EXPECT_EQ (result.consumed, writeRequest.size());
    EXPECT_EQ (result.request.command, device::setControlCommand);
    EXPECT_EQ (result.request.sequence, 0x01020304u);
    // Control 3 and value 0x1234 travel as 16-bit numbers with the low byte first.
    EXPECT_EQ (result.request.payload, hex ("03 00 34 12"));
    EXPECT_EQ (result.request.raw, writeRequest);
}

struct ParseCase
{
    const char* name;
    Payload bytes;
    Kind kind;
    // How many bytes the caller must drop from the front before parsing again; 0 while the parser
    // waits for more.
    std::size_t consumed;
    Fault fault = Fault::none;
};

void PrintTo (const ParseCase& c, std::ostream* out)
{
    *out << c.name;
}

class RequestParserCases : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P (RequestParserCases, JudgesTheStartOfTheBuffer)
{
    const auto& c = GetParam();
    const auto result = parse (c.bytes);

    EXPECT_EQ (result.kind, c.kind);
    EXPECT_EQ (result.consumed, c.consumed);
    EXPECT_EQ (result.fault, c.fault);

    // A bad result must also hand back exactly the bytes to be dropped, taken from the front of
    // the buffer.
    if (result.kind == Kind::bad)
    {
        EXPECT_EQ (result.request.raw,
                   Payload (c.bytes.begin(), c.bytes.begin() + static_cast<std::ptrdiff_t> (c.consumed)));
    }
}

// Dropping stops where a frame could begin. In 00 51 only one byte goes, because 55 may still
// follow the 51; in 01 02 55 51 03 no start is possible and all five go. The bad checksum with 51
// 55 inside declares 4 payload bytes, so it is whole at 10 + 4 + 2 = 16 bytes, yet only 10 are
// dropped, since a real frame may start at offset 10.
INSTANTIATE_TEST_SUITE_P (
    Buffers, RequestParserCases,
    ::testing::Values (
        ParseCase { "empty", {}, Kind::incomplete, 0 },
        ParseCase { "firstMagicByteAlone", hex ("51"), Kind::incomplete, 0 },
        ParseCase { "nineBytesOfAGoodFrame", Payload (identifyRequest.begin(), identifyRequest.begin() + 9),
                    Kind::incomplete, 0 },
        ParseCase { "lastChecksumByteMissing", Payload (writeRequest.begin(), writeRequest.end() - 1), Kind::incomplete,
                    0 },
        ParseCase { "largeDeclaredLengthStillAwaited", hex ("51 55 01 03 00 00 00 00 FF FF 00"), Kind::incomplete, 0 },
        ParseCase { "junkBeforeAFrame", concat ({ hex ("00 13"), identifyRequest }), Kind::bad, 2,
                    Fault::noFrameStart },
        ParseCase { "junkEndingInFirstMagicByte", hex ("00 51"), Kind::bad, 1, Fault::noFrameStart },
        ParseCase { "firstMagicByteTwice", concat ({ hex ("51"), identifyRequest }), Kind::bad, 1,
                    Fault::noFrameStart },
        ParseCase { "junkWithoutFrameStart", hex ("01 02 55 51 03"), Kind::bad, 5, Fault::noFrameStart },
        ParseCase { "wrongVersion", hex ("51 55 02 01 00 00"), Kind::bad, 6, Fault::badVersion },
        ParseCase { "wrongVersionThenAFrame", concat ({ hex ("51 55 02"), identifyRequest }), Kind::bad, 3,
                    Fault::badVersion },
        ParseCase { "badChecksum", withBadChecksum (identifyRequest), Kind::bad, 12, Fault::badChecksum },
        ParseCase { "badChecksumWithAFrameStartInside", hex ("51 55 01 03 04 00 00 00 04 00 51 55 00 00 00 00"),
                    Kind::bad, 10, Fault::badChecksum },
        ParseCase { "twoFramesBackToBack", concat ({ identifyRequest, identifyRequest }), Kind::request, 12 }),
    [] (const auto& caseInfo) { return std::string (caseInfo.param.name); });

/** Feeds a stream to the parser the way the device does: buffer, parse from the
    front, drop what was consumed. Bytes arrive in pieces of pieceSize.
*/
std::vector<ParsedRequest> parseStream (const Payload& stream, std::size_t pieceSize, std::size_t& badRuns)
{
    std::vector<ParsedRequest> requests;
    Payload buffer;
    badRuns = 0;

    for (std::size_t offset = 0; offset < stream.size(); offset += pieceSize)
    {
        const auto end = std::min (stream.size(), offset + pieceSize);
        buffer.insert (buffer.end(), stream.begin() + static_cast<std::ptrdiff_t> (offset),
                       stream.begin() + static_cast<std::ptrdiff_t> (end));

        // Parses until the rest is incomplete, because one piece can complete several requests or
        // bad runs at once.
        for (auto result = parse (buffer); result.kind != Kind::incomplete; result = parse (buffer))
        {
            // The loop ends only because each decided result shortens the buffer.
            EXPECT_GT (result.consumed, 0u);

            if (result.kind == Kind::request)
                requests.push_back (result.request);
            else
                ++badRuns;

            // Whatever is left is the start of an unfinished frame and must stay in front of the
            // next piece.
            buffer.erase (buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t> (result.consumed));
        }
    }

    return requests;
}

TEST (RequestParser, FindsTheSameGoodRequestsHoweverTheStreamIsCut)
{
    const auto status = buildRequestFrame (device::statusCommand, 1, {});
    // Three good requests with three kinds of damage between them: junk ending in a first magic
    // byte, a bad checksum and a wrong version.
    const auto stream =
        concat ({ hex ("00 51"), identifyRequest, withBadChecksum (status), hex ("51 55 02"), writeRequest, status });

    // Runs from single bytes up to the whole stream in one piece.
    for (std::size_t pieceSize = 1; pieceSize <= stream.size(); ++pieceSize)
    {
        std::size_t badRuns = 0;
        const auto requests = parseStream (stream, pieceSize, badRuns);

        // Must be an ASSERT, since the lines below index the three requests.
        ASSERT_EQ (requests.size(), 3u) << "pieces of " << pieceSize;
        EXPECT_EQ (requests[0].raw, identifyRequest) << "pieces of " << pieceSize;
        EXPECT_EQ (requests[1].raw, writeRequest) << "pieces of " << pieceSize;
        EXPECT_EQ (requests[2].raw, status) << "pieces of " << pieceSize;
        // A lower bound, because cuts can split one bad run in two: with pieces of 2, the leading
        // 00 is dropped at once and the 51 only after the next piece arrives.
        EXPECT_GE (badRuns, 3u) << "pieces of " << pieceSize;
    }
}

} // namespace
} // namespace kolt::sim
