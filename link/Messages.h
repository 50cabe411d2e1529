// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include <array>

namespace kolt
{

/** Every fixed text the link can show as its status.

    The wording is part of the interface: failures are thrown as
    std::runtime_error carrying one of these, and the worker shows what()
    unchanged. Tools and tests compare against these constants.
*/
namespace messages
{
// Shown by the link itself
constexpr const char* disconnected = "Disconnected";
constexpr const char* connecting = "Connecting...";
constexpr const char* handshakeDone = "Connected / Line-In 48 kHz / USB control";

// The port
constexpr const char* portBusy = "Port busy/unavailable. Disconnect web or other plugin instance.";
constexpr const char* holderSearchUnfinished = "Port busy: the search for other programs holding it could not finish";
constexpr const char* configurationFailed = "Serial configuration failed";
constexpr const char* cannotConfigureRate = "Cannot configure 3 Mbaud";
constexpr const char* writeFailed = "Serial write failed";
constexpr const char* writeTimeout = "Serial write timeout";
constexpr const char* readFailed = "Serial read failed";

// The frame and the transaction
constexpr const char* responseTimeout = "Kolt response timeout";
constexpr const char* invalidHeader = "Invalid response header";
constexpr const char* invalidLength = "Invalid response length";
constexpr const char* responseRejected = "Response CRC/sequence/command rejected";
constexpr const char* shortResponse = "Short response";

// The device
constexpr const char* notQuorvan = "Not a QUORVAN device";
constexpr const char* wrongFirmware = "Requires tested expanded Line-In firmware (59391)";
constexpr const char* notExpandedFirmware = "Requires expanded QUORVAN firmware";

/** Every failure message a worker pass can leave as the status text. */
constexpr std::array<const char*, 15> failures {
    portBusy,   holderSearchUnfinished, configurationFailed, cannotConfigureRate, writeFailed,      writeTimeout,
    readFailed, responseTimeout,        invalidHeader,       invalidLength,       responseRejected, shortResponse,
    notQuorvan, wrongFirmware,          notExpandedFirmware
};
} // namespace messages

} // namespace kolt
