// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
/*
    An example program for the link, built both ways a JUCE project takes it in:
    as the kolt_link JUCE module (juce_module/) and with add_subdirectory
    (add_subdirectory/).

        WriteAndReadBack /dev/ttyACM0

    Connects, takes the read of all 44 controls, writes control 3 ("Delay
    feedback") to its value + 1, waits until the link's worker has taken the
    write, asks for a fresh read and checks the written value in it; then puts the
    old value back the same way. Exits 0 when both values read back, 1 with the
    link's status text on a failure, 2 on a wrong command line.
*/

#include <kolt_link/kolt_link.h>

#include <iostream>

namespace
{

/** The connecting pass ends, or fails with a time-out of its own, well within this. */
constexpr int snapshotWaitMs = 8000;

/** The worker takes queued writes at the start of its next pass, about 50 ms away. */
constexpr int writeTakenWaitMs = 2000;

constexpr int pollIntervalMs = 10;

/** The control written and restored: "Delay feedback". */
constexpr int controlId = 3;

/** Polls the condition until it holds (true) or the time is up (false). */
template<typename Condition>
bool waitFor (Condition condition, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return false;

        juce::Thread::sleep (pollIntervalMs);
    }

    return true;
}

/** The link's next read of all controls; fails with the link's status text when none comes. */
kolt::ControlMap takeSnapshot (kolt::Link& link)
{
    kolt::ControlMap controls;

    if (! waitFor ([&] { return link.takeSnapshot (controls); }, snapshotWaitMs))
        juce::ConsoleApplication::fail (link.getStatusText());

    if (controls.size() != kolt::numControls)
        juce::ConsoleApplication::fail ("Read " + juce::String ((int) controls.size()) + " controls, not 44");

    return controls;
}

/** Queues one write, waits until the worker has taken it (so that the refresh
    cannot discard it), then refreshes and returns the value read back.
*/
int writeAndReadBack (kolt::Link& link, int id, int value)
{
    link.setControl (id, value);

    if (! waitFor ([&] { return ! link.hasQueuedWrites(); }, writeTakenWaitMs))
        juce::ConsoleApplication::fail ("The write was not taken: " + link.getStatusText());

    link.requestRefresh();
    return takeSnapshot (link).at (id);
}

void run (const juce::ArgumentList& args)
{
    if (args.size() != 1 || args[0].isOption())
        juce::ConsoleApplication::fail ("Usage: WriteAndReadBack PORT (for example /dev/ttyACM0 or COM14)", 2);

    kolt::Link link;
    link.connect (args[0].text);

    const auto controls = takeSnapshot (link);
    std::cout << controls.size() << " controls read" << std::endl;

    const auto* info = kolt::findControl (controlId);
    const auto original = controls.at (controlId);
    const auto written = original < info->maximum ? original + 1 : original - 1;

    const auto readBack = writeAndReadBack (link, controlId, written);
    std::cout << "control " << controlId << " (" << info->name << ") written " << written << ", read back " << readBack
              << std::endl;

    if (readBack != written)
        juce::ConsoleApplication::fail ("The written value did not read back");

    if (writeAndReadBack (link, controlId, original) != original)
        juce::ConsoleApplication::fail ("The old value did not read back");

    std::cout << "control " << controlId << " restored to " << original << std::endl;
    std::cout << link.getStatusText() << std::endl;
    link.disconnect();
}

} // namespace

int main (int argc, char* argv[])
{
    juce::ConsoleApplication app;
    app.addHelpCommand ("--help|-h",
                        "Usage: WriteAndReadBack PORT\n"
                        "Connects to a QUORVAN device on PORT, reads its 44 controls, writes control 3\n"
                        "(Delay feedback) and reads it back, then restores it. Exits 0 when both read back.",
                        false);
    app.addDefaultCommand ({ "", "PORT", "Writes control 3 and reads it back", "", run });
    return app.findAndRunCommand (argc, argv);
}
