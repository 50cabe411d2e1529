// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "modules/kolt_ui/edits/EditTracker.h"

#include "sim/SimulatedDevice.h"
#include "tests/support/Waiting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <ostream>
#include <thread>

namespace kolt
{
namespace
{

using sim::DeviceSettings;
using sim::SimulatedDevice;

using test::now;

constexpr int delayFeedbackId = 3;
constexpr int filterCutoffId = 4;
constexpr int globalBypassId = 20;

/** How often the tests call update(), as a panel's timer does. */
constexpr int updateEveryMs = 20;

/** The longest a settled state may take: a few worker passes, with room for a loaded machine. */
constexpr int settleTimeoutMs = 5000;

/** A link on the simulated device, driven through an EditTracker as the panel drives it. */
class EditTrackerTest : public ::testing::Test
{
protected:
    explicit EditTrackerTest (DeviceSettings settings = {})
        : device (settings)
    {
    }

    void SetUp() override
    {
        tracker.connect (device.getPortPath());
        ASSERT_TRUE (updateUntil ([this] { return tracker.isConnected() && tracker.getNumReadsTaken() > 0; }))
            << link.getStatusText();
    }

    /** Calls update() every updateEveryMs until the condition holds; false after timeoutMs. */
    bool updateUntil (const std::function<bool()>& condition, int timeoutMs = settleTimeoutMs)
    {
        const auto deadline = now() + timeoutMs;

        while (now() < deadline)
        {
            tracker.update();

            if (condition())
                return true;

            juce::Thread::sleep (updateEveryMs);
        }

        return false;
    }

    bool settle()
    {
        return updateUntil ([this] { return ! tracker.hasPendingEdits(); });
    }

    EditTracker::ControlState stateOf (int id) const
    {
        const auto state = tracker.getControl (id);
        return state ? *state : EditTracker::ControlState {};
    }

    std::vector<int> markedIds() const
    {
        std::vector<int> marked;

        for (const auto& [id, state] : tracker.getControls())
            if (state.ignored)
                marked.push_back (id);

        return marked;
    }

    /** Edits one control through a list of values, gapMs apart, calling update() in
        between as a message thread does; counts every update at which the control
        showed anything but the latest value edited.
    */
    int editInSteps (int id, const std::vector<int>& values, int gapMs)
    {
        int wrongShows = 0;

        for (auto value : values)
        {
            EXPECT_TRUE (tracker.edit (id, value));
            const auto next = now() + gapMs;

            do
            {
                tracker.update();

                if (stateOf (id).value != value)
                    ++wrongShows;

                juce::Thread::sleep (juce::jmin (updateEveryMs, gapMs));
            } while (now() < next);
        }

        return wrongShows;
    }

    SimulatedDevice device;
    Link link;
    EditTracker tracker { link };
};

//==============================================================================
struct QuickEdits
{
    const char* what; // the case's name

