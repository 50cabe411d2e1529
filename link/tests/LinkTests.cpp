// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "link/Link.h"

#include "controls/ControlTable.h"
#include "link/DeviceCommands.h"
#include "link/Frame.h"
#include "link/Messages.h"
#include "sim/SimulatedDevice.h"
#include "tests/support/Waiting.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

namespace kolt
{
namespace
{

using sim::DeviceSettings;
using sim::ReceivedRequest;
using sim::SimulatedDevice;

using test::eventually;
using test::now;

/** Process CPU time (user + system) in milliseconds. */
double processCpuMs()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0
           + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

/** True when nobody holds the port: a fresh holder can open it exclusively. */
bool portIsFree (const juce::String& path)
{
    SerialPort probe;

    try
    {
        probe.openPort (path);
        return true;
    }
    catch (const std::runtime_error&)
    {
        return false;
    }
}

std::vector<ReceivedRequest> requestsWithCommand (const std::vector<ReceivedRequest>& all, int command)
{
    std::vector<ReceivedRequest> result;

    for (auto& r : all)
        if (r.valid && r.command == command)
            result.push_back (r);

    return result;
}

//==============================================================================
/** A simulated device on a pseudo-terminal and helpers to drive a link against it. */
class LinkTest : public ::testing::Test
{
public:
    std::unique_ptr<SimulatedDevice> device = std::make_unique<SimulatedDevice>();

    juce::String port() const { return device->getPortPath(); }

    void changeDevice (const std::function<void (DeviceSettings&)>& change)
    {
        auto settings = device->getSettings();
        change (settings);
        device->setSettings (settings);
    }

    /** Connects and takes the handshake's snapshot; fails the test if it does not come. */
    ControlMap connectAndTakeSnapshot (Link& link)
    {
        link.connect (port());

        ControlMap snapshot;
        EXPECT_TRUE (eventually ([&] { return link.takeSnapshot (snapshot); })) << link.getStatusText();
        return snapshot;
    }

    /** Waits until the link has given up and shows the expected text. */
    void expectFailure (Link& link, const char* expected, int timeoutMs = 4000)
    {
        EXPECT_TRUE (eventually ([&] { return ! link.isConnected() && link.getStatusText() == expected; }, timeoutMs))
            << "status: " << link.getStatusText() << ", expected: " << expected;
    }

    /** Waits until the connecting pass is over: the worker has polled the status once,
        so its own texts no longer replace what a caller sets.
    */
    void waitForFirstPoll (Link& link)
    {
        ASSERT_TRUE (eventually (
            [&]
            {
                const auto text = link.getStatusText();
                return text.startsWith ("Connected / ") && text != messages::handshakeDone;
            }))
            << link.getStatusText();
    }

    /** Waits until the worker is inside a status transaction that the device answers late,
        so that requests made now are all taken together at the top of the next pass.
    */
    void holdWorkerInsideATransaction (int answerDelayMs = 300)
    {
        // The delay is changed just after a poll has been answered, while the worker
        // waits for its next pass: a poll arriving as the delay changes would be
        // answered late and then cleared below, leaving nothing new to wait for.
        device->clearRequests();
        ASSERT_TRUE (device->waitForRequests (1, 2000));
        juce::Thread::sleep (answeredPollMs);

        changeDevice ([&] (auto& s) { s.delayMs = answerDelayMs; });
        device->clearRequests();
        ASSERT_TRUE (device->waitForRequests (1, 2000));
    }

    /** A connection not made within this has hung: on a busy machine (load 6 on two
        cores, or a sanitizer) one takes a few hundred milliseconds, on a quiet one a few.
    */
    static constexpr int connectionHangMs = 15000;

    /** Long enough for an undelayed poll to be answered, well inside the worker's 50 ms pause. */
    static constexpr int answeredPollMs = 10;

    void releaseWorker()
    {
        changeDevice ([] (auto& s) { s.delayMs = 0; });
    }

