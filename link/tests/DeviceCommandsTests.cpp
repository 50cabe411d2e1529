// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "link/DeviceCommands.h"
#include "link/Messages.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace kolt
{
namespace
{

// Checks how identity, firmware and status answers are judged and how control writes are encoded,
// by passing hand-built payloads to the device functions. statusRecord() lays out a little-endian
// record through putU16() and putU32() and can cut it short, so length limits are tested with the
// same field values as the whole record. messageOf() turns a thrown runtime_error into its text
// for comparison with the message constants. The firmware judgement is table-driven: a
// FirmwareCase goes through FirmwareChecks, with a null expectation standing for acceptance.
Payload text (const std::string& s)
{
    return Payload (s.begin(), s.end());
}

void putU16 (Payload& p, std::size_t offset, std::uint32_t value)
{
    p[offset] = static_cast<std::uint8_t> (value & 0xFF);
    p[offset + 1] = static_cast<std::uint8_t> ((value >> 8) & 0xFF);
}

void putU32 (Payload& p, std::size_t offset, std::uint32_t value)
{
    // The low half goes first: 48000 is 0x0000BB80 and is stored as 80 BB 00 00.
    putU16 (p, offset, value & 0xFFFF);
    putU16 (p, offset + 2, value >> 16);
}

// The record is filled in at its full 32 bytes and cut to size only at the end, so the field
// writes stay in range however short a record is asked for.
Payload statusRecord (std::uint32_t rate, std::uint16_t firmware, std::uint32_t losses, std::uint32_t errors,
                      std::uint16_t lineIn, std::size_t size = 32)
{
    Payload p (32, 0xAA); // bytes the host does not interpret
    putU32 (p, 0, rate);
    putU32 (p, 8, losses);
    putU32 (p, 20, errors);
    putU16 (p, 28, firmware);
    putU16 (p, 30, lineIn);
    p.resize (size);
    return p;
}

// Only runtime_error is turned into text; another exception type escapes and fails the test. A
// call that returns normally yields "no failure", so a missing exception shows up as a mismatch.
template<typename Fn>
std::string messageOf (Fn&& fn)
{
    try
    {
        fn();
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
    return "no failure";
}

//==============================================================================
TEST (Identity, AcceptsOnlyTheExactNineBytes)
{
    EXPECT_NO_THROW (device::checkIdentity (text ("QUORVAN/1")));

    for (auto* wrong : { "QUORVAN/2", "quorvan/1", "QUORVAN/", "QUORVAN/1 ", "" })
        EXPECT_EQ (messageOf ([&] { device::checkIdentity (text (wrong)); }), messages::notQuorvan) << wrong;

    // text() copies only the string's characters, so the terminating zero is added by hand. Ten
    // bytes must be refused although the first nine match.
    auto withTerminator = text ("QUORVAN/1");
    withTerminator.push_back (0);
    EXPECT_EQ (messageOf ([&] { device::checkIdentity (withTerminator); }), messages::notQuorvan);
}

//==============================================================================
struct FirmwareCase
{
    const char* what;
    Payload record;
    const char* expected; // nullptr: accepted
};

void PrintTo (const FirmwareCase& c, std::ostream* os)
{
    *os << c.what;
}

class FirmwareChecks : public ::testing::TestWithParam<FirmwareCase>
{
};

TEST_P (FirmwareChecks, JudgeRateBeforeFirmwareAndLength)
{
    const auto& c = GetParam();

    if (c.expected == nullptr)
        EXPECT_NO_THROW (device::checkFirmware (c.record)) << c.what;
    else
        EXPECT_EQ (messageOf ([&] { device::checkFirmware (c.record); }), c.expected) << c.what;
}

// The rate is decided first: 29 bytes with 96000 give wrongFirmware, while 29 bytes with 48000
// pass the rate and give shortResponse. Thirty bytes suffice because the firmware number occupies
// bytes 28 and 29; lineIn behind it is not needed.
INSTANTIATE_TEST_SUITE_P (
    StatusRecords, FirmwareChecks,
    ::testing::Values (
        FirmwareCase { "the tested firmware", statusRecord (48000, 59391, 0, 0, 1), nullptr },
        FirmwareCase { "30 bytes are enough for the handshake", statusRecord (48000, 59391, 0, 0, 1, 30), nullptr },
        FirmwareCase { "44.1 kHz", statusRecord (44100, 59391, 0, 0, 1), messages::wrongFirmware },
        FirmwareCase { "another build", statusRecord (48000, 59390, 0, 0, 1), messages::wrongFirmware },
        FirmwareCase { "3 bytes", statusRecord (48000, 59391, 0, 0, 1, 3), messages::shortResponse },
        FirmwareCase { "29 bytes, right rate", statusRecord (48000, 59391, 0, 0, 1, 29), messages::shortResponse },
        FirmwareCase { "29 bytes, wrong rate", statusRecord (96000, 59391, 0, 0, 1, 29), messages::wrongFirmware },
        FirmwareCase { "empty", Payload {}, messages::shortResponse }));

TEST (FirmwareBuild, IsWhatTheRecordSaysAcceptedOrNot)
{
    EXPECT_EQ (device::firmwareBuildOf (statusRecord (48000, 59391, 0, 0, 1)), 59391);
    EXPECT_EQ (device::firmwareBuildOf (statusRecord (44100, 59390, 0, 0, 1)), 59390);
    // 0xFFFF must stay distinct from -1, the answer for a record too short to hold the number.
    EXPECT_EQ (device::firmwareBuildOf (statusRecord (48000, 0xFFFF, 0, 0, 1, 30)), 0xFFFF);
    EXPECT_EQ (device::firmwareBuildOf (statusRecord (48000, 0, 0, 0, 1)), 0);
    EXPECT_EQ (device::firmwareBuildOf (statusRecord (48000, 59391, 0, 0, 1, 29)), -1);
    EXPECT_EQ (device::firmwareBuildOf (Payload {}), -1);
}

//==============================================================================
TEST (StatusText, MatchesTheDocumentedExample)
{
    EXPECT_EQ (device::describeStatus (statusRecord (48000, 59391, 0, 7, 1)),
               juce::String ("Connected / LINE-IN ON / losses 0 / errors 7"));
}

TEST (StatusText, ShowsStoppedAndFullUnsignedRange)
{
    // Both counters exceed the signed 32-bit range: read as signed, 0xFFFFFFFF would show as -1.
    EXPECT_EQ (device::describeStatus (statusRecord (0, 0, 0xFFFFFFFF, 4000000000u, 0)),
               juce::String ("Connected / STOPPED / losses 4294967295 / errors 4000000000"));

    // Any non-zero lineIn counts, the high byte alone too.
    EXPECT_EQ (device::describeStatus (statusRecord (0, 0, 12, 0, 0x0100)),
               juce::String ("Connected / LINE-IN ON / losses 12 / errors 0"));
}

TEST (StatusText, NeedsTheWhole32ByteRecord)
{
    // 22 ends in the middle of errors (bytes 20 to 23), 24 just after it, 30 just before lineIn
    // and 31 halfway through it.
    for (std::size_t size : { 0, 3, 22, 24, 30, 31 })
        EXPECT_EQ (messageOf ([&] { device::describeStatus (statusRecord (48000, 59391, 0, 0, 1, size)); }),
                   messages::shortResponse)
            << size << " bytes";

    // Bytes past the record are not read.
    EXPECT_NO_THROW (device::describeStatus (statusRecord (48000, 59391, 0, 0, 1, 32)));
}

//==============================================================================
TEST (ControlWritePayload, MatchesTheDocumentedBytes)
{
    EXPECT_EQ (device::controlWritePayload (3, 0x1234), (Payload { 0x03, 0x00, 0x34, 0x12 }));
    EXPECT_EQ (device::controlWritePayload (20, 1), (Payload { 0x14, 0x00, 0xFF, 0xFF }));
    EXPECT_EQ (device::controlWritePayload (20, 0), (Payload { 0x14, 0x00, 0x00, 0x00 }));
}

TEST (ControlWritePayload, GlobalBypassIsAllOrNothingAndOthersKeepTheirLow16Bits)
{
    // Control 20 is compared with zero over the whole value: 0x10000 has zero low 16 bits yet
    // gives FF FF. Other controls are cut instead, so 0x12345 is sent as 45 23, and the id 0x10103
    // as 03 01.
    EXPECT_EQ (device::controlWritePayload (20, 0x10000), (Payload { 0x14, 0x00, 0xFF, 0xFF }));
    EXPECT_EQ (device::controlWritePayload (20, -1), (Payload { 0x14, 0x00, 0xFF, 0xFF }));
    EXPECT_EQ (device::controlWritePayload (89, 0x12345), (Payload { 89, 0x00, 0x45, 0x23 }));
    EXPECT_EQ (device::controlWritePayload (32, 255), (Payload { 32, 0x00, 0xFF, 0x00 }));
    EXPECT_EQ (device::controlWritePayload (0x10103, 0), (Payload { 0x03, 0x01, 0x00, 0x00 }));
}

} // namespace
} // namespace kolt
