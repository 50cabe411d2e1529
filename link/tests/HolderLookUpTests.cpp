// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
// The holder look-up on a machine whose processes hold many descriptors. These
// tests run alone (ctest's RUN_SERIAL): every look-up on the machine, the other
// tests' included, pays for the descriptors they hold, and a look-up that runs out
// of its share of the open's time lets a port open beside a holder without a lock.
#include "link/Link.h"
#include "link/SerialPort.h"
#include "link/native/PortHolders.h"
#include "link/tests/ManyDescriptors.h"
#include "link/tests/OpenOutcome.h"
#include "link/tests/PseudoTerminal.h"
#include "tests/support/Waiting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace kolt
{
namespace
{

using native::PortHolders;

/** A budget no look-up in these tests reaches, so that only an exit request or a zero budget stops one. */
constexpr int noBudgetMs = 60000;

/** As many descriptors as a browser or a host that has run for days holds. */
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

    // A look-up cut short leaves the port to the lock and the exclusive mode: it opens.
    SerialPort port;
    EXPECT_EQ (openOutcome (port, pty.getPortPath()), "opened");
}

TEST (HolderLookUp, LinksDestroyedJustAfterConnectReturnWithinTheStopBound)
{
    PseudoTerminal pty;
    const ManyDescriptors others (manyDescriptors);
    ASSERT_TRUE (others.isReady());

    double slowestDestructionMs = 0;

    for (const int lifeMs : { 0, 5, 20, 60 })
    {
        auto link = std::make_unique<Link>();
        link->connect (pty.getPortPath());
        juce::Thread::sleep (lifeMs);

        const auto destroyStart = now();
        link.reset();
        slowestDestructionMs = std::max (slowestDestructionMs, now() - destroyStart);
    }

    EXPECT_LT (slowestDestructionMs, Link::stopTimeoutMs);

    SerialPort port;
    EXPECT_EQ (openOutcome (port, pty.getPortPath()), "opened") << "a destroyed link left the port taken";
}

} // namespace
} // namespace kolt