    /** Waits for the next status poll after everything sent so far. */
    void waitForNextPoll (std::size_t afterRequests)
    {
        ASSERT_TRUE (eventually (
            [&]
            {
                auto all = device->getRequests();
                return all.size() > afterRequests && all.back().command == device::statusCommand;
            }));
    }
};

//==============================================================================
TEST_F (LinkTest, NewLinkIsIdleAndNeverTouchesThePort)
{
    Link link;

    EXPECT_EQ (link.getStatusText(), messages::disconnected);
    EXPECT_FALSE (link.isConnected());

    ControlMap snapshot { { 1, 2 } };
    EXPECT_FALSE (link.takeSnapshot (snapshot));
    EXPECT_EQ (snapshot, (ControlMap { { 1, 2 } }));

    juce::Thread::sleep (300);
    EXPECT_TRUE (device->getRequests().empty());
    EXPECT_TRUE (portIsFree (port()));
    EXPECT_EQ (link.getStatusText(), messages::disconnected);
}

TEST_F (LinkTest, HandshakeReadsAllControlsAndThenPollsStatus)
{
    device->setControl (3, 0x1234);
    device->setControl (32, 0xAB);

    Link link;
    link.connect (" " + port() + " \t");
    EXPECT_EQ (link.getStatusText(), messages::connecting);

    ControlMap snapshot;
    ASSERT_TRUE (eventually ([&] { return link.takeSnapshot (snapshot); })) << link.getStatusText();
    EXPECT_TRUE (link.isConnected());
    EXPECT_EQ (snapshot.size(), controlTable.size());
    EXPECT_EQ (snapshot, device->getControlValues());
    EXPECT_EQ (snapshot.at (3), 0x1234);
    EXPECT_EQ (snapshot.at (32), 0xAB);

    EXPECT_FALSE (link.takeSnapshot (snapshot)) << "each read is handed out once";
    EXPECT_EQ (snapshot.size(), controlTable.size()) << "a refused take leaves the map alone";

    ASSERT_TRUE (device->waitForRequests (6, 2000));
    EXPECT_TRUE (eventually ([&] { return link.getStatusText() == "Connected / LINE-IN ON / losses 0 / errors 0"; }));

    const auto requests = device->getRequests();
    const int expectedCommands[] = { 1, 2, 9, 11, 2, 2 };

    for (std::uint32_t i = 0; i < 6; ++i)
    {
        EXPECT_TRUE (requests[i].valid);
        EXPECT_EQ (requests[i].command, expectedCommands[i]) << "request " << i;
        EXPECT_EQ (requests[i].sequence, i) << "request " << i;
        EXPECT_TRUE (requests[i].payload.empty());
    }

    // The identify request exactly as the protocol documentation quotes it.
    EXPECT_EQ (requests[0].raw, (Payload { 0x51, 0x55, 0x01, 0x01, 0, 0, 0, 0, 0, 0, 0x8C, 0xCE }));
}

TEST_F (LinkTest, StatusTextFollowsTheDevice)
{
    Link link;
    connectAndTakeSnapshot (link);

    changeDevice (
        [] (auto& s)
        {
            s.lineIn = 0;
            s.losses = 0xFFFFFFFF;
            s.errors = 7;
        });
    EXPECT_TRUE (
        eventually ([&] { return link.getStatusText() == "Connected / STOPPED / losses 4294967295 / errors 7"; }))
        << link.getStatusText();
}

//==============================================================================
struct FailureCase
{
    const char* what;
    std::function<void (DeviceSettings&)> fault;
    const char* expected;
    bool handshakePasses = false; // the failure comes with the first status poll
};

void PrintTo (const FailureCase& c, std::ostream* os)
{
    *os << c.what;
}

class LinkFailures : public LinkTest, public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P (LinkFailures, ShowTheExactMessageThenAFreshConnectSucceeds)
{
    const auto& c = GetParam();
    changeDevice (c.fault);

    Link link;
    link.connect (port());
    expectFailure (link, c.expected);

    ControlMap snapshot;
    EXPECT_EQ (link.takeSnapshot (snapshot), c.handshakePasses) << "a failed handshake publishes nothing";
    EXPECT_TRUE (portIsFree (port())) << "the failure closes the port";

    // No retry: the link stays idle with the message.
    const auto sent = device->getRequests().size();
    juce::Thread::sleep (400);
    EXPECT_EQ (device->getRequests().size(), sent);
    EXPECT_EQ (link.getStatusText(), c.expected);

    // Whatever the failed opening left behind in the port is purged by the next one.
    device->setSettings ({});
    device->clearRequests();

    link.connect (port());
    ASSERT_TRUE (eventually ([&] { return link.takeSnapshot (snapshot); })) << link.getStatusText();
    EXPECT_TRUE (link.isConnected());
    EXPECT_EQ (snapshot.size(), controlTable.size());

    const auto requests = device->getRequests();
    ASSERT_GE (requests.size(), 4u);

