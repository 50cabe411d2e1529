// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
/*  kolt_fuzz_status_record: the identify and status answers as the handshake and
    the status poll judge them.

    Input: flags (u8), sequence (u32), then the body. Without flags::repair the
    body is the answer's payload. With it the body is the status answer frame
    as the link reads it, repaired to pass the response checks; its checked
    payload is then judged.

    The payload goes to device::checkIdentity, device::checkFirmware and
    device::describeStatus. A run stops when any of them fails with another text
    than its documented ones or decides differently from the documented rules:
    the identity is exactly "QUORVAN/1"; the rate is judged (after its two length
    tests) before the 30 bytes the firmware id needs; the poll text needs 32
    bytes and reads "Connected / LINE-IN ON|STOPPED / losses L / errors E" with
    unsigned decimal numbers.
*/

#include "fuzz/FuzzSupport.h"
#include "link/DeviceCommands.h"
#include "link/Frame.h"
#include "link/Messages.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

namespace
{
using kolt::Payload;
using kolt::fuzz::require;
namespace messages = kolt::messages;

std::uint32_t littleEndian (const Payload& bytes, std::size_t offset, int width)
{
    std::uint32_t value = 0;

    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | bytes[offset + static_cast<std::size_t> (i)];

    return value;
}

void judgeIdentity (const Payload& answer)
{
    const auto identityLength = std::strlen (kolt::device::identity);
    const bool isIdentity = answer.size() == identityLength && std::equal (answer.begin(), answer.end(), kolt::device::identity);

    try
    {
        kolt::device::checkIdentity (answer);
        require (isIdentity);
    }
    catch (const std::exception& failure)
    {
        require (! isIdentity);
        kolt::fuzz::requireFailureIs (failure, { messages::notQuorvan });
    }
}

/** The handshake's verdict on a status record: nullptr when it passes. */
const char* documentedFirmwareFailure (const Payload& record)
{
    if (record.size() < 4)
        return messages::shortResponse;

    if (littleEndian (record, 0, 4) != 48000)
        return messages::wrongFirmware;

    if (record.size() < 30)
        return messages::shortResponse;

    if (littleEndian (record, 28, 2) != 59391)
        return messages::wrongFirmware;

    return nullptr;
}

void judgeFirmware (const Payload& record)
{
    const auto expectedFailure = documentedFirmwareFailure (record);

    try
    {
        kolt::device::checkFirmware (record);
        require (expectedFailure == nullptr);
    }
    catch (const std::exception& failure)
    {
        require (expectedFailure != nullptr);
        kolt::fuzz::requireFailureIs (failure, { expectedFailure });
    }
}

void judgeStatusText (const Payload& record)
{
    try
    {
        const auto text = kolt::device::describeStatus (record).toStdString();
        require (record.size() >= 32);

        const auto expected = std::string (littleEndian (record, 30, 2) != 0 ? "Connected / LINE-IN ON" : "Connected / STOPPED") + " / losses " + std::to_string (littleEndian (record, 8, 4)) + " / errors " + std::to_string (littleEndian (record, 20, 4));
        require (text.rfind ("Connected / ", 0) == 0);
        require (text == expected);
    }
    catch (const std::exception& failure)
    {
        require (record.size() < 32);
        kolt::fuzz::requireFailureIs (failure, { messages::shortResponse });
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    kolt::fuzz::FuzzInput input (data, size);
    const auto flags = input.takeU8();
    const auto sequence = input.takeU32();

    auto payload = kolt::fuzz::exactCopy (input.rest(), input.restSize());

    if ((flags & kolt::fuzz::flags::repair) != 0)
    {
        const auto answer = kolt::fuzz::repairResponseFrame (std::move (payload), kolt::device::statusCommand, sequence,
                                                             (flags & kolt::fuzz::flags::keepTrailingBytes) != 0);
        std::optional<Payload> checked;

        try
        {
            checked = kolt::checkResponse (answer, kolt::device::statusCommand, sequence);
        }
        catch (const std::exception& failure)
        {
            kolt::fuzz::requireFailureIs (failure, { messages::invalidLength, messages::responseRejected });
        }

        if (! checked)
            return 0;

        payload = kolt::fuzz::exactCopy (checked->data(), checked->size());
    }

    judgeIdentity (payload);
    judgeFirmware (payload);
    judgeStatusText (payload);
    return 0;
}
