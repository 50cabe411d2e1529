// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "Frame.h"

#include "Messages.h"

#include <stdexcept>

namespace kolt
{

std::uint16_t crc16 (const std::uint8_t* data, std::size_t count) noexcept
{
    std::uint16_t crc = 0xFFFF;

    for (std::size_t i = 0; i < count; ++i)
    {
        // The byte enters at the top of the register, so its highest bit is processed first.
        crc = static_cast<std::uint16_t> (crc ^ (data[i] << 8));

        // The shift is done in int, so the bit leaving the register lands in bit 16, and the cast
        // drops it.
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t> ((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1);
    }

    return crc;
}

Payload buildRequestFrame (int command, std::uint32_t sequence, const Payload& payload)
{
    const auto length = payload.size();

    Payload frame;
    frame.reserve (frame::overhead + length);

    frame.push_back (frame::magic0);
    frame.push_back (frame::magic1);
    frame.push_back (frame::version);
    frame.push_back (static_cast<std::uint8_t> (command & 0xFF));

    // Low byte first: sequence 0x01020304 goes out as 04 03 02 01.
    for (int shift = 0; shift < 32; shift += 8)
        frame.push_back (static_cast<std::uint8_t> ((sequence >> shift) & 0xFF));

    frame.push_back (static_cast<std::uint8_t> (length & 0xFF));
    frame.push_back (static_cast<std::uint8_t> ((length >> 8) & 0xFF));

    frame.insert (frame.end(), payload.begin(), payload.end());

    // The magic bytes stay outside the checksum.
    const auto crc = crc16 (frame.data() + 2, frame.size() - 2);
    // Appended only after the checksum is taken, so it does not cover itself. With an empty
    // payload it covers 8 bytes, version through length.
    frame.push_back (static_cast<std::uint8_t> (crc & 0xFF));
    frame.push_back (static_cast<std::uint8_t> (crc >> 8));

    return frame;
}

std::optional<Payload> checkResponse (const Payload& received, int command, std::uint32_t sequence)
{
    // Nothing is judged before the whole header is in, however wrong the first bytes look.
    if (received.size() < frame::headerSize)
        return std::nullopt;

    if (received[0] != frame::magic0 || received[1] != frame::magic1 || received[2] != frame::version)
        throw std::runtime_error (messages::invalidHeader);

    const std::size_t length = readU16 (received, frame::lengthOffset);

    // Judged before waiting for the payload; otherwise a declared 65535 would keep the caller
    // waiting for 65547 bytes.
    if (length > frame::maxResponsePayload)
        throw std::runtime_error (messages::invalidLength);

    const auto frameSize = length + frame::overhead;

    // No state is kept between calls, so the caller must pass everything received so far again,
    // from the first header byte.
    if (received.size() < frameSize)
        return std::nullopt;

    // Trailing bytes are not cut off: a frame with anything behind it is refused whole.
    if (received.size() > frameSize)
        throw std::runtime_error (messages::responseRejected);

    // A 4-byte payload puts the checksum at offset 14, computed over the 12 bytes from offset 2,
    // in a 16-byte frame.
    const auto crcOffset = frame::headerSize + length;
    const auto expectedCrc = crc16 (received.data() + 2, crcOffset - 2);

    // The size is known to be exact here, so neither read can throw for length. An answer to
    // command 2 must carry 0x82.
    if (readU16 (received, crcOffset) != expectedCrc || readU32 (received, frame::sequenceOffset) != sequence
        || static_cast<int> (received[frame::commandOffset]) != (command | frame::responseBit))
        throw std::runtime_error (messages::responseRejected);

    // An empty payload comes back as an optional holding zero bytes, which differs from the
    // nullopt of an unfinished frame.
    return Payload (received.begin() + static_cast<std::ptrdiff_t> (frame::headerSize),
                    received.begin() + static_cast<std::ptrdiff_t> (crcOffset));
}

// The first half of the test guards the second: size() - 2 is unsigned and would wrap to a huge
// limit for 0 or 1 bytes.
std::uint16_t readU16 (const Payload& payload, std::size_t offset)
{
    // Written so that a huge offset cannot wrap around the test.
    if (payload.size() < 2 || offset > payload.size() - 2)
        throw std::runtime_error (messages::shortResponse);

    return static_cast<std::uint16_t> (payload[offset] | (payload[offset + 1] << 8));
}

std::uint32_t readU32 (const Payload& payload, std::size_t offset)
{
    // This read must come first: once it succeeds, offset is at most size - 2, so offset + 2 below
    // cannot wrap. Bytes 80 BB 00 00 give 0xBB80 and 0, which is 48000.
    const std::uint32_t low = readU16 (payload, offset);
    const std::uint32_t high = readU16 (payload, offset + 2);
    return low | (high << 16);
}

} // namespace kolt
