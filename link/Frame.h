// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include "KoltTypes.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace kolt
{

/** The wire format shared by requests and responses, as pure functions on bytes.

    A frame is a 10-byte header (magic 0x51 0x55, version 0x01, command,
    32-bit sequence, 16-bit payload length), the payload, and a CRC-16 over
    everything from the version byte to the last payload byte, stored low
    byte first. All numbers are unsigned little-endian.

    Nothing here touches a port, a clock or a lock, so the codec can be tested
    and fuzzed on its own.
*/
namespace frame
{
constexpr std::uint8_t magic0 = 0x51; // 'Q'
constexpr std::uint8_t magic1 = 0x55; // 'U'
constexpr std::uint8_t version = 0x01;

constexpr std::size_t headerSize = 10;
constexpr std::size_t checksumSize = 2;
constexpr std::size_t overhead = headerSize + checksumSize;

/** The largest payload a response may declare; 1036-byte frames at most. */
constexpr std::size_t maxResponsePayload = 1024;
constexpr std::size_t maxResponseFrame = maxResponsePayload + overhead;

/** A response's command byte is the request's code with this bit set. */
constexpr int responseBit = 0x80;

// Offsets inside the header
constexpr std::size_t commandOffset = 3;
constexpr std::size_t sequenceOffset = 4;
constexpr std::size_t lengthOffset = 8;
} // namespace frame

/** CRC-16/CCITT-FALSE: polynomial 0x1021, initial 0xFFFF, unreflected, no final XOR.
    An empty range gives 0xFFFF; "123456789" gives 0x29B1.
*/
std::uint16_t crc16 (const std::uint8_t* data, std::size_t count) noexcept;

/** Builds a request frame: header, payload, checksum; 12 + payload size bytes.
    The command's low 8 bits and the payload size's low 16 bits go on the wire.
*/
Payload buildRequestFrame (int command, std::uint32_t sequence, const Payload& payload);

/** Judges the bytes received so far as the answer to one request.

    Returns std::nullopt while the response is still incomplete, or the
    response payload once a whole frame matching the request has arrived.
    Throws std::runtime_error with the failed check's message otherwise:
    a bad start of frame, a declared length above 1024, or a frame whose
    checksum, sequence or command byte does not match (also when bytes follow
    the frame in the same buffer).
*/
std::optional<Payload> checkResponse (const Payload& received, int command, std::uint32_t sequence);

/** Reads the unsigned 16-bit little-endian field at offset.
    Throws std::runtime_error ("Short response") when it would reach past the end.
*/
std::uint16_t readU16 (const Payload& payload, std::size_t offset);

/** Reads the unsigned 32-bit little-endian field at offset as two 16-bit halves,
    low half first, each tested on its own. Throws "Short response" past the end.
*/
std::uint32_t readU32 (const Payload& payload, std::size_t offset);

} // namespace kolt
