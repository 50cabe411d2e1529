// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kolt::sim
{

/** Everything about how the simulated device answers, changeable while it runs.

    The defaults describe a healthy device running the one tested firmware.
    Every other value is a fault to inject. The corruptions, the stray byte,
    the pieces and the pacing are applied in that order to an answer that has
    already been built, so that each fault stays a small step of its own.

    Request counts (answerLimit, hangUpAfter) count the well-formed requests
    served since these settings were last set, or since the terminal last
    reappeared.
*/
struct DeviceSettings
{
    std::string identity = "QUORVAN/1";
    std::uint32_t sampleRate = 48000;
    std::uint16_t firmwareId = 59391;
    std::uint16_t lineIn = 1;
    std::uint32_t losses = 0, errors = 0;

    /** Each counter rises by one every this many milliseconds since the settings
        were set, as on a device that keeps losing blocks (0: the counters stay).
    */
    int raiseCountersMs = 0;

    /** Answer lengths: the payloads are zero-padded or truncated to these. */
    std::size_t statusLength = 32, controlBlockLength = 110, expandedBlockLength = 64;

    bool wireRate = false; // pace answers at 3,000,000 baud 8N1 (10 bits a byte)
    bool silent = false;   // never answer
    int answerLimit = -1;  // answer this many requests, then stay silent (-1: no limit)
    int delayMs = 0;       // answer this long after the request's last byte
    int faultCommand = 0;  // the corruptions below apply to answers of this command only; 0 = every command
    bool corruptChecksum = false, corruptSequence = false, corruptCommand = false, corruptHeader = false;
    bool oversizeLength = false; // declare a length above 1024
    int strayByteCommand = 0;    // append one stray byte to answers of this command (0: none)
    int pieces = 1;              // deliver each answer in this many pieces ...
    int pieceGapMs = 0;          // ... with this gap between them
    bool ignoreWrites = false;   // accept setControl (answer it) without applying it
    int hangUpAfter = -1;        // answer this many requests; the next one makes the port vanish (-1: never)
};

/** The settings as the status record reports them a while after they were set:
    losses and errors raised by one for every whole raiseCountersMs of elapsedMs,
    wrapping at 32 bits as the device's counters do.
*/
inline DeviceSettings withRaisedCounters (DeviceSettings settings, double elapsedMs) noexcept
{
    if (settings.raiseCountersMs > 0 && elapsedMs > 0)
    {
        const auto steps =
            static_cast<std::uint32_t> (static_cast<std::uint64_t> (elapsedMs / settings.raiseCountersMs));
        settings.losses += steps;
        settings.errors += steps;
    }

    return settings;
}

} // namespace kolt::sim
