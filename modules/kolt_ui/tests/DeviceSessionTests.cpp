// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
/*
    The device session's policy, one rule at a time, against the simulated device
    on a pseudo-terminal reached through a link of the test's own (as a
    /dev/serial/by-id/ alias is): a busy port, an unplug and the port back, another
    device on the port, the person's Disconnect over a host's prepare, a Find device
    under way, and the values taken from the device or written to it.
*/

#include "modules/kolt_ui/ports/DeviceFinder.h"
#include "modules/kolt_ui/session/DeviceSession.h"

#include "link/DeviceCommands.h"
#include "sim/SimulatedDevice.h"
#include "tests/support/UniqueFolder.h"
#include "tests/support/Waiting.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace kolt
{
namespace
{

using sim::DeviceSettings;
using sim::SimulatedDevice;
using test::eventually;

constexpr int delayFeedbackId = 3;
constexpr int globalBypassId = 20;
constexpr int bypassOnWire = 0xFFFF;

/** Long enough for two retries at once a second, on a busy machine. */
constexpr int watchForRetriesMs = 2 * DeviceSession::retryIntervalMs + 500;

std::size_t rowOf (int id)
{
    for (std::size_t row = 0; row < numControls; ++row)
        if (controlTable[row].id == id)
            return row;

    return numControls;
}

/** An instance's values, as a plugin's parameters would hold them. */
class TestValues : public ControlValues
{
public:
    int getValue (std::size_t row) const noexcept override { return values[row].load(); }
    void takeValue (std::size_t row, int value) override { values[row].store (value); }

    void set (int id, int value) { values[rowOf (id)].store (value); }
    int get (int id) const { return values[rowOf (id)].load(); }

private:
    std::array<std::atomic<int>, numControls> values {};
};

/** An instance's values whose setter, as a plugin host's may, waits for another thread that
    calls into the session: a session that held its lock around the setter would keep that
    thread out (in a host, for good).
*/
class HostValues : public TestValues
{
public:
    void takeValue (std::size_t row, int value) override
    {
        TestValues::takeValue (row, value);

        // Counted before the session is looked at, so that a test that lets go of the session
        // and then waits for no helper to run never meets one that is still to start.
        ++helpersRunning;
        auto* const caller = session.load();

        if (caller == nullptr || blockedTakes > 0)
        {
            --helpersRunning;
            return;
        }

        auto done = std::make_shared<std::atomic<bool>> (false);
        std::thread (
            [this, caller, done]
            {
                caller->getValuesToSave();
                done->store (true);
                --helpersRunning;
            })
            .detach();

        if (! eventually ([&] { return done->load(); }, 5000))
            ++blockedTakes;
    }

    std::atomic<DeviceSession*> session { nullptr };
    std::atomic<int> blockedTakes { 0 }, helpersRunning { 0 };
};

/** A simulated device reached through a link of the test's own, which goes when the device
    is unplugged and comes back pointing at its new terminal, as udev's by-id links do.
*/
class DevicePort
{
public:
    explicit DevicePort (DeviceSettings settings = {})
        : device (settings)
    {
        plugIn();
    }

    ~DevicePort() { folder.deleteRecursively(); }

    juce::String getAlias() const { return alias.getFullPathName(); }
    DeviceSession::Port getPort() const { return DeviceSession::Port::fromPath (getAlias()); }

    void unplug()
    {
        device.hangUp();
        alias.deleteFile();
    }

    void plugBackIn (DeviceSettings settings)
    {
        device.setSettings (settings);
        device.reappear();
        plugIn();
    }

    SimulatedDevice device;

private:
    void plugIn()
    {
        alias.deleteFile();
        ASSERT_TRUE (juce::File (device.getPortPath()).createSymbolicLink (alias, true));
    }

    const juce::File folder = test::makeUniqueFolder ("kolt-device-session-");
    juce::File alias = folder.getChildFile ("usb-Quorvan_Kolt-if00");
};

/** How many identify requests the device has seen: one for each connection attempt. */
int attemptsSeen (const SimulatedDevice& device)
{
    int attempts = 0;

    for (const auto& request : device.getRequests())
        if (request.valid && request.command == device::identifyCommand)
            ++attempts;

    return attempts;
}

bool isUp (DeviceSession& session)
{
    const auto report = session.getReport();
    return report.connected && report.readsTaken > 0;
}

/** The person's Connect on the port, and the connection up with its read. */
void connectAsThePerson (DeviceSession& session, const DevicePort& port)
{
    session.setPort (port.getPort());
    session.setConnectionWanted (true, false);
    ASSERT_TRUE (eventually ([&] { return isUp (session); })) << session.getReport().statusText;
}

TEST (DeviceSession, ABusyPortIsTriedAgainUntilItIsFree)
{
    DevicePort port;
    Link holder;
    holder.connect (port.device.getPortPath());
    ASSERT_TRUE (eventually ([&] { return holder.isConnected(); })) << holder.getStatusText();

    DeviceSession session;
    session.setPort (port.getPort());
    session.setConnectionWanted (true, false);

    ASSERT_TRUE (eventually ([&] { return session.getReport().statusText == messages::portBusy; }));
    EXPECT_TRUE (session.getReport().retrying);

    holder.disconnect();
    EXPECT_TRUE (eventually ([&] { return isUp (session); })) << session.getReport().statusText;
}

TEST (DeviceSession, AnUnpluggedDeviceIsWaitedForAndReconnectedWithItsNewValues)
{
    DevicePort port;
    DeviceSession session;
    ASSERT_NO_FATAL_FAILURE (connectAsThePerson (session, port));

    port.unplug();
    ASSERT_TRUE (eventually ([&] { return session.getReport().portMissing; })) << session.getReport().statusText;

    // Nothing is tried while the port's path leads nowhere: an attempt would show as
    // "Connecting..." and end with the open's own failure instead of the loss's.
    const auto lossText = session.getReport().statusText;
    bool attempted = false;
    const auto watchEnd = test::now() + watchForRetriesMs;

    while (test::now() < watchEnd)
    {
        const auto report = session.getReport();
        attempted = attempted || report.connecting || report.statusText != lossText;
        juce::Thread::sleep (2);
    }

    EXPECT_FALSE (attempted) << "an attempt on a port that is not there; status: " << session.getReport().statusText;

    port.device.setControl (delayFeedbackId, 4321);
    port.plugBackIn ({});
    ASSERT_TRUE (eventually ([&] { return isUp (session); })) << session.getReport().statusText;
    EXPECT_EQ (session.getReport().reconnections, 1);
    EXPECT_TRUE (eventually ([&] { return session.getReport().controls[delayFeedbackId].value == 4321; }));
}

TEST (DeviceSession, APortThatAnswersAsAnotherDeviceIsNotAskedAgainUntilThePersonConnects)
{
    DevicePort port;
    DeviceSession session;
    ASSERT_NO_FATAL_FAILURE (connectAsThePerson (session, port));

    port.unplug();
    DeviceSettings other;
    other.identity = "OTHERBOARD";
    port.plugBackIn (other);

    ASSERT_TRUE (eventually ([&] { return session.getReport().anotherDevice; })) << session.getReport().statusText;
    EXPECT_EQ (session.getReport().statusText, messages::notQuorvan);
    EXPECT_FALSE (session.getReport().retrying);

    const auto attempts = attemptsSeen (port.device);
    juce::Thread::sleep (watchForRetriesMs);
    EXPECT_EQ (attemptsSeen (port.device), attempts) << "the other device was asked again";

    session.setConnectionWanted (true, false);
    EXPECT_TRUE (eventually ([&] { return attemptsSeen (port.device) == attempts + 1; }));
}

TEST (DeviceSession, ThePersonsDisconnectHoldsOverAHostsPrepare)
{
    DevicePort port;
    TestValues values;
    DeviceSession session (values);
    session.setPort (port.getPort());

    // A host prepares the instance and runs audio.
    std::atomic<bool> running { true };
    auto audio = std::thread (
        [&]
        {
            while (running)
            {
                session.noteAudioRunning();
                juce::Thread::sleep (5);
            }
        });

    session.setConnectionWanted (true, true);
    EXPECT_TRUE (eventually ([&] { return isUp (session); })) << session.getReport().statusText;

    session.setConnectionWanted (false, false);
    EXPECT_TRUE (eventually ([&] { return ! session.getReport().connected; }));

    // The host prepares again (a new buffer size, say): the person's choice stands.
    session.setConnectionWanted (true, true);
    port.device.clearRequests();
    juce::Thread::sleep (watchForRetriesMs);
    EXPECT_FALSE (session.getReport().connected);
    EXPECT_EQ (attemptsSeen (port.device), 0);

    session.setConnectionWanted (true, false);
    EXPECT_TRUE (eventually ([&] { return isUp (session); })) << session.getReport().statusText;

    running = false;
    audio.join();
}

/** A host's audio thread: a block every 5 ms, noted as the plugin's processBlock does, while it lives. */
class RunningAudio
{
public:
    explicit RunningAudio (DeviceSession& sessionToRun)
        : session (sessionToRun)
    {
    }

    ~RunningAudio()
    {
        running = false;
        thread.join();
    }

private:
    DeviceSession& session;
    std::atomic<bool> running { true };
    std::thread thread { [this]
                         {
                             while (running)
                             {
                                 session.noteAudioRunning();
                                 juce::Thread::sleep (5);
                             }
                         } };
};

TEST (DeviceSession, AHostsReleaseAndPrepareDoNotHastenTheRetries)
{
    // A device whose every connection fails: no answer of its passes the checks.
    DeviceSettings failing;
    failing.corruptChecksum = true;
    DevicePort port (failing);
    TestValues values;
    DeviceSession session (values);
    session.setPort (port.getPort());
    RunningAudio audio (session);

    session.setConnectionWanted (true, true);
    ASSERT_TRUE (eventually ([&] { return attemptsSeen (port.device) > 0; })) << session.getReport().statusText;
    const auto firstAttempt = test::now();

    // The host releases and prepares the instance every 150 ms while its audio runs.
    constexpr int cyclingMs = 3500, cycleMs = 150;

    while (test::now() - firstAttempt < cyclingMs)
    {
        juce::Thread::sleep (cycleMs);
        session.setConnectionWanted (false, true);
        session.setConnectionWanted (true, true);
    }

    // At most once a second; one more allowed for an attempt on its way as the watch ends.
    const auto allowed = 2 + (int) (test::now() - firstAttempt) / DeviceSession::retryIntervalMs;
    EXPECT_LE (attemptsSeen (port.device), allowed) << "the host's cycling started the retry clock afresh";

    // The person's Connect asks again.
    juce::Thread::sleep (DeviceSession::retryIntervalMs / 10);
    const auto attempts = attemptsSeen (port.device);
    session.setConnectionWanted (true, false);
    EXPECT_TRUE (eventually ([&] { return attemptsSeen (port.device) > attempts; }));
}

TEST (DeviceSession, NoAttemptIsMadeWhileAFindIsProbingPorts)
{
    // A device that answers slowly keeps the find's probe on its port for a while.
    DeviceSettings slow;
    slow.delayMs = 600;
    DevicePort port (slow);

    {
        DeviceFinder finder;
        ASSERT_TRUE (finder.find ({ port.device.getPortPath() }));

        DeviceSession session;
        session.setPort (port.getPort());
        session.setConnectionWanted (true, false);

        juce::Thread::sleep (200);

        // Its answers are still on their way, so the find is too, unless the machine stalled for long.
        if (DeviceFinder::isAnyFindRunning())
        {
            EXPECT_EQ (session.getReport().statusText, messages::disconnected) << "an attempt went out during the find";
        }

        ASSERT_TRUE (DeviceFinder::waitForFindsToEnd (DeviceFinder::probeTimeLimitMs + 5000));
        EXPECT_TRUE (eventually ([&] { return isUp (session); })) << session.getReport().statusText;
        EXPECT_NE (session.getReport().statusText, messages::portBusy);
    }

    // The find's result was posted to a message loop this test does not run.
    juce::MessageManager::deleteInstance();
}

TEST (DeviceSession, AnInstanceWithoutValuesOfItsOwnTakesTheDevicesAndOneWithThemWritesThem)
{
    DevicePort port;
    port.device.setControl (delayFeedbackId, 1111);
    port.device.setControl (globalBypassId, bypassOnWire);

    {
        TestValues values;
        DeviceSession session (values);
        session.setPort (port.getPort());
        session.setConnectionWanted (true, false);
        // The device's values are taken one row after another: both are waited for.
        ASSERT_TRUE (
            eventually ([&] { return values.get (delayFeedbackId) == 1111 && values.get (globalBypassId) != 0; }))
            << session.getReport().statusText;
        EXPECT_EQ (values.get (globalBypassId), 1) << "bypass on is 1 in the table's terms";
        EXPECT_TRUE (session.getValuesToSave().own);
    }

    // A session saved with bypass off and its own feedback, recalled on that device.
    port.device.setControl (globalBypassId, 0);
    TestValues values;
    DeviceSession session (values);
    ControlMap saved;

    for (const auto& control : controlTable)
        saved[control.id] =
            port.device.getControl (control.id) > control.maximum ? 0 : port.device.getControl (control.id);

    saved[delayFeedbackId] = 2222;
    saved[globalBypassId] = 1;
    session.restoreValues (saved, true);
    session.setPort (port.getPort());
    session.setConnectionWanted (true, false);

    EXPECT_TRUE (eventually ([&] { return port.device.getControl (delayFeedbackId) == 2222; }));
    EXPECT_TRUE (eventually ([&] { return port.device.getControl (globalBypassId) == bypassOnWire; }))
        << "bypass on goes out as 0xFFFF";
    EXPECT_EQ (values.get (delayFeedbackId), 2222);

    // A change of the instance's values reaches the device.
    values.set (delayFeedbackId, 3333);
    EXPECT_TRUE (eventually ([&] { return port.device.getControl (delayFeedbackId) == 3333; }));
}

TEST (DeviceSession, ValuesReachTheHostOutsideTheSessionsLock)
{
    DevicePort port;
    port.device.setControl (delayFeedbackId, 1111);
    HostValues values;

    {
        DeviceSession session (values);
        values.session = &session;

        // On the caller's thread: a restored session, not the instance's own.
        session.restoreValues ({ { delayFeedbackId, 2222 } }, false);
        EXPECT_EQ (values.get (delayFeedbackId), 2222);
        EXPECT_FALSE (session.getValuesToSave().own);

        // On the session's thread: the device's values, taken when it is reached.
        session.setPort (port.getPort());
        session.setConnectionWanted (true, false);
        EXPECT_TRUE (eventually ([&] { return values.get (delayFeedbackId) == 1111; }))
            << session.getReport().statusText;
        EXPECT_EQ (values.blockedTakes.load(), 0) << "a value was given to the host under the session's lock";

        values.session = nullptr;
        ASSERT_TRUE (eventually ([&] { return values.helpersRunning == 0; }));
    }
}

/** An instance's values whose setter, once armed, holds the next value for one row back until
    the test lets it go: a host slow to take values while other values for the row meet them.
*/
class SlowHostValues : public TestValues
{
public:
    void takeValue (std::size_t row, int value) override
    {
        if (row == heldRow && armed && ! holding.exchange (true))
            eventually ([&] { return released.load(); }, 10000);

        TestValues::takeValue (row, value);
    }

    std::size_t heldRow = numControls;
    std::atomic<bool> armed { false }, holding { false }, released { false };
};

TEST (DeviceSession, ARecallThatMeetsTheDevicesValuesOnTheirWayToTheHostWins)
{
    DevicePort port;
    port.device.setControl (delayFeedbackId, 1111);
    SlowHostValues values;
    values.heldRow = rowOf (delayFeedbackId);
    values.armed = true;
    DeviceSession session (values);

    // The device's values are taken, and the host is still putting them into the parameters.
    session.setPort (port.getPort());
    session.setConnectionWanted (true, false);
    ASSERT_TRUE (eventually ([&] { return values.holding.load(); })) << session.getReport().statusText;

    // A saved session recalled meanwhile: its values are the later choice.
    session.restoreValues ({ { delayFeedbackId, 2222 } }, true);
    EXPECT_EQ (values.get (delayFeedbackId), 2222);
    values.released = true;

    EXPECT_TRUE (eventually ([&] { return port.device.getControl (delayFeedbackId) == 2222; }));
    juce::Thread::sleep (6 * DeviceSession::passIntervalMs);
    EXPECT_EQ (values.get (delayFeedbackId), 2222) << "the device's older value overwrote the recall";
    EXPECT_EQ (port.device.getControl (delayFeedbackId), 2222);
    EXPECT_EQ (session.getValuesToSave().values.at (delayFeedbackId), 2222);
}

TEST (DeviceSession, TheDevicesValuesThatMeetARecallOnItsWayToTheHostWinWhenTheRecallIsNotItsOwn)
{
    DevicePort port;
    port.device.setControl (delayFeedbackId, 1111);
    SlowHostValues values;
    values.heldRow = rowOf (delayFeedbackId);
    DeviceSession session (values);
    connectAsThePerson (session, port);
    ASSERT_TRUE (eventually ([&] { return values.get (delayFeedbackId) == 1111; }));

    // A saved session's values, only what it showed, held up on their way to the host; the
    // device's values are taken for them meanwhile.
    values.armed = true;
    std::thread recall ([&] { session.restoreValues ({ { delayFeedbackId, 2222 } }, false); });
    ASSERT_TRUE (eventually ([&] { return values.holding.load(); }));
    EXPECT_TRUE (eventually ([&] { return session.getValuesToSave().own; })) << "the device's values were not taken";
    juce::Thread::sleep (2 * DeviceSession::passIntervalMs);
    values.released = true;
    recall.join();

    juce::Thread::sleep (6 * DeviceSession::passIntervalMs);
    EXPECT_EQ (values.get (delayFeedbackId), 1111) << "the recall's older value overwrote the device's";
    EXPECT_EQ (port.device.getControl (delayFeedbackId), 1111) << "the recall's value was written to the device";
}

/** Ways a person moves from one port to another while the first is still in its handshake. */
struct PortChange
{
    const char* name;
    bool cancelFirst; // Cancel (the person's Disconnect) before the other port is chosen
};

class DeviceSessionPortChange : public ::testing::TestWithParam<PortChange>
{
};

TEST_P (DeviceSessionPortChange, TheChosenPortIsTheOneTalkedTo)
{
    DeviceSettings slow;
    slow.delayMs = 400;
    DevicePort first (slow), second;
    first.device.setControl (delayFeedbackId, 1111);
    second.device.setControl (delayFeedbackId, 2222);

    DeviceSession session;
    session.setPort (first.getPort());
    session.setConnectionWanted (true, false);
    ASSERT_TRUE (first.device.waitForRequests (1, 5000));
    ASSERT_FALSE (session.getReport().connected);

    if (GetParam().cancelFirst)
        session.setConnectionWanted (false, false);

    session.setPort (second.getPort());
    session.setConnectionWanted (true, false);
    ASSERT_TRUE (eventually ([&] { return isUp (session); })) << session.getReport().statusText;

    // The first device's handshake may still be answered; after that, only the second is spoken to.
    juce::Thread::sleep (2 * slow.delayMs);
    first.device.clearRequests();
    second.device.clearRequests();
    EXPECT_TRUE (second.device.waitForRequests (1, 5000)) << "the chosen port is not polled";
    EXPECT_TRUE (first.device.getRequests().empty()) << "the port let go is still polled";
    EXPECT_EQ (session.getReport().controls[delayFeedbackId].value, 2222) << "another port's values are shown";
}

INSTANTIATE_TEST_SUITE_P (DeviceSession, DeviceSessionPortChange,
                          ::testing::Values (PortChange { "ChosenDirectly", false },
                                             PortChange { "AfterCancel", true }),
                          [] (const ::testing::TestParamInfo<PortChange>& change)
                          { return std::string (change.param.name); });

TEST (DeviceSession, AnotherDeviceIsNotAskedAgainWhenAHostPausesItsAudio)
{
    DeviceSettings other;
    other.identity = "OTHERBOARD";
    DevicePort port (other);
    TestValues values;
    DeviceSession session (values);
    session.setPort (port.getPort());

    std::atomic<bool> running { true }, paused { false };
    auto audio = std::thread (
        [&]
        {
            while (running)
            {
                if (! paused)
                    session.noteAudioRunning();

                juce::Thread::sleep (5);
            }
        });

    session.setConnectionWanted (true, true);
    EXPECT_TRUE (eventually ([&] { return session.getReport().anotherDevice; })) << session.getReport().statusText;
    const auto attempts = attemptsSeen (port.device);

    // An LV2 deactivated and activated again: the port is let go and wanted again.
    paused = true;
    juce::Thread::sleep (DeviceSession::audioStoppedMs + 500);
    paused = false;
    juce::Thread::sleep (watchForRetriesMs);
    EXPECT_EQ (attemptsSeen (port.device), attempts) << "the other device was asked again without the person's Connect";

    // And it still says why it does not connect.
    const auto report = session.getReport();
    EXPECT_TRUE (report.anotherDevice);
    EXPECT_EQ (report.statusText, messages::notQuorvan);

    running = false;
    audio.join();
}

TEST (DeviceSession, AValueChosenOverOneHeldAboveItsMaximumIsTheInstancesAtOnce)
{
    constexpr int delay2RoutingId = 27; // maximum 3
    const auto row = rowOf (delay2RoutingId);
    TestValues values;
    DeviceSession session (values);

    // A restored session holding 9, as the device did: shown as the maximum, saved as 9.
    session.restoreValues ({ { delay2RoutingId, 9 } }, true);
    ASSERT_EQ (values.get (delay2RoutingId), 3);
    ASSERT_EQ (session.getValuesToSave().values.at (delay2RoutingId), 9);

    // The maximum chosen where it already shows, with no pass of the session's thread yet.
    values.set (delay2RoutingId, 3);
    session.valueChosen (row);
    EXPECT_EQ (session.getValuesToSave().values.at (delay2RoutingId), 3);
    EXPECT_FALSE (session.getReport().controls[delay2RoutingId].aboveMaximum);

    // Another value set by the host alone is the instance's at once too.
    session.restoreValues ({ { delay2RoutingId, 9 } }, true);
    values.set (delay2RoutingId, 2);
    EXPECT_EQ (session.getValuesToSave().values.at (delay2RoutingId), 2);
}

} // namespace
} // namespace kolt
