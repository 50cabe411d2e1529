// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
/*  kolt_fuzz_sim_requests: the simulated device's request parser fed arbitrary
    byte streams.

    Input: flags (u8), then the stream. Bits 1 to 7 of the flags give the size
    of the chunks in which the stream arrives (1 to 128 bytes). With
    flags::repair the stream is first cut into frames that the device accepts:
    each gets the magic and version, one of the host's command codes, the
    request's running number as its sequence, a length clamped to the bytes
    left, and its checksum; a tail shorter than a header stays as it is.

    The stream is parsed as the device's receive buffer sees it: after each
    chunk, requests and bad runs are taken off the front until the parser wants
    more bytes. Every call gets a block of exactly the buffered size, so a read
    past it is an AddressSanitizer report. A run stops when the parser
    - waits for more bytes although no request could start with those at hand,
    - drops nothing or more than it holds for a bad run,
    - reports raw bytes other than the ones it took off the buffer,
    - reports a request that does not re-encode to exactly its raw bytes,
    - misses one of the requests a repaired stream holds, or
    - finds other requests in the chunked stream than in the whole stream at once.
*/

#include "fuzz/FuzzSupport.h"
#include "link/Frame.h"
#include "sim/RequestParser.h"

#include <algorithm>
#include <array>
#include <vector>

namespace
{
using kolt::Payload;
using kolt::fuzz::require;
using kolt::sim::ParseResult;

/** Whether the buffered bytes could still grow into a request. */
bool couldBecomeRequest (const Payload& buffered)
{
    const auto size = buffered.size();

    if (buffered[0] != 0x51 || (size > 1 && buffered[1] != 0x55) || (size > 2 && buffered[2] != 0x01))
        return false;

    return size < 10 || size < buffered[8] + 256u * buffered[9] + 12;
}

/** Takes requests and bad runs off the front of the buffer until it needs more bytes. */
void drain (Payload& buffered, std::vector<Payload>& requests)
{
    while (! buffered.empty())
    {
        const auto exact = kolt::fuzz::exactCopy (buffered.data(), buffered.size());
        const auto result = kolt::sim::parseRequest (exact.data(), exact.size());

        if (result.kind == ParseResult::Kind::incomplete)
        {
            require (result.consumed == 0);
            require (couldBecomeRequest (buffered));
            return;
        }

        require (result.consumed >= 1 && result.consumed <= buffered.size());
        require (std::equal (result.request.raw.begin(), result.request.raw.end(),
                             buffered.begin(), buffered.begin() + static_cast<std::ptrdiff_t> (result.consumed)));
        require (result.request.raw.size() == result.consumed);

        if (result.kind == ParseResult::Kind::request)
        {
            const auto& request = result.request;
            require (result.fault == ParseResult::Fault::none);
            require (kolt::buildRequestFrame (request.command, request.sequence, request.payload) == request.raw);
            requests.push_back (request.raw);
        }
        else
        {
            require (result.kind == ParseResult::Kind::bad);
            require (result.fault != ParseResult::Fault::none);
        }

        buffered.erase (buffered.begin(), buffered.begin() + static_cast<std::ptrdiff_t> (result.consumed));
    }
}

std::vector<Payload> parseInChunks (const Payload& stream, std::size_t chunkSize)
{
    std::vector<Payload> requests;
    Payload buffered;

    for (std::size_t start = 0; start < stream.size(); start += chunkSize)
    {
        const auto end = std::min (stream.size(), start + chunkSize);
        buffered.insert (buffered.end(), stream.begin() + static_cast<std::ptrdiff_t> (start),
                         stream.begin() + static_cast<std::ptrdiff_t> (end));
        drain (buffered, requests);
    }

    return requests;
}

/** Rewrites the stream, front to back, as requests the device accepts (see above),
    and returns how many there are.
*/
std::size_t repairRequests (Payload& stream)
{
    constexpr std::array<std::uint8_t, 5> hostCommands { 1, 2, 3, 9, 11 };
    std::uint32_t sequence = 0;

    for (std::size_t start = 0; stream.size() - start >= kolt::frame::overhead; ++sequence)
    {
        auto* frame = stream.data() + start;
        frame[0] = kolt::frame::magic0;
        frame[1] = kolt::frame::magic1;
        frame[2] = kolt::frame::version;
        frame[3] = hostCommands[frame[3] % hostCommands.size()];

        for (std::size_t i = 0; i < 4; ++i)
            frame[4 + i] = static_cast<std::uint8_t> ((sequence >> (8 * i)) & 0xFF);

        const std::size_t declared = frame[8] | (frame[9] << 8);
        const auto length = std::min (declared, stream.size() - start - kolt::frame::overhead);
        frame[8] = static_cast<std::uint8_t> (length & 0xFF);
        frame[9] = static_cast<std::uint8_t> (length >> 8);

        const auto crc = kolt::crc16 (frame + 2, length + 8);
        frame[length + 10] = static_cast<std::uint8_t> (crc & 0xFF);
        frame[length + 11] = static_cast<std::uint8_t> (crc >> 8);

        start += length + kolt::frame::overhead;
    }

    return sequence;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    kolt::fuzz::FuzzInput input (data, size);
    const auto flags = input.takeU8();
    const std::size_t chunkSize = (flags >> 1) + 1u;

    auto stream = kolt::fuzz::exactCopy (input.rest(), input.restSize());
    const bool repair = (flags & kolt::fuzz::flags::repair) != 0;
    const auto repairedRequests = repair ? repairRequests (stream) : 0;

    const auto requests = parseInChunks (stream, chunkSize);

    if (repair)
        require (requests.size() == repairedRequests);

    // The device must not lose or invent a request because of how the bytes were split.
    if (chunkSize < stream.size())
        require (requests == parseInChunks (stream, stream.size()));

    return 0;
}
