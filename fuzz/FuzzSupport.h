// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include "link/Frame.h"
#include "link/KoltTypes.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <typeinfo>

namespace kolt::fuzz
{

/** Stops the run with a crash that libFuzzer records, when an invariant is broken.

    A trap rather than an assert: it also fires in release builds and leaves
    nothing to unwind through the code under test.
*/
inline void require (bool invariantHolds)
{
    if (! invariantHolds)
        __builtin_trap();
}

/** Requires that a failure is a plain std::runtime_error carrying one of the given texts. */
inline void requireFailureIs (const std::exception& failure, std::initializer_list<const char*> allowedMessages)
{
    require (typeid (failure) == typeid (std::runtime_error));
    require (std::any_of (allowedMessages.begin(), allowedMessages.end(), [&failure] (const char* message)
                          { return std::strcmp (failure.what(), message) == 0; }));
}

/** A copy of bytes in a block of exactly their size, so that AddressSanitizer
    reports a read even one byte past the end.
*/
inline Payload exactCopy (const std::uint8_t* data, std::size_t size)
{
    return Payload (data, data + size);
}

/** Takes fixed-size fields off the front of a fuzz input; the rest is the body.

    Every target starts its input with a flags byte and a few numbers, so that
    one file holds the whole case. A field that runs past the end of the input
    reads as zero, which keeps even the shortest inputs meaningful.
*/
class FuzzInput
{
public:
    FuzzInput (const std::uint8_t* data, std::size_t size) noexcept
        : begin (data)
        , end (data + size)
    {
    }

    std::uint8_t takeU8() noexcept { return static_cast<std::uint8_t> (take (1)); }
    std::uint16_t takeU16() noexcept { return static_cast<std::uint16_t> (take (2)); }
    std::uint32_t takeU32() noexcept { return static_cast<std::uint32_t> (take (4)); }

    /** What is left after the fields taken so far. */
    const std::uint8_t* rest() const noexcept { return begin; }
    std::size_t restSize() const noexcept { return static_cast<std::size_t> (end - begin); }

private:
    std::uint32_t take (int bytes) noexcept
    {
        std::uint32_t value = 0;

        for (int i = 0; i < bytes && begin != end; ++i)
            value |= static_cast<std::uint32_t> (*begin++) << (8 * i);

        return value;
    }

    const std::uint8_t* begin;
    const std::uint8_t* end;
};

/** Bits of every target's flags byte. */
namespace flags
{
/** Repair the input's frames so that they pass the response checks. */
constexpr std::uint8_t repair = 0x01;

/** With repair: keep the bytes behind the repaired frame instead of cutting them off. */
constexpr std::uint8_t keepTrailingBytes = 0x02;
} // namespace flags

/** Turns arbitrary bytes into the answer to (command, sequence) that the response
    checks accept, so that a fuzzer gets past the header, checksum, sequence and
    command tests and reaches what reads the payload.

    The bytes are padded to a whole header, the magic and version are set, the
    length field is clamped to the bytes at hand (a length above 1024 that fits
    is kept, so the length test is still reached), the command byte becomes
    command | 0x80, the sequence is written in, and the checksum is recomputed
    in place. Bytes behind the frame are dropped unless keepTrailingBytes is set.
*/
inline Payload repairResponseFrame (Payload bytes, int command, std::uint32_t sequence, bool keepTrailingBytes)
{
    if (bytes.size() < frame::overhead)
        bytes.resize (frame::overhead, 0);

    bytes[0] = frame::magic0;
    bytes[1] = frame::magic1;
    bytes[2] = frame::version;
    bytes[frame::commandOffset] = static_cast<std::uint8_t> ((command | frame::responseBit) & 0xFF);

    for (std::size_t i = 0; i < 4; ++i)
        bytes[frame::sequenceOffset + i] = static_cast<std::uint8_t> ((sequence >> (8 * i)) & 0xFF);

    const std::size_t declared = bytes[frame::lengthOffset] | (bytes[frame::lengthOffset + 1] << 8);
    const auto length = std::min (declared, bytes.size() - frame::overhead);
    bytes[frame::lengthOffset] = static_cast<std::uint8_t> (length & 0xFF);
    bytes[frame::lengthOffset + 1] = static_cast<std::uint8_t> (length >> 8);

    if (! keepTrailingBytes)
        bytes.resize (length + frame::overhead);

    const auto crcOffset = frame::headerSize + length;
    const auto crc = crc16 (bytes.data() + 2, crcOffset - 2);
    bytes[crcOffset] = static_cast<std::uint8_t> (crc & 0xFF);
    bytes[crcOffset + 1] = static_cast<std::uint8_t> (crc >> 8);

    // A block of exactly the frame's size, as the link's read buffer would hold it.
    return Payload (bytes.begin(), bytes.end());
}

} // namespace kolt::fuzz
