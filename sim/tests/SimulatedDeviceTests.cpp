// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "sim/SimulatedDevice.h"

#include "HexBytes.h"
#include "HostPort.h"
#include "controls/ControlBlocks.h"
#include "controls/ControlTable.h"
#include "link/DeviceCommands.h"
#include "link/Frame.h"
#include "link/Messages.h"
#include "link/tests/PseudoTerminal.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <regex>
#include <set>
#include <sys/file.h>
#include <sys/ioctl.h>

namespace kolt::sim
{
namespace
{

using test::HostPort;
using Outcome = HostPort::Exchange::Outcome;
using test::hex;

constexpr int identify = device::identifyCommand;
constexpr int status = device::statusCommand;
constexpr int setControl = device::setControlCommand;
constexpr int readControls = controlBlocks::readControlsCommand;
constexpr int readExpanded = controlBlocks::readExpandedControlsCommand;

// How long a request may take to reach the device's records: a bound for a hang, not a measure
// of speed. Silence is decided by the host's clock, so on a busy machine the device's thread may
// not yet have taken in a request that it leaves unanswered, and new settings must wait for it.
constexpr int requestRecordedWithinMs = 10000;

Payload text (const std::string& s)
{
    return Payload (s.begin(), s.end());
}

Payload concat (std::initializer_list<Payload> parts)
{
    Payload all;

    for (auto& part : parts)
        all.insert (all.end(), part.begin(), part.end());

    return all;
}

/** A device on its own terminal and a host that has opened it. */
class DeviceTest : public ::testing::Test
{
protected:
    HostPort& host()
    {
        if (port == nullptr)
            port = std::make_unique<HostPort> (device.getPortPath());

        return *port;
    }

    void reopenHost()
    {
        port.reset();
        port = std::make_unique<HostPort> (device.getPortPath());
    }

    void writeControl (int id, int value, std::uint32_t sequence)
    {
        const auto exchange = host().transact (setControl, sequence, device::controlWritePayload (id, value));
        ASSERT_EQ (exchange.outcome, Outcome::answered) << exchange.message;
        EXPECT_TRUE (exchange.payload.empty());
    }

    Payload read (int command, std::uint32_t sequence)
    {
        const auto exchange = host().transact (command, sequence);
        EXPECT_EQ (exchange.outcome, Outcome::answered) << exchange.message;
        return exchange.payload;
    }

