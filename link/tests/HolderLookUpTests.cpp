// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
// The holder look-up on a machine whose processes hold many descriptors. These
// tests run alone (ctest's RUN_SERIAL): every look-up on the machine, the other
// tests' included, pays for the descriptors they hold, and a look-up that runs out
// of its share of the open's time reads the port as busy.
#include "link/Link.h"
#include "link/Messages.h"
#include "link/SerialPort.h"
#include "link/native/PortHolders.h"
#include "link/tests/HoldersLine.h"
#include "link/tests/ManyDescriptors.h"
#include "link/tests/OpenOutcome.h"
#include "link/tests/OpenWatch.h"
#include "link/tests/PseudoTerminal.h"
#include "sim/SimulatedDevice.h"
#include "tests/support/Waiting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace kolt
{
namespace
{

using native::PortHolders;

/** A budget no look-up in these tests reaches, so that only an exit request or a zero budget stops one. */
constexpr int noBudgetMs = 60000;

/** As many descriptors as the programs of a desktop hold: a browser, hosts that
    have run for days, services.
*/
constexpr int manyDescriptors = 100000;

using test::now;

using test::openOutcome;

TEST (HolderLookUp, FindsARealHolderAmongManyDescriptorsAndNoneWhereThereIsNone)
{
    PseudoTerminal pty;

    {
        const ManyDescriptors others (manyDescriptors);
        ASSERT_TRUE (others.isReady());

        const auto none = PortHolders::findOtherProcess (pty.getPortPath(), noBudgetMs, noBudgetMs);
        EXPECT_EQ (none.processId, 0);
        EXPECT_TRUE (none.finished);
    }

    // The terminal sits among the holder's descriptors, half of them opened before it.
    const ManyDescriptors holder (manyDescriptors, pty.getPortPath());
    ASSERT_TRUE (holder.isReady());

    for (int round = 0; round < 2; ++round)
    {
        const auto found = PortHolders::findOtherProcess (pty.getPortPath(), noBudgetMs, noBudgetMs);
        EXPECT_EQ (found.processId, holder.getHolderOfFile()) << "round " << round;
        EXPECT_TRUE (found.finished);
    }
}

TEST (HolderLookUp, StopsAtItsDeadlineAndAtTheThreadsExitRequest)
{
    PseudoTerminal pty;
    const ManyDescriptors others (manyDescriptors);
    ASSERT_TRUE (others.isReady());

    EXPECT_FALSE (PortHolders::findOtherProcess (pty.getPortPath(), 0, noBudgetMs).finished);

    struct LookingThread : public juce::Thread
    {
        explicit LookingThread (juce::String path)
            : juce::Thread ("look-up"), portPath (std::move (path))
        {
        }

        void run() override
        {
            signalThreadShouldExit();
            result = PortHolders::findOtherProcess (portPath, noBudgetMs, noBudgetMs);
        }

        const juce::String portPath;
        PortHolders::LookUp result;
    };

    LookingThread thread (pty.getPortPath());
    thread.startThread();
    ASSERT_TRUE (thread.waitForThreadToExit (Link::stopTimeoutMs));
    EXPECT_FALSE (thread.result.finished) << "the look-up went on after the exit request";
    EXPECT_EQ (thread.result.processId, 0);
}

TEST (HolderLookUp, APortHeldWithAPlainOpenAmongManyDescriptorsIsRefusedAndItsLineLeftAlone)
{
    // The simulated device, whose trace shows every request that reaches it.
    sim::SimulatedDevice device;
    const auto path = device.getPortPath();
    std::mutex traceLock;
    std::vector<juce::String> trace;
    device.setTraceSink (
        [&] (const juce::String& line)
        {
            const std::lock_guard<std::mutex> hold (traceLock);
            trace.push_back (line);
        });

    // A window on the line, to see it as its holder left it: a descriptor of this
    // process, which no look-up counts against it.
    const int window = ::open (path.toRawUTF8(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE (window, 0);
    ASSERT_TRUE (test::setHoldersLine (window));
    const auto holdersLine = test::describeLine (window);

    // 250 processes holding 400 descriptors each; one of them has the port open as
    // cat or pyserial opens it, with no lock and no lock file.
    const ManyDescriptors others (manyDescriptors, path);
    ASSERT_TRUE (others.isReady());

    test::OpenWatch opens (path);
    ASSERT_TRUE (opens.isWatching());

    {
        Link link;
        link.connect (path);

        // The holder is found, or, on a machine too busy for the look-up to finish in
        // its time, the port reads busy all the same.
        const auto refused = [&]
        {
            const auto status = link.getStatusText();
            return status == messages::portBusy || status == messages::holderSearchUnfinished;
        };

        EXPECT_TRUE (test::eventually (refused, 15000)) << "the link shows \"" << link.getStatusText() << "\"";
        EXPECT_FALSE (link.isConnected());
    }

    EXPECT_EQ (opens.takeOpens(), 0) << "the held port was opened";
    EXPECT_EQ (test::describeLine (window), holdersLine);

    {
        const std::lock_guard<std::mutex> hold (traceLock);
        EXPECT_TRUE (trace.empty()) << "the device was spoken to: " << trace.front();
    }

    EXPECT_TRUE (device.getRequests().empty());

    // Given the time it needs, the look-up names the holder.
    const auto found = PortHolders::findOtherProcess (path, noBudgetMs, noBudgetMs);
    EXPECT_EQ (found.processId, others.getHolderOfFile());
    EXPECT_TRUE (found.finished);

    device.setTraceSink ({});
    ::close (window);
}

TEST (HolderLookUp, LinksDestroyedJustAfterConnectReturnWithinTheStopBound)
{
    PseudoTerminal pty;
    double slowestDestructionMs = 0;

    {
        const ManyDescriptors others (manyDescriptors);
        ASSERT_TRUE (others.isReady());

        for (const int lifeMs : { 0, 5, 20, 60 })
        {
            auto link = std::make_unique<Link>();
            link->connect (pty.getPortPath());
            juce::Thread::sleep (lifeMs);

            const auto destroyStart = now();
            link.reset();
            slowestDestructionMs = std::max (slowestDestructionMs, now() - destroyStart);
        }
    }

    EXPECT_LT (slowestDestructionMs, Link::stopTimeoutMs);

    SerialPort port;
    EXPECT_EQ (openOutcome (port, pty.getPortPath()), "opened") << "a destroyed link left the port taken";
}

} // namespace
} // namespace kolt
