// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include "../MainComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kolt::panel
{

/** The panel's test mode: drives the window the way a person would, step by step,
    and reports on standard output what the window shows.

    Without a port of its own it first shows what the port box offers at start
    (the remembered port) and waits before touching anything, then presses Find
    device and at once Connect. With one, it presses Connect for it. Then it
    reads the 44 controls off the screen with their ranges and bits, moves to
    control 3 with Tab and raises it with the Up key, once and then with key
    auto-repeat, types a value above a control's maximum, flips a bit of "Solo
    mask" with Return, and watches the counters' plot. It announces that the
    device may go, waits for the failure and for the panel to wait for the
    device, announces that the device may come back and waits for the panel to
    reconnect by itself; it announces that a new port may appear and then go,
    and waits for the list to follow; it checks that the rows line up at several
    window sizes; last it looks at the window at 200 % display scale. At each of these points it saves a screenshot of
   the window (an X screenshot through ImageMagick's import, or the component's own snapshot where import is missing).

    Every wait is bounded; the first step that fails ends the run with exit
    status 1 and a line saying what was not seen.
*/
class PanelScript : private juce::Thread
{
public:
    /** A script for the panel in window; portName empty: the port the box offers at start. */
    PanelScript (MainComponent& panel, juce::DocumentWindow& window, juce::String portName, juce::File shotFolder);
    ~PanelScript() override;

    void start() { startThread(); }

    /** How long a step may wait for what it expects to see. */
    static constexpr int stepTimeoutMs = 20000;

private:
    void run() override;
    void runSteps();
    void connect();
    void sayControls (const juce::String& prefix);
    void useTheKeyboard();
    void loseAndRegainTheDevice();
    void followNewPort();

    /** Sizes the window to several sizes and says whether, at each, the number boxes
        of the rows in a column stand one above the other.
    */
    void checkRowsLineUp();

    /** Rests the mouse on a row's name and says what its tooltip shows. */
    void showTooltipOf (ControlRow& row);

    /** Waits until the change of a row has been settled by a read and says what the row then shows. */
    void sayReadBack (const ControlRow& row, int snapshotsBefore);

    /** Runs a function on the message thread and waits for it (bounded). After a time-out
        the function is never run: it may refer to the waiting step's own variables.
    */
    void onMessageThread (std::function<void()> function);

    /** Waits until a condition, tested on the message thread, holds; false after timeoutMs. */
    bool waitFor (std::function<bool()> condition, int timeoutMs = stepTimeoutMs);

    void pressKey (const juce::KeyPress& key);
    void takeScreenshot (const juce::String& name);
    void say (const juce::String& line);

    MainComponent& panel;
    juce::DocumentWindow& window;
    const juce::String portName;
    const juce::File shotFolder;

    JUCE_DECLARE_NON_COPYABLE (PanelScript)
};

} // namespace kolt::panel