    SimulatedDevice device;
    std::unique_ptr<HostPort> port;
};

//==============================================================================
// The answers as bytes on the wire

TEST_F (DeviceTest, IdentifyAnswerForSequenceZeroIsPinned)
{
    // The identify request quoted in the protocol documentation.
    host().send (hex ("51 55 01 01 00 00 00 00 00 00 8C CE"));

    // Answer: command 0x81, sequence 0, length 9, "QUORVAN/1", then the checksum
    // over 01 81 00 00 00 00 09 00 "QUORVAN/1" low byte first. 0x330A was worked
    // out with a separate CRC-16/CCITT-FALSE that gives 0x29B1 for "123456789".
    const auto expected = concat ({ hex ("51 55 01 81 00 00 00 00 09 00"), text ("QUORVAN/1"), hex ("0A 33") });

    EXPECT_EQ (host().readUntilQuiet (50), expected);
}

TEST_F (DeviceTest, StatusRecordIsPinned)
{
    auto settings = device.getSettings();
    settings.losses = 0x01020304;
    settings.errors = 7;
    device.setSettings (settings);

    const auto record = read (status, 1);

    // 48000 Hz @0, losses @8, errors @20, firmware 59391 (0xE7FF) @28, line-in 1 @30.
    EXPECT_EQ (record, hex ("80 BB 00 00 00 00 00 00 04 03 02 01 00 00 00 00 "
                            "00 00 00 00 07 00 00 00 00 00 00 00 FF E7 01 00"));

    // And the host's own reading of it agrees.
    EXPECT_NO_THROW (device::checkFirmware (record));
    EXPECT_EQ (device::describeStatus (record), "Connected / LINE-IN ON / losses 16909060 / errors 7");
}

TEST (RaisedCounters, RiseByOneForEveryWholeStepAndWrapAt32Bits)
{
    struct Case
    {
        int stepMs;
        std::uint32_t losses, errors;
        double elapsedMs;
        std::uint32_t expectedLosses, expectedErrors;
    };

    for (const auto& c : { Case { 0, 5, 6, 100000.0, 5, 6 }, Case { 100, 5, 6, 99.9, 5, 6 },
                           Case { 100, 5, 6, 100.0, 6, 7 }, Case { 100, 5, 6, 1050.0, 15, 16 },
                           Case { 100, 5, 6, -300.0, 5, 6 }, Case { 1, 0xFFFFFFFFu, 0, 2.0, 1, 2 } })
    {
        DeviceSettings settings;
        settings.raiseCountersMs = c.stepMs;
        settings.losses = c.losses;
        settings.errors = c.errors;

        const auto raised = withRaisedCounters (settings, c.elapsedMs);
        EXPECT_EQ (raised.losses, c.expectedLosses) << c.stepMs << " ms steps after " << c.elapsedMs << " ms";
        EXPECT_EQ (raised.errors, c.expectedErrors) << c.stepMs << " ms steps after " << c.elapsedMs << " ms";
    }
}

TEST_F (DeviceTest, RaisedCountersRiseInTheStatusRecordOverTime)
{
    auto settings = device.getSettings();
    settings.losses = 10;
    settings.errors = 3;
    settings.raiseCountersMs = 20;
    device.setSettings (settings);

    const auto counters = [this] (std::uint32_t sequence)
    {
        const auto record = read (status, sequence);
        return std::make_pair (readU32 (record, 8), readU32 (record, 20));
    };

    const auto before = counters (1);
    juce::Thread::sleep (200);
    const auto after = counters (2);

    // At least the 200 ms slept; the upper bound only catches counters that run away.
    EXPECT_GE (after.first, before.first + 10);
    EXPECT_LE (after.first, 10 + 1000u);
    EXPECT_EQ (after.first - 10, after.second - 3);
    EXPECT_EQ (device.getSettings().losses, 10u);
}

TEST_F (DeviceTest, BothBlocksAfterWritesAreSlotExact)
{
    writeControl (3, 0x1234, 1);
    writeControl (20, 1, 2);      // goes out as wire value 0xFFFF
    writeControl (32, 0x01AB, 3); // the device keeps one byte: 0xAB
    writeControl (70, 0xBEEF, 4);

    // Every other slot holds its default, 1000 + 37 * id, or for the narrow controls 18, 19,
    // 22 and 27 a start of their own within their maximum; control 32 sits alone at byte 72.
    EXPECT_EQ (read (readControls, 5), hex ("E8 03 0D 04 32 04 34 12 7C 04 A1 04 C6 04 EB 04 "
                                            "10 05 35 05 5A 05 7F 05 A4 05 C9 05 EE 05 13 06 "
                                            "38 06 5D 06 01 00 02 00 FF FF F1 06 A5 00 3B 07 "
                                            "60 07 85 07 AA 07 03 00 F4 07 19 08 3E 08 63 08 "
                                            "00 00 00 00 00 00 00 00 AB 00 00 00 00 00 00 00 "
                                            "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                                            "00 00 00 00 00 00 00 00 00 00 00 00 00 00"));

    // Slot k is control 64 + k; control 70 is slot 6.
    EXPECT_EQ (read (readExpanded, 6), hex ("55 00 2A 00 72 0D 97 0D BC 0D E1 0D EF BE 2B 0E "
                                            "50 0E 75 0E 9A 0E BF 0E E4 0E 09 0F 2E 0F 53 0F "
                                            "78 0F 9D 0F C2 0F E7 0F 0C 10 31 10 56 10 7B 10 "
                                            "A0 10 C5 10 EA 10 0F 11 34 11 59 11 7E 11 A3 11"));

    EXPECT_EQ (device.getControl (3), 0x1234);
    EXPECT_EQ (device.getControl (20), 0xFFFF);
    EXPECT_EQ (device.getControl (32), 0xAB);
    EXPECT_EQ (device.getControl (70), 0xBEEF);
}

TEST_F (DeviceTest, ControlValuesAreWhatTheHostDecodesFromTheBlocks)
{
    device.setControl (27, 3);
    writeControl (89, 8191, 1);

    const auto decoded = decodeControlBlocks (read (readControls, 2), read (readExpanded, 3));

    EXPECT_EQ (decoded, device.getControlValues());
    EXPECT_EQ (decoded.size(), numControls);
    EXPECT_EQ (decoded.at (27), 3);
    EXPECT_EQ (decoded.at (89), 8191);
}

TEST_F (DeviceTest, DefaultsAreValidDistinctAndNonZeroButTheBypass)
{
    std::set<int> seen;

    for (auto& [id, value] : device.getControlValues())
    {
        // "Global bypass" starts off; every other control holds a value that shows a mixed-up slot.
        if (id != 20)
        {
            EXPECT_NE (value, 0) << "control " << id;
        }

        EXPECT_LE (value, findControl (id)->maximum) << "control " << id;
        EXPECT_TRUE (seen.insert (value).second) << "control " << id << " repeats " << value;
    }

    EXPECT_LT (device.getControl (32), 256);
    EXPECT_LT (device.getControl (3), 65535);
}

TEST_F (DeviceTest, UnnamedSlotsAreStoredAndOtherCommandsGetAnEmptyAnswer)
{
    writeControl (21, 0x4321, 1);  // a control-block slot the table does not name
    writeControl (100, 0x0102, 2); // beyond the 64-byte expanded block

    EXPECT_EQ (device.getControl (21), 0x4321);
    EXPECT_EQ (device.getControl (100), 0x0102);

    const auto block = read (readControls, 3);
    ASSERT_EQ (block.size(), controlBlocks::controlBlockSize);
    EXPECT_EQ (readU16 (block, 42), 0x4321);

    EXPECT_TRUE (read (0x42, 4).empty());
    EXPECT_TRUE (read (0x7F, 5).empty());
}

//==============================================================================
// The terminal

TEST_F (DeviceTest, ValuesSurviveTheHostClosingAndReopeningThePort)
{
    writeControl (3, 4242, 1);
    reopenHost();

    // The first request after an opening starts again at sequence 0.
    const auto exchange = host().transact (identify, 0);
    EXPECT_EQ (exchange.outcome, Outcome::answered) << exchange.message;

    EXPECT_EQ (readU16 (read (readControls, 1), 6), 4242);
    EXPECT_FALSE (device.isHungUp());
}

TEST_F (DeviceTest, TakesTheHostsExclusiveOpenAt3Mbaud)
{
    // What the link does on its own open: an exclusive lock, exclusive mode, 3 Mbaud raw.
    ASSERT_EQ (::flock (host().getDescriptor(), LOCK_EX | LOCK_NB), 0) << std::strerror (errno);
    ASSERT_EQ (::ioctl (host().getDescriptor(), TIOCEXCL), 0);

    termios settings {};
    ASSERT_EQ (::tcgetattr (host().getDescriptor(), &settings), 0);
    ::cfmakeraw (&settings);
    ASSERT_EQ (::cfsetispeed (&settings, B3000000), 0);
    ASSERT_EQ (::cfsetospeed (&settings, B3000000), 0);
    ASSERT_EQ (::tcsetattr (host().getDescriptor(), TCSANOW, &settings), 0) << std::strerror (errno);

    EXPECT_EQ (host().transact (identify, 0).outcome, Outcome::answered);
}

TEST_F (DeviceTest, HangUpMakesTheHostsReadsFailAndReappearBringsANewPortWithTheSameState)
{
    writeControl (3, 777, 1);
    const auto oldPath = device.getPortPath();

    const auto before = HostPort::now();
    device.hangUp();
    EXPECT_TRUE (device.isHungUp());
    EXPECT_TRUE (host().waitForHangUp (2000));
    EXPECT_LT (HostPort::now() - before, 2000.0);

    device.reappear();
    EXPECT_FALSE (device.isHungUp());
    EXPECT_NE (device.getPortPath(), oldPath);

    reopenHost();
    EXPECT_EQ (readU16 (read (readControls, 0), 6), 777);
}

TEST_F (DeviceTest, DestructionIsPromptWhileAnAnswerIsDelayed)
{
    auto settings = device.getSettings();
    settings.delayMs = 10000;

    auto delayed = std::make_unique<SimulatedDevice> (settings);
    HostPort delayedHost (delayed->getPortPath());
    delayedHost.send (buildRequestFrame (identify, 0, {}));
    ASSERT_TRUE (delayed->waitForRequests (1, 2000));

    const auto before = HostPort::now();
    delayed.reset();
    EXPECT_LT (HostPort::now() - before, 1000.0);
}

//==============================================================================
// What the device received

TEST_F (DeviceTest, RecordsEveryRequestWithItsBytesAndTime)
{
    const auto writePayload = device::controlWritePayload (3, 0x1234);
    const auto before = HostPort::now();
    writeControl (3, 0x1234, 7);
    host().transact (identify, 8);
    const auto after = HostPort::now();

    const auto requests = device.getRequests();
    ASSERT_EQ (requests.size(), 2u);

    EXPECT_EQ (requests[0].command, setControl);
    EXPECT_EQ (requests[0].sequence, 7u);
    EXPECT_EQ (requests[0].payload, writePayload);
    EXPECT_EQ (requests[0].raw, buildRequestFrame (setControl, 7, writePayload));
    EXPECT_TRUE (requests[0].valid);

    EXPECT_EQ (requests[1].command, identify);
    EXPECT_EQ (requests[1].sequence, 8u);
    EXPECT_TRUE (requests[1].payload.empty());

    EXPECT_GE (requests[0].timeMs, before);
    EXPECT_LE (requests[0].timeMs, requests[1].timeMs);
    EXPECT_LE (requests[1].timeMs, after);

    device.clearRequests();
    EXPECT_TRUE (device.getRequests().empty());
}

TEST_F (DeviceTest, WaitForRequestsIsBounded)
{
    const auto before = HostPort::now();
    EXPECT_FALSE (device.waitForRequests (1, 50));
    EXPECT_GE (HostPort::now() - before, 40.0);

    host().send (buildRequestFrame (identify, 0, {}));
    EXPECT_TRUE (device.waitForRequests (1, 2000));
}

TEST_F (DeviceTest, BadRequestsAreRecordedAndDroppedWithoutAnAnswer)
{
    auto badChecksum = buildRequestFrame (identify, 1, {});
    badChecksum.back() ^= 0xFF;
    const auto junk = hex ("00 13 37");

    host().send (concat ({ badChecksum, junk }));
    const auto exchange = host().transact (status, 2);

    // Only the good request is answered, and its answer is the first thing back.
    EXPECT_EQ (exchange.outcome, Outcome::answered) << exchange.message;

    const auto requests = device.getRequests();
    ASSERT_EQ (requests.size(), 3u);

    EXPECT_FALSE (requests[0].valid);
    EXPECT_EQ (requests[0].raw, badChecksum);
    EXPECT_EQ (requests[0].command, identify);
    EXPECT_EQ (requests[0].sequence, 1u);

    EXPECT_FALSE (requests[1].valid);
    EXPECT_EQ (requests[1].raw, junk);

    EXPECT_TRUE (requests[2].valid);
    EXPECT_EQ (requests[2].command, status);
}

TEST_F (DeviceTest, WaitsForTheWholeRequestBeforeAnswering)
{
    const auto frame = buildRequestFrame (setControl, 3, device::controlWritePayload (3, 99));

    host().send (Payload (frame.begin(), frame.begin() + 11));
    EXPECT_TRUE (host().readUntilQuiet (60).empty());
    EXPECT_TRUE (device.getRequests().empty());
    EXPECT_EQ (device.getControl (3), DeviceModel::defaultValue (3));

    const auto start = HostPort::now();
    host().send (Payload (frame.begin() + 11, frame.end()));
    const auto exchange = host().awaitAnswer (setControl, 3, start);

    EXPECT_EQ (exchange.outcome, Outcome::answered) << exchange.message;
    EXPECT_EQ (device.getControl (3), 99);
}

TEST_F (DeviceTest, TracesRequestsAndAnswersOneLineEach)
{
    std::mutex linesLock;
    std::condition_variable linesChanged;
    std::vector<std::string> lines;

    device.setTraceSink (
        [&] (const juce::String& line)
        {
            const std::lock_guard<std::mutex> hold (linesLock);
            lines.push_back (line.toStdString());
            linesChanged.notify_all();
        });

    host().transact (identify, 0);

    // The answer's line is written once the answer has left, which may be after the host read it.
    {
        std::unique_lock<std::mutex> hold (linesLock);
        linesChanged.wait_for (hold, std::chrono::milliseconds (HostPort::answerWaitMs),
                               [&] { return lines.size() >= 2; });
    }

    device.setTraceSink ({});

    const std::lock_guard<std::mutex> hold (linesLock);
    ASSERT_EQ (lines.size(), 2u);
    EXPECT_TRUE (std::regex_match (
        lines[0],
        std::regex (
            R"(\d\d:\d\d:\d\d\.\d{6} host->dev identify\(1\) seq 0 len 0 \| 51 55 01 01 00 00 00 00 00 00 8C CE)")))
        << lines[0];
    EXPECT_TRUE (std::regex_match (
        lines[1],
        std::regex (
            R"(\d\d:\d\d:\d\d\.\d{6} dev->host identify\(129\) seq 0 len 9 \| 51 55 01 81 00 00 00 00 09 00 51 55 4F 52 56 41 4E 2F 31 0A 33)")))
        << lines[1];
}

//==============================================================================
// Faults, as the host's checks see them

struct FaultCase
{
    const char* name;
    std::function<void (DeviceSettings&)> inject;
    int command;
    Outcome outcome;
    const char* message = ""; // the host's message: a failed response check, or the host's judgement of the payload
    std::function<void (const Payload&)> hostJudgement = nullptr;
};

void PrintTo (const FaultCase& c, std::ostream* out)
{
    *out << c.name;
}

class DeviceFaults : public ::testing::TestWithParam<FaultCase>
{
};

TEST_P (DeviceFaults, HostSeesTheFault)
{
    const auto& fault = GetParam();

    DeviceSettings settings;
    fault.inject (settings);
    SimulatedDevice device (settings);
    HostPort host (device.getPortPath());

    // Silence can only be seen by waiting; anything else is waited for generously.
    const auto exchange =
        host.transact (fault.command, 5, {}, fault.outcome == Outcome::noAnswer ? 300 : HostPort::answerWaitMs);

    ASSERT_EQ (exchange.outcome, fault.outcome) << exchange.message;
    EXPECT_EQ (exchange.message, fault.outcome == Outcome::rejected ? fault.message : "");

    if (fault.hostJudgement != nullptr)
    {
        try
        {
            fault.hostJudgement (exchange.payload);
            ADD_FAILURE() << "the host accepted the answer";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ (e.what(), fault.message);
        }
    }

    // Every request is recorded, answered or not.
    EXPECT_TRUE (device.waitForRequests (1, requestRecordedWithinMs));
    EXPECT_EQ (device.getRequests().size(), 1u);
}

void judgeBlock (const Payload& block)
{
    decodeControlBlocks (block, Payload (controlBlocks::minExpandedBlockSize, 0));
}

void judgeExpandedBlock (const Payload& block)
{
    decodeControlBlocks (Payload (controlBlocks::controlBlockSize, 0), block);
}

INSTANTIATE_TEST_SUITE_P (
    EachFault, DeviceFaults,
    ::testing::Values (
        FaultCase { "healthy", [] (DeviceSettings&) {}, identify, Outcome::answered },
        FaultCase { "wrongIdentity", [] (DeviceSettings& s) { s.identity = "QUORVAN/2"; }, identify, Outcome::answered,
                    messages::notQuorvan, device::checkIdentity },
        FaultCase { "wrongSampleRate", [] (DeviceSettings& s) { s.sampleRate = 44100; }, status, Outcome::answered,
                    messages::wrongFirmware, device::checkFirmware },
        FaultCase { "wrongFirmware", [] (DeviceSettings& s) { s.firmwareId = 59390; }, status, Outcome::answered,
                    messages::wrongFirmware, device::checkFirmware },
        FaultCase { "shortStatusRecord", [] (DeviceSettings& s) { s.statusLength = 31; }, status, Outcome::answered,
                    messages::shortResponse, [] (const Payload& p) { device::describeStatus (p); } },
        FaultCase { "longControlBlock", [] (DeviceSettings& s) { s.controlBlockLength = 111; }, readControls,
                    Outcome::answered, messages::notExpandedFirmware, judgeBlock },
        FaultCase { "shortExpandedBlock", [] (DeviceSettings& s) { s.expandedBlockLength = 63; }, readExpanded,
                    Outcome::answered, messages::notExpandedFirmware, judgeExpandedBlock },
        FaultCase { "silent", [] (DeviceSettings& s) { s.silent = true; }, identify, Outcome::noAnswer },
        FaultCase { "answerLimitZero", [] (DeviceSettings& s) { s.answerLimit = 0; }, identify, Outcome::noAnswer },
        FaultCase { "corruptChecksum", [] (DeviceSettings& s) { s.corruptChecksum = true; }, identify,
                    Outcome::rejected, messages::responseRejected },
        FaultCase { "corruptSequence", [] (DeviceSettings& s) { s.corruptSequence = true; }, status, Outcome::rejected,
                    messages::responseRejected },
        FaultCase { "corruptCommand", [] (DeviceSettings& s) { s.corruptCommand = true; }, readControls,
                    Outcome::rejected, messages::responseRejected },
        FaultCase { "corruptHeader", [] (DeviceSettings& s) { s.corruptHeader = true; }, identify, Outcome::rejected,
                    messages::invalidHeader },
        FaultCase { "oversizeLength", [] (DeviceSettings& s) { s.oversizeLength = true; }, readExpanded,
                    Outcome::rejected, messages::invalidLength },
        FaultCase { "corruptionForThisCommand",
                    [] (DeviceSettings& s)
                    {
                        s.faultCommand = status;
                        s.corruptChecksum = true;
                    },
                    status, Outcome::rejected, messages::responseRejected },
        FaultCase { "corruptionForAnotherCommand",
                    [] (DeviceSettings& s)
                    {
                        s.faultCommand = status;
                        s.corruptChecksum = true;
                    },
                    identify, Outcome::answered },
        FaultCase { "strayByteOnThisCommand", [] (DeviceSettings& s) { s.strayByteCommand = identify; }, identify,
                    Outcome::rejected, messages::responseRejected },
        FaultCase { "strayByteOnAnotherCommand", [] (DeviceSettings& s) { s.strayByteCommand = status; }, identify,
                    Outcome::answered },
        FaultCase { "hangUpAtFirstRequest", [] (DeviceSettings& s) { s.hangUpAfter = 0; }, identify, Outcome::hungUp }),
    [] (const auto& caseInfo) { return std::string (caseInfo.param.name); });

//==============================================================================
// Faults that play out over several requests or over time

TEST_F (DeviceTest, AnswerLimitAnswersThatManyThenFallsSilent)
{
    auto settings = device.getSettings();
    settings.answerLimit = 2;
    device.setSettings (settings);

    EXPECT_EQ (host().transact (identify, 0).outcome, Outcome::answered);
    EXPECT_EQ (host().transact (setControl, 1, device::controlWritePayload (3, 5)).outcome, Outcome::answered);
    EXPECT_EQ (host().transact (setControl, 2, device::controlWritePayload (3, 6), 200).outcome, Outcome::noAnswer);
    ASSERT_TRUE (device.waitForRequests (3, requestRecordedWithinMs));

    // An unanswered request has no effect.
    EXPECT_EQ (device.getControl (3), 5);

    // New settings count afresh.
    device.setSettings (settings);
    EXPECT_EQ (host().transact (identify, 3).outcome, Outcome::answered);
}

TEST_F (DeviceTest, HangUpAfterAnswersThatManyThenThePortVanishes)
{
    auto settings = device.getSettings();
    settings.hangUpAfter = 1;
    device.setSettings (settings);

    EXPECT_EQ (host().transact (identify, 0).outcome, Outcome::answered);
    EXPECT_EQ (host().transact (status, 1).outcome, Outcome::hungUp);
    EXPECT_TRUE (device.isHungUp());
    EXPECT_EQ (device.getRequests().size(), 2u);

    // A reappeared port counts afresh.
    device.reappear();
    reopenHost();
    EXPECT_EQ (host().transact (identify, 0).outcome, Outcome::answered);
}

TEST_F (DeviceTest, IgnoredWritesAreAnsweredButNotApplied)
{
    auto settings = device.getSettings();
    settings.ignoreWrites = true;
    device.setSettings (settings);

    writeControl (3, 0x1234, 0);
    EXPECT_EQ (device.getControl (3), DeviceModel::defaultValue (3));

    settings.ignoreWrites = false;
    device.setSettings (settings);
    writeControl (3, 0x1234, 1);
    EXPECT_EQ (device.getControl (3), 0x1234);
}

TEST_F (DeviceTest, DelayedAnswerWaitsTheDelay)
{
    auto settings = device.getSettings();
    settings.delayMs = 120;
    device.setSettings (settings);

    const auto exchange = host().transact (identify, 0);

    EXPECT_EQ (exchange.outcome, Outcome::answered);
    EXPECT_GE (exchange.elapsedMs, 115.0);
}

TEST_F (DeviceTest, AnswerInPiecesArrivesWithGapsAndWhole)
{
    auto settings = device.getSettings();
    settings.pieces = 3;
    settings.pieceGapMs = 150;
    device.setSettings (settings);

    const auto start = HostPort::now();
    host().send (buildRequestFrame (identify, 0, {}));

    const auto answerSize = frame::overhead + 9;
    const auto arrivals = host().readArrivals (answerSize);
    ASSERT_FALSE (arrivals.empty());

    Payload received;

    for (auto& arrival : arrivals)
        received.insert (received.end(), arrival.bytes.begin(), arrival.bytes.end());

    // Three pieces of 7 bytes, the first on its own, the last two gaps later.
    EXPECT_EQ (checkResponse (received, identify, 0), text ("QUORVAN/1"));
    EXPECT_LE (arrivals.front().bytes.size(), 7u);
    EXPECT_GE (arrivals.back().timeMs - start, 295.0);
}

TEST_F (DeviceTest, WireRateAnswersNoFasterThan3Mbaud)
{
    auto settings = device.getSettings();
    settings.wireRate = true;
    settings.controlBlockLength = frame::maxResponsePayload;
    device.setSettings (settings);

    const auto exchange = host().transact (readControls, 0);

    // 1036 bytes of 10 bits at 3,000,000 baud take 3.45 ms.
    ASSERT_EQ (exchange.outcome, Outcome::answered);
    EXPECT_EQ (exchange.payload.size(), frame::maxResponsePayload);
    EXPECT_GE (exchange.elapsedMs, 3.45);
}

TEST_F (DeviceTest, SettingsChangeWhileRunning)
{
    auto settings = device.getSettings();
    settings.silent = true;
    device.setSettings (settings);
    EXPECT_EQ (host().transact (identify, 0, {}, 150).outcome, Outcome::noAnswer);
    ASSERT_TRUE (device.waitForRequests (1, requestRecordedWithinMs));

    settings.silent = false;
    settings.identity = "OTHER";
    device.setSettings (settings);
    const auto exchange = host().transact (identify, 1);
    EXPECT_EQ (exchange.payload, text ("OTHER"));
}

//==============================================================================
// An existing terminal device served instead of a pseudo-terminal of the device's
// own: a pseudo-terminal's far side stands in for a USB gadget's port, and the
// test plays the host on its other end.

std::optional<Payload> identifyOver (kolt::PseudoTerminal& line, std::uint32_t sequence)
{
    constexpr std::size_t identifyAnswerBytes = 21;

    if (! line.send (buildRequestFrame (identify, sequence, {})))
        return std::nullopt;

    return checkResponse (line.receive (identifyAnswerBytes), identify, sequence);
}

TEST (ExistingTerminal, IsServedUnderItsOwnPathAndServedAgainAfterReappear)
{
    kolt::PseudoTerminal line;
    SimulatedDevice served ({}, line.getPortPath());

    EXPECT_EQ (served.getPortPath(), line.getPortPath());
    EXPECT_EQ (identifyOver (line, 0), text (device::identity));

    served.hangUp();
    EXPECT_TRUE (served.isHungUp());
    served.reappear();
    EXPECT_FALSE (served.isHungUp());
    EXPECT_EQ (served.getPortPath(), line.getPortPath());
    EXPECT_EQ (identifyOver (line, 1), text (device::identity));
}

TEST (ExistingTerminal, ThatGoesAwayLeavesTheDeviceHungUp)
{
    kolt::PseudoTerminal line;
    SimulatedDevice served ({}, line.getPortPath());
    ASSERT_EQ (identifyOver (line, 0), text (device::identity));

    line.closeDeviceEnd();
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + 5000;

    while (! served.isHungUp() && juce::Time::getMillisecondCounterHiRes() < deadline)
        juce::Thread::sleep (5);

    EXPECT_TRUE (served.isHungUp());
}

TEST (ExistingTerminal, ThatCannotBeOpenedThrows)
{
    EXPECT_THROW (SimulatedDevice ({}, "/dev/kolt-no-such-terminal"), std::runtime_error);

    juce::TemporaryFile notATerminal;
    ASSERT_TRUE (notATerminal.getFile().create());
    EXPECT_THROW (SimulatedDevice ({}, notATerminal.getFile().getFullPathName()), std::runtime_error);
}

} // namespace
} // namespace kolt::sim