    for (std::uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ (requests[i].sequence, i);
}

INSTANTIATE_TEST_SUITE_P (
    DeviceFaults, LinkFailures,
    ::testing::Values (
        FailureCase { "wrong identity", [] (auto& s) { s.identity = "QUORVAN/2"; }, messages::notQuorvan },
        FailureCase { "identity with a terminator", [] (auto& s) { s.identity = std::string ("QUORVAN/1") + '\0'; },
                      messages::notQuorvan },
        FailureCase { "sample rate 44100", [] (auto& s) { s.sampleRate = 44100; }, messages::wrongFirmware },
        FailureCase { "another firmware build", [] (auto& s) { s.firmwareId = 59390; }, messages::wrongFirmware },
        FailureCase { "3-byte status record", [] (auto& s) { s.statusLength = 3; }, messages::shortResponse },
        FailureCase { "29-byte status record", [] (auto& s) { s.statusLength = 29; }, messages::shortResponse },
        FailureCase { "30-byte status record passes the handshake, fails the poll",
                      [] (auto& s) { s.statusLength = 30; }, messages::shortResponse, true },
        FailureCase { "control block of 109 bytes", [] (auto& s) { s.controlBlockLength = 109; },
                      messages::notExpandedFirmware },
        FailureCase { "control block of 111 bytes", [] (auto& s) { s.controlBlockLength = 111; },
                      messages::notExpandedFirmware },
        FailureCase { "expanded block of 63 bytes", [] (auto& s) { s.expandedBlockLength = 63; },
                      messages::notExpandedFirmware },
        FailureCase { "silent device", [] (auto& s) { s.silent = true; }, messages::responseTimeout },
        // Its late answer lands in the closed port's buffer: the next opening must purge it.
        FailureCase { "answers after the read budget", [] (auto& s) { s.delayMs = 1300; }, messages::responseTimeout },
        FailureCase { "corrupt checksum", [] (auto& s) { s.corruptChecksum = true; }, messages::responseRejected },
        FailureCase { "wrong sequence", [] (auto& s) { s.corruptSequence = true; }, messages::responseRejected },
        FailureCase { "wrong command byte", [] (auto& s) { s.corruptCommand = true; }, messages::responseRejected },
        FailureCase { "bad header", [] (auto& s) { s.corruptHeader = true; }, messages::invalidHeader },
        FailureCase { "length above 1024", [] (auto& s) { s.oversizeLength = true; }, messages::invalidLength },
        FailureCase { "stray byte after the identify answer",
                      [] (auto& s) { s.strayByteCommand = device::identifyCommand; }, messages::responseRejected },
        FailureCase { "corrupt expanded block answer",
                      [] (auto& s)
                      {
                          s.faultCommand = 11;
                          s.corruptChecksum = true;
                      },
                      messages::responseRejected }));

TEST_F (LinkTest, ConnectingToAMissingPortShowsThePortBusyText)
{
    Link link;
    link.connect ("/dev/kolt-no-such-port");
    expectFailure (link, messages::portBusy);
}

TEST_F (LinkTest, ReportedFirmwareBuildIsThatOfTheLatestConnection)
{
    Link link;
    EXPECT_EQ (link.getReportedFirmwareBuild(), -1);

    changeDevice ([] (auto& s) { s.firmwareId = 51234; });
    link.connect (port());
    expectFailure (link, messages::wrongFirmware);
    EXPECT_EQ (link.getReportedFirmwareBuild(), 51234);

    // A port that never opens reports no build, not the one of the device before.
    link.connect ("/dev/kolt-no-such-port");
    expectFailure (link, messages::portBusy);
    EXPECT_EQ (link.getReportedFirmwareBuild(), -1);

    changeDevice ([] (auto& s) { s.firmwareId = device::requiredFirmwareId; });
    connectAndTakeSnapshot (link);
    EXPECT_EQ (link.getReportedFirmwareBuild(), device::requiredFirmwareId);
}

TEST_F (LinkTest, FailedControlReadNeverShowsConnected)
{
    changeDevice ([] (auto& s) { s.controlBlockLength = 109; });

    Link link;
    bool everConnected = false;
    link.connect (port());

    eventually (
        [&]
        {
            everConnected = everConnected || link.isConnected();
            return link.getStatusText() == messages::notExpandedFirmware;
        });

    EXPECT_FALSE (everConnected);
    EXPECT_EQ (link.getStatusText(), messages::notExpandedFirmware);

    // Both block reads were sent before the sizes were judged.
    const auto requests = device->getRequests();
    EXPECT_EQ (requestsWithCommand (requests, 9).size(), 1u);
    EXPECT_EQ (requestsWithCommand (requests, 11).size(), 1u);
}

//==============================================================================
TEST_F (LinkTest, QueuedWritesOfOnePassGoOutInAscendingIdOrderWithTheLatestValue)
{
    Link link;
    connectAndTakeSnapshot (link);

    holdWorkerInsideATransaction();
    link.setControl (20, 1);
    link.setControl (10, 0x2222);
    link.setControl (3, 0x1111);
    link.setControl (3, 0x1234); // replaces the value still queued
    link.setControl (72, 0);
    releaseWorker();

    // Until the pass that carried the writes has polled the status as well.
    ASSERT_TRUE (eventually (
        [&]
        {
            const auto all = device->getRequests();
            return requestsWithCommand (all, 3).size() >= 4 && all.back().command == device::statusCommand;
        }));
    juce::Thread::sleep (20);

    const auto writes = requestsWithCommand (device->getRequests(), device::setControlCommand);
    ASSERT_EQ (writes.size(), 4u);
    EXPECT_EQ (writes[0].payload, (Payload { 0x03, 0x00, 0x34, 0x12 }));
    EXPECT_EQ (writes[1].payload, (Payload { 0x0A, 0x00, 0x22, 0x22 }));
    EXPECT_EQ (writes[2].payload, (Payload { 0x14, 0x00, 0xFF, 0xFF })); // Global bypass is all or nothing
    EXPECT_EQ (writes[3].payload, (Payload { 72, 0x00, 0x00, 0x00 }));

    // The writes lie between two status polls: one pass carried them all.
    const auto all = device->getRequests();
    auto firstWrite = std::find_if (all.begin(), all.end(), [] (auto& r) { return r.command == 3; });
    ASSERT_GT (all.end() - firstWrite, 4);
    EXPECT_EQ ((firstWrite + 4)->command, device::statusCommand);

    EXPECT_EQ (device->getControl (3), 0x1234);
    EXPECT_EQ (device->getControl (20), 0xFFFF);
}

TEST_F (LinkTest, GlobalBypassZeroGoesOutAsZero)
{
    Link link;
    connectAndTakeSnapshot (link);

    link.setControl (20, 0);
    ASSERT_TRUE (eventually ([&] { return ! requestsWithCommand (device->getRequests(), 3).empty(); }));
    EXPECT_EQ (requestsWithCommand (device->getRequests(), 3).front().payload, (Payload { 0x14, 0x00, 0x00, 0x00 }));
}

TEST_F (LinkTest, RefreshDiscardsWritesStillQueuedAndPublishesAFreshRead)
{
    Link link;
    const auto first = connectAndTakeSnapshot (link);

    holdWorkerInsideATransaction();
    link.setControl (3, first.at (3) + 1);
    link.requestRefresh();
    device->setControl (5, 4242); // changed on the device itself
    releaseWorker();

    ControlMap fresh;
    ASSERT_TRUE (eventually ([&] { return link.takeSnapshot (fresh); }));
    EXPECT_EQ (fresh.at (5), 4242);
    EXPECT_EQ (fresh.at (3), first.at (3));

    juce::Thread::sleep (200);
    EXPECT_TRUE (requestsWithCommand (device->getRequests(), 3).empty());
}

TEST_F (LinkTest, RefreshReadsBeforeTheWritesTakenInTheSamePass)
{
    Link link;
    connectAndTakeSnapshot (link);

    holdWorkerInsideATransaction();
    link.requestRefresh();
    link.sendCommand (0x42);
    link.setControl (3, 7); // queued after the refresh, so it stays
    releaseWorker();

    ASSERT_TRUE (eventually ([&] { return ! requestsWithCommand (device->getRequests(), 3).empty(); }));

    std::vector<int> order;
    for (auto& r : device->getRequests())
        if (r.command != device::statusCommand)
            order.push_back (r.command);

    EXPECT_EQ (order, (std::vector<int> { 9, 11, 0x42, 3 }));
    EXPECT_TRUE (requestsWithCommand (device->getRequests(), 0x42).front().payload.empty());

    ControlMap fresh;
    EXPECT_TRUE (link.takeSnapshot (fresh));
    EXPECT_NE (fresh.at (3), 7) << "the read came before the write";
}

TEST_F (LinkTest, WritesStayQueuedUntilThePassTakesThemAndARefreshAfterwardsShowsThem)
{
    Link link;
    const auto first = connectAndTakeSnapshot (link);
    const auto written = first.at (3) == 0xFFFF ? 0xFFFE : first.at (3) + 1;
    EXPECT_FALSE (link.hasQueuedWrites());

    holdWorkerInsideATransaction (600);
    link.setControl (3, written);
    EXPECT_TRUE (link.hasQueuedWrites());
    juce::Thread::sleep (100);
    EXPECT_TRUE (link.hasQueuedWrites()) << "nothing takes the writes while the worker is busy";
    releaseWorker();

    ASSERT_TRUE (eventually ([&] { return ! link.hasQueuedWrites(); }));
    link.requestRefresh();

    ControlMap fresh;
    ASSERT_TRUE (eventually ([&] { return link.takeSnapshot (fresh); })) << link.getStatusText();
    EXPECT_EQ (fresh.at (3), written);
    EXPECT_EQ (device->getControl (3), written);

    std::vector<int> order;
    for (auto& r : device->getRequests())
        if (r.command != device::statusCommand)
            order.push_back (r.command);

    EXPECT_EQ (order, (std::vector<int> { 3, 9, 11 })) << "the write went out before the refreshed read";
}

TEST_F (LinkTest, WritesThatWillNeverBeSentAreNotReportedAsQueued)
{
    struct Case
    {
        const char* name;
        std::function<void (Link&)> discard;
    };

    const Case cases[] = {
        { "refresh", [] (Link& link) { link.requestRefresh(); } },
        { "disconnect", [] (Link& link) { link.disconnect(); } },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        device = std::make_unique<SimulatedDevice>(); // no late answer of the last case on the line
        Link link;
        connectAndTakeSnapshot (link);

        holdWorkerInsideATransaction();
        link.setControl (3, 1);
        ASSERT_TRUE (link.hasQueuedWrites());
        c.discard (link);
        EXPECT_FALSE (link.hasQueuedWrites());
        releaseWorker();

        juce::Thread::sleep (200);
        EXPECT_TRUE (requestsWithCommand (device->getRequests(), device::setControlCommand).empty());
    }

    Link idle;
    idle.setControl (3, 1);
    EXPECT_FALSE (idle.hasQueuedWrites()) << "a link that is not up drops writes";

    device = std::make_unique<SimulatedDevice>();
    Link failing;
    connectAndTakeSnapshot (failing);
    holdWorkerInsideATransaction (2 * Link::responseBudgetMs);
    failing.setControl (3, 1);
    ASSERT_TRUE (failing.hasQueuedWrites());
    expectFailure (failing, messages::responseTimeout);
    EXPECT_FALSE (failing.hasQueuedWrites());
    releaseWorker();

    EXPECT_TRUE (requestsWithCommand (device->getRequests(), device::setControlCommand).empty());
}

TEST_F (LinkTest, RefreshAskedBeforeConnectingCausesNoSecondRead)
{
    Link link;
    link.requestRefresh();
    connectAndTakeSnapshot (link);
    waitForNextPoll (5);

    EXPECT_EQ (requestsWithCommand (device->getRequests(), 9).size(), 1u);
}

TEST_F (LinkTest, WritesOnALinkThatIsNotUpAreDropped)
{
    Link link;
    link.setControl (3, 1);
    connectAndTakeSnapshot (link);

    // Queued in the window between disconnect and the worker closing the port.
    link.disconnect();
    link.setControl (3, 2);
    ASSERT_TRUE (eventually ([&] { return ! link.isConnected(); }));
    link.setControl (3, 3);

    connectAndTakeSnapshot (link);
    waitForNextPoll (device->getRequests().size());
    waitForNextPoll (device->getRequests().size());

    EXPECT_TRUE (requestsWithCommand (device->getRequests(), 3).empty());
}

//==============================================================================
TEST_F (LinkTest, ConnectIsIgnoredUnlessIdle)
{
    changeDevice ([] (auto& s) { s.delayMs = 100; });

    Link link;
    link.connect (port());
    link.connect ("/dev/kolt-no-such-port"); // while connecting
    EXPECT_EQ (link.getStatusText(), messages::connecting);

    ControlMap snapshot;
    ASSERT_TRUE (eventually ([&] { return link.takeSnapshot (snapshot); }));
    waitForFirstPoll (link);

    const auto text = link.getStatusText();
    link.connect ("/dev/kolt-no-such-port"); // while connected
    EXPECT_EQ (link.getStatusText(), text);

    // Held inside a transaction, the worker cannot close the port before the next connect.
    holdWorkerInsideATransaction();
    link.disconnect();
    link.connect ("/dev/kolt-no-such-port"); // while disconnecting
    EXPECT_EQ (link.getStatusText(), messages::disconnected);
    releaseWorker();

    ASSERT_TRUE (eventually ([&] { return ! link.isConnected(); }));
    EXPECT_TRUE (portIsFree (port()));
    EXPECT_EQ (link.getStatusText(), messages::disconnected);

    // Accepted once idle, and again after a failure.
    link.connect ("/dev/kolt-no-such-port");
    expectFailure (link, messages::portBusy);
    link.connect (port());
    EXPECT_TRUE (eventually ([&] { return link.isConnected(); }));
}

TEST_F (LinkTest, DisconnectClosesThePortAndLeavesThePublishedReadTakeable)
{
    Link link;
    link.connect (port());
    waitForFirstPoll (link);

    link.disconnect();
    EXPECT_EQ (link.getStatusText(), messages::disconnected);
    ASSERT_TRUE (eventually ([&] { return ! link.isConnected(); }, 1000));
    EXPECT_TRUE (portIsFree (port()));

    ControlMap snapshot;
    EXPECT_TRUE (link.takeSnapshot (snapshot));
    EXPECT_EQ (snapshot.size(), controlTable.size());

    const auto sent = device->getRequests().size();
    juce::Thread::sleep (300);
    EXPECT_EQ (device->getRequests().size(), sent);
    EXPECT_EQ (link.getStatusText(), messages::disconnected);
}

TEST_F (LinkTest, DisconnectDuringTheConnectingPassLetsItFinishThenCloses)
{
    changeDevice ([] (auto& s) { s.delayMs = 100; });

    Link link;
    link.connect (port());
    ASSERT_TRUE (device->waitForRequests (1, 2000));
    link.disconnect();

    // The attempt under way completes: the link comes up with the device's texts...
    bool sawConnected = false;
    ASSERT_TRUE (eventually (
        [&]
        {
            sawConnected = sawConnected || link.isConnected();
            return sawConnected && ! link.isConnected();
        },
        4000));

    // ...and the next pass closes it again.
    EXPECT_EQ (link.getStatusText(), messages::disconnected);
    EXPECT_TRUE (portIsFree (port()));

    ControlMap snapshot;
    EXPECT_TRUE (link.takeSnapshot (snapshot)) << "the attempt's read stays takeable";
}

//==============================================================================
struct ConnectedFaultCase
{
    const char* what;
    std::function<void (DeviceSettings&)> fault;
    const char* expected;
};

void PrintTo (const ConnectedFaultCase& c, std::ostream* os)
{
    *os << c.what;
}

class ConnectedLinkFaults : public LinkTest, public ::testing::WithParamInterface<ConnectedFaultCase>
{
};

TEST_P (ConnectedLinkFaults, CloseThePortWithTheExactMessageAndNoRetry)
{
    const auto& c = GetParam();

    Link link;
    connectAndTakeSnapshot (link);

    const auto cpuBefore = processCpuMs();
    const auto start = now();

    changeDevice (c.fault);
    expectFailure (link, c.expected);

    EXPECT_LT (now() - start, 2500.0) << "bounded by the 1000 ms answer budget";
    EXPECT_TRUE (portIsFree (port()));

    const auto sent = device->getRequests().size();
    juce::Thread::sleep (500);
    EXPECT_EQ (device->getRequests().size(), sent) << "no retry";
    EXPECT_EQ (link.getStatusText(), c.expected) << "idle passes keep the message";

    // A spinning worker would burn a whole core for the time above.
    EXPECT_LT (processCpuMs() - cpuBefore, 0.5 * (now() - start));
}

INSTANTIATE_TEST_SUITE_P (
    DeviceFaults, ConnectedLinkFaults,
    ::testing::Values (
        ConnectedFaultCase { "stops answering", [] (auto& s) { s.silent = true; }, messages::responseTimeout },
        ConnectedFaultCase { "answers late", [] (auto& s) { s.delayMs = 1200; }, messages::responseTimeout },
        ConnectedFaultCase { "adds a stray byte", [] (auto& s) { s.strayByteCommand = device::statusCommand; },
                             messages::responseRejected },
        ConnectedFaultCase { "declares a length above 1024", [] (auto& s) { s.oversizeLength = true; },
                             messages::invalidLength }));

TEST_F (LinkTest, DeviceThatVanishesWhileAnswerIsAwaitedIsAReadFailure)
{
    Link link;
    connectAndTakeSnapshot (link);

    holdWorkerInsideATransaction();
    const auto cpuBefore = processCpuMs();
    const auto start = now();
    device->hangUp();

    expectFailure (link, messages::readFailed);
    EXPECT_LT (now() - start, 250.0) << "noticed at once, not after the answer budget";

    juce::Thread::sleep (300);
    EXPECT_EQ (link.getStatusText(), messages::readFailed);
    EXPECT_LT (processCpuMs() - cpuBefore, 0.5 * (now() - start)) << "no loop of failing reads";

    // The device comes back on a new port: a fresh connect starts over.
    device->reappear();
    releaseWorker();
    device->clearRequests();
    link.connect (port());
    ASSERT_TRUE (eventually ([&] { return link.isConnected(); }));
    EXPECT_EQ (device->getRequests().front().sequence, 0u);
}

TEST_F (LinkTest, AnswersInPiecesAreAssembled)
{
    changeDevice (
        [] (auto& s)
        {
            s.pieces = 5;
            s.pieceGapMs = 3;
        });

    Link link;
    const auto snapshot = connectAndTakeSnapshot (link);
    EXPECT_EQ (snapshot, device->getControlValues());

    waitForNextPoll (device->getRequests().size());
    EXPECT_TRUE (link.isConnected());
}

TEST_F (LinkTest, AFailedWriteLosesTheRestOfItsPass)
{
    Link link;
    connectAndTakeSnapshot (link);

    holdWorkerInsideATransaction();
    link.setControl (3, 1);
    link.setControl (4, 2);
    link.setControl (5, 3);
    changeDevice (
        [] (auto& s)
        {
            s.delayMs = 0;
            s.faultCommand = 3;
            s.corruptChecksum = true;
        });

    expectFailure (link, messages::responseRejected);
    juce::Thread::sleep (100);

    const auto writes = requestsWithCommand (device->getRequests(), 3);
    ASSERT_EQ (writes.size(), 1u);
    EXPECT_EQ (writes[0].payload, (Payload { 3, 0, 1, 0 }));
}

//==============================================================================
/** How long after the status poll before it a write reached the device, as the device
    saw both arrive. queue is called just after a poll has been seen, while the worker
    pauses after that pass.
*/
double writeGapAfterPoll (LinkTest& fixture, const std::function<void()>& queue)
{
    fixture.device->clearRequests();
    EXPECT_TRUE (fixture.device->waitForRequests (1, 2000));
    queue();

    std::vector<ReceivedRequest> all;
    EXPECT_TRUE (eventually (
        [&]
        {
            all = fixture.device->getRequests();
            return ! requestsWithCommand (all, device::setControlCommand).empty();
        }));

    const auto write = std::find_if (all.begin(), all.end(),
                                     [] (auto& r) { return r.valid && r.command == device::setControlCommand; });
    const auto poll = std::find_if (std::make_reverse_iterator (write), all.rend(),
                                    [] (auto& r) { return r.valid && r.command == device::statusCommand; });

    if (write == all.end() || poll == all.rend())
        return -1.0;

    return write->timeMs - poll->timeMs;
}

double medianOf (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

TEST_F (LinkTest, AWriteThatGoesNowIsOnTheWireWellBeforeAPassWouldHaveSentIt)
{
    Link link;
    connectAndTakeSnapshot (link);
    waitForFirstPoll (link);

    constexpr int samples = 7;
    std::vector<double> passGaps, nowGaps;

    // setControl waits for the next pass, which begins only after the pause that follows
    // a poll: every such write comes at least the pause after the poll before it.
    for (int i = 0; i < samples; ++i)
        passGaps.push_back (writeGapAfterPoll (*this, [&] { link.setControl (3, 100 + i); }));

    for (int i = 0; i < samples; ++i)
        nowGaps.push_back (writeGapAfterPoll (*this, [&] { link.writeNow (3, 200 + i); }));

    for (const auto gap : passGaps)
        EXPECT_GE (gap, Link::connectedPassWaitMs - 1.0) << "setControl woke the worker";

    // A generous bound that only a write left for the pass would break; KoltBench has the figure.
    EXPECT_LT (medianOf (nowGaps), (double) Link::connectedPassWaitMs)
        << "writes that go now arrived a median " << medianOf (nowGaps) << " ms after the poll before them";
    EXPECT_EQ (device->getControl (3), 200 + samples - 1);
}

//==============================================================================
using Outcomes = std::vector<WriteTicket::Outcome>;

struct TicketCase
{
    const char* name;
    std::function<void (DeviceSettings&)> fault; // set while the writes wait for the worker
    std::size_t answered;                        // of the five writes, how many the device answers
    const char* message;                         // the link's text after, when it failed
};

void PrintTo (const TicketCase& c, std::ostream* os)
{
    *os << c.name;
}

class WriteTickets : public LinkTest, public ::testing::WithParamInterface<TicketCase>
{
};

TEST_P (WriteTickets, TellWhatTheDeviceReceived)
{
    const auto& c = GetParam();
    const std::vector<int> ids { 3, 4, 5, 6, 10 };

    Link link;
    connectAndTakeSnapshot (link);

    // All five are taken by one pass, which the fault then meets.
    holdWorkerInsideATransaction();
    std::vector<WriteTicket> tickets;

    for (const auto id : ids)
        tickets.push_back (link.writeNow (id, 1000 + id));

    changeDevice (
        [&] (auto& s)
        {
            s.delayMs = 0;
            c.fault (s);
        });

    for (const auto& ticket : tickets)
        ASSERT_TRUE (ticket.waitUntilSettled (connectionHangMs)) << "a write was never settled";

    // A failure's text is up before its tickets settle.
    if (c.message != nullptr)
    {
        EXPECT_FALSE (link.isConnected());
        EXPECT_EQ (link.getStatusText(), c.message);
    }

    std::vector<WriteTicket::Outcome> outcomes;

    for (const auto& ticket : tickets)
        outcomes.push_back (ticket.getOutcome());

    // Written up to the failure, the one in flight perhaps, none after it. The fault's
    // request count may take in the held poll, when the device plans that poll's answer
    // only after the fault was set: then one write fewer is answered.
    const auto answered = static_cast<std::size_t> (
        std::find_if (outcomes.begin(), outcomes.end(), [] (auto o) { return o != WriteTicket::written; })
        - outcomes.begin());
    EXPECT_LE (answered, c.answered);
    EXPECT_GE (answered + 1, c.answered);

    auto expected = Outcomes (ids.size(), WriteTicket::notWritten);
    std::fill_n (expected.begin(), answered, WriteTicket::written);

    if (answered < ids.size())
        expected[answered] = WriteTicket::perhapsWritten;

    EXPECT_EQ (outcomes, expected);

    std::vector<int> received;

    for (const auto& request : requestsWithCommand (device->getRequests(), device::setControlCommand))
        received.push_back (request.payload[0] | (request.payload[1] << 8));

    // Written: received and held. Perhaps written: received, the answer lost. Not written: never received.
    for (std::size_t i = 0; i < ids.size(); ++i)
    {
        SCOPED_TRACE ("control " + std::to_string (ids[i]));
        const auto wasReceived = std::find (received.begin(), received.end(), ids[i]) != received.end();

        if (outcomes[i] == WriteTicket::written)
        {
            EXPECT_EQ (device->getControl (ids[i]), 1000 + ids[i]);
        }

        EXPECT_EQ (wasReceived, outcomes[i] != WriteTicket::notWritten);
    }
}

INSTANTIATE_TEST_SUITE_P (
    Link, WriteTickets,
    ::testing::Values (TicketCase { "AllAnswered", [] (auto&) {}, 5, nullptr },
                       TicketCase { "DeviceFallsSilent", [] (auto& s) { s.answerLimit = 3; }, 3,
                                    messages::responseTimeout },
                       TicketCase { "PortVanishes", [] (auto& s) { s.hangUpAfter = 3; }, 3, messages::readFailed },
                       // The device took the first write and changed the control; only its answer was spoiled.
                       TicketCase { "AnswerRejected",
                                    [] (auto& s)
                                    {
                                        s.faultCommand = device::setControlCommand;
                                        s.corruptChecksum = true;
                                    },
                                    0, messages::responseRejected }),
    [] (const auto& param) { return std::string (param.param.name); });

// A device unplugged while the worker pauses between passes: the write that wakes it
// finds the port gone, and not a byte of it goes out. (Should the port vanish during a
// poll instead, on a busy machine, the write is never queued; it is not written either way.)
TEST_F (LinkTest, AWriteThePortWasGoneForIsNotWritten)
{
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));
        device = std::make_unique<SimulatedDevice>();
        Link link;
        connectAndTakeSnapshot (link);
        waitForFirstPoll (link);