    int numEdits, gapMs, step;
};

void PrintTo (const QuickEdits& c, std::ostream* out)
{
    *out << c.what;
}

class QuickEditsTest : public EditTrackerTest, public ::testing::WithParamInterface<QuickEdits>
{
};

// Key auto-repeat (30 ms), two presses (60 ms) and a drag (50 changes at a mouse's
// 16 ms): the value shown never springs back, the device ends with the last value, and
// nothing is marked, because the device took every write.
TEST_P (QuickEditsTest, TheLastValueReachesTheDeviceAndNothingIsMarked)
{
    const auto& c = GetParam();
    const auto start = device.getControl (delayFeedbackId);

    std::vector<int> values;

    for (int i = 1; i <= c.numEdits; ++i)
        values.push_back ((start + i * c.step) & 0xFFFF);

    EXPECT_EQ (editInSteps (delayFeedbackId, values, c.gapMs), 0) << c.what;
    ASSERT_TRUE (settle()) << c.what;

    EXPECT_EQ (device.getControl (delayFeedbackId), values.back()) << c.what;
    EXPECT_EQ (stateOf (delayFeedbackId).value, values.back()) << c.what;
    EXPECT_EQ (stateOf (delayFeedbackId).deviceValue, values.back()) << c.what;
    EXPECT_TRUE (markedIds().empty()) << c.what;
}

std::string caseName (const ::testing::TestParamInfo<QuickEdits>& param)
{
    return param.param.what;
}

INSTANTIATE_TEST_SUITE_P (Gaps, QuickEditsTest,
                          ::testing::Values (QuickEdits { "autoRepeat30ms", 20, 30, 1 },
                                             QuickEdits { "twoPresses60ms", 2, 60, 1 },
                                             QuickEdits { "sixPresses60ms", 6, 60, 1 },
                                             QuickEdits { "drag50Changes16ms", 50, 16, 97 }),
                          caseName);

// The fault that a tracker exists for: a read asked for just before an edit is made
// in the same pass as the edit's write, but before it. It must not judge that edit.
TEST_F (EditTrackerTest, AReadAskedJustBeforeAnEditDoesNotJudgeIt)
{
    auto value = device.getControl (delayFeedbackId);

    for (int round = 0; round < 15; ++round)
    {
        value = (value + 1) & 0xFFFF;
        tracker.requestRead();
        ASSERT_TRUE (tracker.edit (delayFeedbackId, value));
        ASSERT_TRUE (settle()) << "round " << round;
        ASSERT_TRUE (markedIds().empty()) << "round " << round;
        ASSERT_EQ (device.getControl (delayFeedbackId), value) << "round " << round;
    }
}

// Edits from another thread (a plugin's sender) while the message thread updates.
TEST_F (EditTrackerTest, EditsFromAnotherThreadSettleWithoutMarks)
{
    std::atomic<bool> editing { true };
    const auto start = device.getControl (filterCutoffId);
    constexpr int numEdits = 40;

    std::thread sender (
        [&]
        {
            for (int i = 1; i <= numEdits; ++i)
            {
                tracker.edit (filterCutoffId, start + i);
                juce::Thread::sleep (7);
            }

            editing = false;
        });

    updateUntil ([&] { return ! editing.load(); }, 10000);
    sender.join();

    ASSERT_TRUE (settle());
    EXPECT_EQ (device.getControl (filterCutoffId), start + numEdits);
    EXPECT_EQ (stateOf (filterCutoffId).value, start + numEdits);
    EXPECT_TRUE (markedIds().empty());
}

// A connection's own read may be published between update()'s look at the link's
// state and its take of the read, whenever the timer happens to fire: every new
// connection must still settle edits and answer "Read all".
TEST (EditTrackerConnections, EveryConnectionSettlesEditsWhateverTheMomentOfUpdate)
{
    SimulatedDevice device;
    Link link;
    EditTracker tracker { link };
    auto value = device.getControl (delayFeedbackId);

    const auto spinUntil = [&] (const std::function<bool()>& condition)
    {
        // No pause between updates: every moment of the handshake meets an update.
        for (const auto deadline = now() + settleTimeoutMs; now() < deadline;)
        {
            tracker.update();

            if (condition())
                return true;
        }

        return false;
    };

    constexpr int numConnections = 40;

    // A link that fails by itself (an answer later than Link::responseBudgetMs, as from a
    // simulator starved on a loaded machine) never comes up, or forgets the pending edits and
    // never brings the read asked of it: nothing the tracker promises. Such a connection is
    // made again, a few times at most; a read lost while the link stays up still fails.
    constexpr int linkFailuresAllowed = 3;
    int linkFailures = 0;

    const auto linkFailed = [&] (int round)
    {
        if (link.isConnected())
            return false;

        EXPECT_LT (++linkFailures, linkFailuresAllowed) << "round " << round << ": " << link.getStatusText();
        tracker.disconnect();
        return true;
    };

    for (int round = 0; round < numConnections && ! ::testing::Test::HasFailure(); ++round)
    {
        tracker.connect (device.getPortPath());

        // Until the handshake ends, the link shows "Connecting..."; after a failed one, why. The
        // text is looked at first: a handshake that passed raises the flag before it changes.
        const auto connectFailed = [&]
        {
            const auto handshakeOver = link.getStatusText() != messages::connecting;
            return handshakeOver && ! link.isConnected();
        };

        spinUntil ([&] { return tracker.isConnected() || connectFailed(); });

        if (! tracker.isConnected() && linkFailed (round))
        {
            --round;
            continue;
        }

        ASSERT_TRUE (tracker.isConnected()) << "round " << round << ": " << link.getStatusText();

        value = (value + 1) & 0xFFFF;
        ASSERT_TRUE (tracker.edit (delayFeedbackId, value)) << "round " << round;
        const auto editSettled = spinUntil ([&] { return ! tracker.hasPendingEdits(); });

        if (linkFailed (round))
        {
            --round;
            continue;
        }

        ASSERT_TRUE (editSettled) << "round " << round;
        EXPECT_EQ (device.getControl (delayFeedbackId), value) << "round " << round;
        EXPECT_FALSE (tracker.getControl (delayFeedbackId)->ignored) << "round " << round;

        const auto readsBefore = tracker.getNumReadsTaken();
        tracker.requestRead();
        spinUntil ([&] { return tracker.getNumReadsTaken() > readsBefore || ! link.isConnected(); });
        const auto readTaken = tracker.getNumReadsTaken() > readsBefore;

        if (! readTaken && linkFailed (round))
        {
            --round;
            continue;
        }

        ASSERT_TRUE (readTaken) << "round " << round << ": " << link.getStatusText();

        tracker.disconnect();
        ASSERT_TRUE (spinUntil ([&] { return ! link.isConnected(); })) << "round " << round;
    }
}

// An edit made the moment the link comes up, before an update() has seen the new
// connection: either it is refused, or it ends shown as the device holds it.
TEST (EditTrackerConnections, AnEditBeforeUpdateHasSeenTheConnectionIsNotLostFromView)
{
    SimulatedDevice device;
    Link link;
    EditTracker tracker { link };
    const auto held = device.getControl (delayFeedbackId);

    tracker.connect (device.getPortPath());

    for (const auto deadline = now() + settleTimeoutMs; ! link.isConnected() && now() < deadline;)
        juce::Thread::sleep (1);

    ASSERT_TRUE (link.isConnected()) << link.getStatusText();
    const auto accepted = tracker.edit (delayFeedbackId, held + 1);

    // Long enough for the worker to send a write taken at once, and for the reads asked for.
    for (const auto deadline = now() + 500; now() < deadline;)
    {
        tracker.update();
        juce::Thread::sleep (updateEveryMs);
    }

    ASSERT_TRUE (tracker.isConnected());
    EXPECT_FALSE (tracker.hasPendingEdits());
    EXPECT_EQ (device.getControl (delayFeedbackId), accepted ? held + 1 : held);
    ASSERT_TRUE (tracker.getControl (delayFeedbackId).has_value());
    EXPECT_EQ (tracker.getControl (delayFeedbackId)->value, device.getControl (delayFeedbackId));
}

// Starting afresh while the link stays up (reset(), or a connect() that the link
// ignores because it is connected already) brings no connection read of its own:
// edits must still settle, and "Read all" still read.
TEST_F (EditTrackerTest, StartingAfreshWhileTheLinkStaysUpStillSettlesEdits)
{
    const std::function<void()> startsAfresh[] = { [this] { tracker.reset(); },
                                                   [this] { tracker.connect (device.getPortPath()); } };

    for (size_t i = 0; i < std::size (startsAfresh); ++i)
    {
        startsAfresh[i]();
        ASSERT_TRUE (updateUntil ([this] { return tracker.isConnected(); })) << "case " << i;

        const auto value = device.getControl (delayFeedbackId) + 1;
        ASSERT_TRUE (updateUntil ([&] { return tracker.edit (delayFeedbackId, value); })) << "case " << i;
        ASSERT_TRUE (settle()) << "case " << i;
        EXPECT_EQ (device.getControl (delayFeedbackId), value) << "case " << i;
        EXPECT_EQ (stateOf (delayFeedbackId).value, value) << "case " << i;

        const auto readsBefore = tracker.getNumReadsTaken();
        tracker.requestRead();
        EXPECT_TRUE (updateUntil ([&] { return tracker.getNumReadsTaken() > readsBefore; })) << "case " << i;
    }
}

//==============================================================================
class IgnoringDeviceTest : public EditTrackerTest
{
protected:
    IgnoringDeviceTest()
        : EditTrackerTest (ignoring())
    {
    }

