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
/** Before the first connect, and after disconnect(). */
constexpr const char* disconnected = "Disconnected";
/** From connect() until the handshake is done or has failed. */
constexpr const char* connecting = "Connecting...";
/** After the handshake, until the first status poll answers. */
constexpr const char* handshakeDone = "Connected / Line-In 48 kHz / USB control";

/** The port could not be opened, whatever the cause: held by another program or
    another link, no such port, or access refused.
*/
constexpr const char* portBusy = "Port busy/unavailable. Disconnect web or other plugin instance.";
/** The port was not opened: the search for other programs holding it ran out of its time,
    so whether it is free is not known.
*/
constexpr const char* holderSearchUnfinished = "Port busy: the search for other programs holding it could not finish";
/** The port opened, but its line settings could not be read or set: not a serial port. */
constexpr const char* configurationFailed = "Serial configuration failed";
/** The port refused 3,000,000 baud 8N1, or kept another rate. */
constexpr const char* cannotConfigureRate = "Cannot configure 3 Mbaud";
/** A write to the port failed: the port went away. */
constexpr const char* writeFailed = "Serial write failed";
/** The port took no more bytes within the write's time: the device stopped reading. */
constexpr const char* writeTimeout = "Serial write timeout";
/** A read from the port failed: the port went away. */
constexpr const char* readFailed = "Serial read failed";

/** No whole answer to a request within its time (1000 ms). */
constexpr const char* responseTimeout = "Kolt response timeout";
/** An answer that does not start with the response header. */
constexpr const char* invalidHeader = "Invalid response header";
/** An answer whose length field is out of bounds. */
constexpr const char* invalidLength = "Invalid response length";
/** An answer with a wrong checksum, or for another request's sequence or command. */
constexpr const char* responseRejected = "Response CRC/sequence/command rejected";
/** An answer too short for what it must hold. */
constexpr const char* shortResponse = "Short response";

/** Something answered, but not with the QUORVAN identity. */
constexpr const char* notQuorvan = "Not a QUORVAN device";
/** A QUORVAN device with another firmware build or sample rate than the tested one. */
constexpr const char* wrongFirmware = "Requires tested expanded Line-In firmware (59391)";
/** A QUORVAN device whose control blocks are not the expanded layout. */
constexpr const char* notExpandedFirmware = "Requires expanded QUORVAN firmware";

/** Every failure message a worker pass can leave as the status text. */
constexpr std::array<const char*, 15> failures {
    portBusy,   holderSearchUnfinished, configurationFailed, cannotConfigureRate, writeFailed,      writeTimeout,
    readFailed, responseTimeout,        invalidHeader,       invalidLength,       responseRejected, shortResponse,
    notQuorvan, wrongFirmware,          notExpandedFirmware
};
} // namespace messages

} // namespace kolt