        device->clearRequests();
        ASSERT_TRUE (device->waitForRequests (1, 2000));
        juce::Thread::sleep (answeredPollMs);
        device->hangUp();

        const auto ticket = link.writeNow (3, 1234);
        ASSERT_TRUE (ticket.waitUntilSettled (connectionHangMs)) << "the write was never settled";
        EXPECT_FALSE (link.isConnected());

        const auto received = ! requestsWithCommand (device->getRequests(), device::setControlCommand).empty();
        EXPECT_FALSE (received) << "the device took a write after its port had vanished";
        EXPECT_EQ (ticket.getOutcome(), WriteTicket::notWritten) << link.getStatusText();
    }
}

TEST_F (LinkTest, WritesThatAreNeverSentSettleAtOnceAndNothingReachesTheDevice)
{
    struct Case
    {
        const char* name;
        std::function<void (Link&)> after; // called while the write waits for the worker
        WriteTicket::Outcome outcome;      // of the first write, on the return of after
        std::vector<int> wire;             // the values of control 3 the device receives
    };

    const Case cases[] = {
        { "refresh", [] (Link& link) { link.requestRefresh(); }, WriteTicket::notWritten, {} },
        { "disconnect", [] (Link& link) { link.disconnect(); }, WriteTicket::notWritten, {} },
        { "replaced by a write that goes now",
          [] (Link& link) { link.writeNow (3, 2); },
          WriteTicket::replaced,
          { 2 } },
        { "replaced by setControl", [] (Link& link) { link.setControl (3, 2); }, WriteTicket::replaced, { 2 } },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        device = std::make_unique<SimulatedDevice>(); // no late answer of the last case on the line
        Link link;
        connectAndTakeSnapshot (link);

        holdWorkerInsideATransaction();
        const auto ticket = link.writeNow (3, 1);
        c.after (link);
        EXPECT_EQ (ticket.getOutcome(), c.outcome);
        releaseWorker();

        // Until the pass after the held one has sent what it took and polled, or closed the port.
        ASSERT_TRUE (eventually (
            [&]
            {
                const auto all = device->getRequests();
                return (all.size() > 1 && all.back().command == device::statusCommand) || ! link.isConnected();
            }));

        std::vector<int> wire;

        for (const auto& request : requestsWithCommand (device->getRequests(), device::setControlCommand))
            wire.push_back (request.payload[2] | (request.payload[3] << 8));

        EXPECT_EQ (wire, c.wire);
    }

    // A link that is not up drops the write; its ticket says so and nothing is kept.
    Link idle;
    const auto dropped = idle.writeNow (3, 1);
    EXPECT_TRUE (dropped.isSettled());
    EXPECT_EQ (dropped.getOutcome(), WriteTicket::notWritten);
    EXPECT_FALSE (idle.hasQueuedWrites());
    EXPECT_EQ (WriteTicket().getOutcome(), WriteTicket::notWritten);

    // A link destroyed while the write waits: its waiter learns it at once.
    device = std::make_unique<SimulatedDevice>();
    auto doomed = std::make_unique<Link>();
    connectAndTakeSnapshot (*doomed);
    holdWorkerInsideATransaction();
    const auto orphan = doomed->writeNow (3, 1);
    doomed.reset();
    EXPECT_EQ (orphan.getOutcome(), WriteTicket::notWritten);
    releaseWorker();
    EXPECT_TRUE (requestsWithCommand (device->getRequests(), device::setControlCommand).empty());
}

//==============================================================================
struct StopCase
{
    const char* what;
    std::function<void (LinkTest&, Link&)> bringInto;
};

void PrintTo (const StopCase& c, std::ostream* os)
{
    *os << c.what;
}

class LinkDestruction : public LinkTest, public ::testing::WithParamInterface<StopCase>
{
};

TEST_P (LinkDestruction, ReturnsPromptlyAndClosesThePort)
{
    auto link = std::make_unique<Link>();
    GetParam().bringInto (*this, *link);

    const auto start = now();
    link.reset();
    const auto took = now() - start;

    // A few tens of milliseconds in practice; this bound only catches a wait-out of a time-out.
    EXPECT_LT (took, 400.0);
    EXPECT_TRUE (portIsFree (port()));
}

INSTANTIATE_TEST_SUITE_P (States, LinkDestruction,
                          ::testing::Values (StopCase { "idle", [] (LinkTest&, Link&) { juce::Thread::sleep (50); } },
                                             StopCase { "connecting",
                                                        [] (LinkTest& fixture, Link& link)
                                                        {
                                                            fixture.changeDevice ([] (auto& s) { s.delayMs = 500; });
                                                            link.connect (fixture.port());
                                                            fixture.device->waitForRequests (1, 1000);
                                                        } },
                                             StopCase { "waiting for an answer that never comes",
                                                        [] (LinkTest& fixture, Link& link)
                                                        {
                                                            fixture.changeDevice ([] (auto& s) { s.silent = true; });
                                                            link.connect (fixture.port());
                                                            fixture.device->waitForRequests (1, 1000);
                                                            juce::Thread::sleep (100);
                                                        } },
                                             StopCase { "connected", [] (LinkTest& fixture, Link& link)
                                                        {
                                                            link.connect (fixture.port());
                                                            eventually ([&] { return link.isConnected(); });
                                                            juce::Thread::sleep (30);
                                                        } }));

//==============================================================================
TEST_F (LinkTest, HandshakeSnapshotIsNeverSeenWhileNotConnected)
{
    Link link;

    for (int cycle = 0; cycle < 60; ++cycle)
    {
        link.connect (port());

        ControlMap snapshot;
        bool taken = false;
        const auto deadline = now() + connectionHangMs;

        // Take it as early as possible to race the worker's publication, but yield the
        // processor between tries: on a busy machine a poller that never yields takes
        // it from the very worker and device it waits for.
        while (! taken && now() < deadline)
        {
            taken = link.takeSnapshot (snapshot);
            std::this_thread::yield();
        }

        ASSERT_TRUE (taken) << link.getStatusText();
        ASSERT_TRUE (link.isConnected()) << "cycle " << cycle;
        ASSERT_EQ (snapshot.size(), controlTable.size());

        link.disconnect();
        ASSERT_TRUE (eventually ([&] { return ! link.isConnected(); }));
    }
}

TEST_F (LinkTest, SecondLinkOnTheSamePortNeverConnects)
{
    Link first;
    connectAndTakeSnapshot (first);

    Link second;
    second.connect (port());
    expectFailure (second, messages::portBusy);

    // The first holder is undisturbed.
    EXPECT_TRUE (first.isConnected());
    first.setControl (3, 999);
    EXPECT_TRUE (eventually ([&] { return device->getControl (3) == 999; }));
    first.requestRefresh();

    ControlMap fresh;
    ASSERT_TRUE (eventually ([&] { return first.takeSnapshot (fresh); }));
    EXPECT_EQ (fresh.at (3), 999);
    EXPECT_FALSE (second.isConnected());
}

TEST_F (LinkTest, IdleConnectedLinkPollsAboutEvery50MsAndCostsLittle)
{
    Link link;
    connectAndTakeSnapshot (link);
    device->clearRequests();

    const auto cpuBefore = processCpuMs();
    juce::Thread::sleep (1000);
    const auto cpu = processCpuMs() - cpuBefore;

    const auto polls = device->getRequests().size();
    EXPECT_GE (polls, 8u);
    EXPECT_LE (polls, 22u);
    EXPECT_EQ (requestsWithCommand (device->getRequests(), device::statusCommand).size(), polls);

    // Generous: the device thread and the link together, against one second of wall time.
    EXPECT_LT (cpu, 300.0);
}

} // namespace
} // namespace kolt