    static DeviceSettings ignoring()
    {
        DeviceSettings settings;
        settings.ignoreWrites = true;
        return settings;
    }
};

// A device that ignores writes: the row springs back to the device's value and is
// marked, after auto-repeat as after one press; once the device takes writes again,
// a new edit of another control settles unmarked and the earlier mark stays.
TEST_F (IgnoringDeviceTest, MarksOnlyWhereTheDeviceIgnoredTheWrite)
{
    const auto held = device.getControl (delayFeedbackId);

    editInSteps (delayFeedbackId, { held + 1, held + 2, held + 3, held + 4, held + 5 }, 30);
    ASSERT_TRUE (settle());

    EXPECT_EQ (device.getControl (delayFeedbackId), held);
    EXPECT_EQ (stateOf (delayFeedbackId).value, held);
    EXPECT_TRUE (stateOf (delayFeedbackId).ignored);
    EXPECT_EQ (stateOf (delayFeedbackId).ignoredEdit, held + 5);
    EXPECT_EQ (markedIds(), std::vector<int> { delayFeedbackId });

    auto settings = device.getSettings();
    settings.ignoreWrites = false;
    device.setSettings (settings);

    const auto cutoff = device.getControl (filterCutoffId) + 1;
    ASSERT_TRUE (tracker.edit (filterCutoffId, cutoff));
    ASSERT_TRUE (settle());

    EXPECT_EQ (device.getControl (filterCutoffId), cutoff);
    EXPECT_FALSE (stateOf (filterCutoffId).ignored);
    EXPECT_EQ (markedIds(), std::vector<int> { delayFeedbackId });

    // The mark goes when the next edit of that control is read back as written.
    ASSERT_TRUE (tracker.edit (delayFeedbackId, held + 7));
    ASSERT_TRUE (settle());
    EXPECT_TRUE (markedIds().empty());
}

//==============================================================================
// Only values a person could set go out: within 0 and the table's maximum, for a
// control of the table. "Global bypass" on goes out as 0xFFFF, and its read of
// 0xFFFF shows as 1, settled and not flagged.
TEST_F (EditTrackerTest, EditsOutsideTheTableAreRefusedAndBypassOnSettles)
{
    struct Case
    {
        int id, value;
        bool accepted;
    };

    const Case cases[] = {
        { delayFeedbackId, -1, false },
        { delayFeedbackId, 65536, false },
        { globalBypassId, 2, false },
        { 32, 64, false },
        { 89, 8192, false },
        { 21, 5, false },
        { 100, 0, false },
        { 32, 63, true },
        { 89, 8191, true },
        { globalBypassId, 1, true },
    };

    for (const auto& c : cases)
        EXPECT_EQ (tracker.edit (c.id, c.value), c.accepted) << "control " << c.id << " value " << c.value;

    ASSERT_TRUE (settle());

    EXPECT_EQ (device.getControl (32), 63);
    EXPECT_EQ (device.getControl (89), 8191);
    EXPECT_EQ (device.getControl (globalBypassId), 0xFFFF);
    EXPECT_EQ (device.getControl (delayFeedbackId), sim::DeviceModel::defaultValue (delayFeedbackId));

    const auto bypass = stateOf (globalBypassId);
    EXPECT_EQ (bypass.value, 1);
    EXPECT_EQ (bypass.deviceValue, 0xFFFF);
    EXPECT_FALSE (bypass.aboveMaximum);
    EXPECT_TRUE (markedIds().empty());
}

// A value above the maximum, set behind the panel's back: shown as read, flagged, not
// written back.
TEST_F (EditTrackerTest, AValueAboveTheMaximumIsShownAsReadAndFlagged)
{
    device.setControl (27, 1999);
    device.clearRequests();
    tracker.requestRead();

    ASSERT_TRUE (updateUntil ([this] { return stateOf (27).deviceValue == 1999; }));

    EXPECT_EQ (stateOf (27).value, 1999);
    EXPECT_TRUE (stateOf (27).aboveMaximum);
    EXPECT_FALSE (stateOf (27).ignored);

    for (const auto& request : device.getRequests())
        EXPECT_NE (request.command, 3) << "a write went out";
}

// Edits still on their way when the link goes down are forgotten, not marked, and a
// link that is not up takes no edit.
TEST_F (EditTrackerTest, EditsPendingWhenTheDeviceGoesAreForgotten)
{
    const auto held = device.getControl (delayFeedbackId);
    ASSERT_TRUE (tracker.edit (delayFeedbackId, held + 1));
    device.hangUp();

    ASSERT_TRUE (updateUntil ([this] { return ! tracker.isConnected(); }));
    EXPECT_FALSE (tracker.hasPendingEdits());
    EXPECT_TRUE (markedIds().empty());
    EXPECT_FALSE (tracker.edit (delayFeedbackId, held + 2));
}

} // namespace
} // namespace kolt
