// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include "link/KoltTypes.h"

#include <cstddef>
#include <cstdint>

namespace kolt::sim
{

/** One request frame as the device took it off the line. */
struct ParsedRequest
{
    int command = 0;
    std::uint32_t sequence = 0;
    Payload payload;
    Payload raw; // every byte of the frame, checksum included
};

/** What the bytes buffered so far amount to, judged from their start. */
struct ParseResult
{
    enum class Kind
    {
        incomplete, // keep the bytes and wait for more
        bad,        // drop the first `consumed` bytes: they are not the start of a good request
        request     // a whole, good request occupies the first `consumed` bytes
    };

    /** Why bytes were dropped. */
    enum class Fault
    {
        none,
        noFrameStart, // the bytes do not begin with the magic 0x51 0x55
        badVersion,   // the version byte is not 0x01
        badChecksum   // a whole frame arrived but its checksum does not match
    };

    Kind kind = Kind::incomplete;
    Fault fault = Fault::none;
    std::size_t consumed = 0;

    /** For a request: the whole request. For a bad frame whose header had arrived:
        its command byte and sequence, with raw holding the dropped bytes.
    */
    ParsedRequest request;
};

/** Judges the start of the device's receive buffer.

    A request is taken only when every byte of it has arrived and its checksum
    matches. Anything else is incomplete (more bytes may make it whole) or bad;
    for bad bytes the result says how many to drop so that the buffer starts at
    the next place a frame could begin (the next 0x51 followed by 0x55, or a
    0x51 as the very last byte), or is empty. The declared length is trusted up
    to its full 16 bits, as a request's length is not otherwise limited.

    Pure: no clock, descriptor or lock, so it can be fuzzed on its own.
*/
ParseResult parseRequest (const std::uint8_t* data, std::size_t size);

/** Describes a dropped run of bytes for people: "no frame start", "bad version", "bad checksum". */
const char* describeFault (ParseResult::Fault fault) noexcept;

} // namespace kolt::sim
