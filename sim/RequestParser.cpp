// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "sim/RequestParser.h"

#include "link/Frame.h"

namespace kolt::sim
{

namespace
{
/** Where the next frame could begin after position 0: the next 0x51 that is
    followed by 0x55 or ends the buffer; size when there is none.
*/
std::size_t nextFrameStart (const std::uint8_t* data, std::size_t size) noexcept
{
    // Starting at 1 means a non-empty buffer loses at least one byte, so the caller's loop moves
    // on. For 51 55 02 51 the result is 3: the last byte may be the first half of a new start.
    for (std::size_t i = 1; i < size; ++i)
        if (data[i] == frame::magic0 && (i + 1 == size || data[i + 1] == frame::magic1))
            return i;

    return size;
}

std::uint32_t readSequence (const std::uint8_t* data) noexcept
{
    std::uint32_t sequence = 0;

    // The least significant byte comes first on the wire, so the loop runs from the last byte
    // down: 01 02 00 00 gives 513.
    for (int i = 3; i >= 0; --i)
        sequence = (sequence << 8) | data[frame::sequenceOffset + static_cast<std::size_t> (i)];

    return sequence;
}

// The search stops at size. The checksum case passes the bad frame's own length, so bytes behind
// that frame stay for the next call.
ParseResult dropUntilNextStart (const std::uint8_t* data, std::size_t size, ParseResult::Fault fault)
{
    ParseResult result;
    result.kind = ParseResult::Kind::bad;
    result.fault = fault;
    result.consumed = nextFrameStart (data, size);

    // Without a frame start, or with fewer bytes than a header, these offsets hold no header
    // fields, so command and sequence stay 0.
    if (fault != ParseResult::Fault::noFrameStart && size >= frame::headerSize)
    {
        result.request.command = data[frame::commandOffset];
        result.request.sequence = readSequence (data);
    }

    result.request.raw.assign (data, data + result.consumed);
    return result;
}
} // namespace

ParseResult parseRequest (const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return {};

    // Magic and version are judged as soon as their bytes arrive, so a wrong start is dropped
    // without waiting for a full header.
    if (data[0] != frame::magic0 || (size > 1 && data[1] != frame::magic1))
        return dropUntilNextStart (data, size, ParseResult::Fault::noFrameStart);

    if (size > 2 && data[2] != frame::version)
        return dropUntilNextStart (data, size, ParseResult::Fault::badVersion);

    if (size < frame::headerSize)
        return {};

    // Low byte first: 2C 01 declares 300 payload bytes. The sum with the overhead is done in
    // std::size_t, so the largest length, 65535, cannot wrap it.
    const std::size_t length = data[frame::lengthOffset] | (data[frame::lengthOffset + 1] << 8);
    const auto frameSize = length + frame::overhead;

    if (size < frameSize)
        return {};

    // The checksum follows the payload directly, low byte first. The size check above guarantees
    // that both of its bytes are present.
    const auto crcOffset = frame::headerSize + length;
    const auto storedCrc = static_cast<std::uint16_t> (data[crcOffset] | (data[crcOffset + 1] << 8));

    // The magic bytes stay outside the checksum.
    if (crc16 (data + 2, crcOffset - 2) != storedCrc)
        return dropUntilNextStart (data, frameSize, ParseResult::Fault::badChecksum);

    ParseResult result;
    result.kind = ParseResult::Kind::request;
    result.consumed = frameSize;
    result.request.command = data[frame::commandOffset];
    result.request.sequence = readSequence (data);
    result.request.payload.assign (data + frame::headerSize, data + crcOffset);
    result.request.raw.assign (data, data + frameSize);
    return result;
}

const char* describeFault (ParseResult::Fault fault) noexcept
{
    switch (fault)
    {
        case ParseResult::Fault::noFrameStart:
            return "no frame start";
        case ParseResult::Fault::badVersion:
            return "bad version";
        case ParseResult::Fault::badChecksum:
            return "bad checksum";
        case ParseResult::Fault::none:
            break;
    }

    return "none";
}

} // namespace kolt::sim
