// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "PanelScript.h"

#include <iostream>
#include <map>
#include <mutex>
#include <set>

namespace kolt::panel
{

namespace
{
/** Thrown by a step that did not see what it expected; what() says what. */
struct StepFailed : std::runtime_error
{
    explicit StepFailed (const juce::String& what)
        : std::runtime_error (what.toStdString())
    {
    }
};

constexpr int delayFeedbackId = 3;
constexpr int lfoTargetsId = 18;
constexpr int typedAboveMaximum = 99;
constexpr int autoRepeatPresses = 10;
constexpr int autoRepeatMs = 30;
constexpr int untouchedAtStartMs = 1500;
constexpr int delayTimeId = 2;
constexpr int soloMaskId = 89;
constexpr int maximumTabsBetweenControls = 3;
constexpr int screenshotTimeoutMs = 20000;
constexpr int settleMs = 400;
constexpr int minimumRiseSeen = 3;
constexpr float largeDisplayScale = 2.0f;
constexpr int tooltipTimeoutMs = 5000;
} // namespace

PanelScript::PanelScript (MainComponent& panelToDrive, juce::DocumentWindow& windowToDrive, juce::String port,
                          juce::File folder)
    : juce::Thread ("QuorvanKoltPanel script")
    , panel (panelToDrive)
    , window (windowToDrive)
    , portName (std::move (port))
    , shotFolder (std::move (folder))
{
}

PanelScript::~PanelScript()
{
    stopThread (stepTimeoutMs);
}

void PanelScript::run()
{
    int exitStatus = 0;

    try
    {
        runSteps();
        say ("script passed");
    }
    catch (const StepFailed& e)
    {
        say (juce::String ("FAILED: ") + e.what());
        exitStatus = 1;
    }

    juce::MessageManager::callAsync (
        [exitStatus]
        {
            if (auto* app = juce::JUCEApplicationBase::getInstance())
            {
                app->setApplicationReturnValue (exitStatus);
                app->systemRequestedQuit();
            }
        });
}

void PanelScript::runSteps()
{
    if (! shotFolder.createDirectory())
        throw StepFailed ("cannot make the screenshot folder " + shotFolder.getFullPathName());

    connect();
    sayControls ("");
    takeScreenshot ("connected");

    useTheKeyboard();

    // The counters' plot moves while the device counts losses and errors.
    if (! waitFor (
            [this]
            {
                auto& plot = panel.getStatusPlot();
                return plot.getLossesRise() >= minimumRiseSeen && plot.getErrorsRise() >= minimumRiseSeen
                       && plot.isLossesRising() && plot.isErrorsRising();
            }))
        throw StepFailed ("the plot did not show both counters rising; status: " + panel.getLastStatusText());

    juce::String plotLine, marked;
    onMessageThread (
        [&]
        {
            // Legend and status line in one look: both come from the same read of the status.
            auto& plot = panel.getStatusPlot();
            plotLine = "plot: losses +" + juce::String (plot.getLossesRise()) + ", errors +"
                       + juce::String (plot.getErrorsRise()) + " over " + juce::String (plot.getNumSamples())
                       + " samples; legend losses " + juce::String (plot.getLatest().losses) + " errors "
                       + juce::String (plot.getLatest().errors) + "; status: " + panel.getPortBar().getShownStatus();

            juce::StringArray ids;

            for (auto* row : panel.getControlGrid().getRows())
                if (row->isWriteIgnored())
                    ids.add (juce::String (row->getControlId()));

            marked = ids.isEmpty() ? juce::String ("none") : ids.joinIntoString (" ");
        });
    say (plotLine);
    say ("rows marked as ignored: " + marked);
    takeScreenshot ("plot");

    showTooltipOf (*panel.getControlGrid().findRow (delayFeedbackId));

    loseAndRegainTheDevice();
    followNewPort();
    checkRowsLineUp();

    // Readable at 200 % display scale.
    // As on a display set to 200 %: the window keeps its size in scaled units, so it has twice the pixels.
    onMessageThread (
        [this]
        {
            const auto size = window.getBounds();
            juce::Desktop::getInstance().setGlobalScaleFactor (largeDisplayScale);
            window.setBounds (size.withPosition (0, 0));
            window.repaint();
        });
    juce::Thread::sleep (settleMs * 3);
    takeScreenshot ("scale-200");
}

void PanelScript::checkRowsLineUp()
{
    // The default size, the narrowest width, and sizes whose rows fall on fractions of a pixel.
    const juce::Point<int> sizes[] { { 1280, 900 }, { 1040, 760 }, { 1111, 877 }, { 1500, 1013 } };
    juce::Rectangle<int> sizeBefore;
    onMessageThread ([&] { sizeBefore = window.getBounds(); });

    for (const auto size : sizes)
    {
        onMessageThread ([&] { window.setSize (size.x, size.y); });
        juce::Thread::sleep (settleMs);

        // The left and right edges of each row's number box, per column and kind of row
        // (a mask's box stands left of its bits, a level's right of its slider).
        std::map<std::pair<int, bool>, std::set<std::pair<int, int>>> edges;
        onMessageThread (
            [&]
            {
                auto& grid = panel.getControlGrid();

                for (auto* row : grid.getRows())
                {
                    auto& value = row->getValueComponent();

                    for (auto* child : value.getChildren())
                        if (auto* box = dynamic_cast<juce::Label*> (child))
                        {
                            const auto area = grid.getLocalArea (box, box->getLocalBounds());
                            edges[{ row->getX(), row->getNumBitButtons() > 0 }].insert (
                                { area.getX(), area.getRight() });
                        }
                }
            });

        juce::StringArray apart;

        for (const auto& [column, boxEdges] : edges)
            if (boxEdges.size() > 1)
                apart.add ("column at x " + juce::String (column.first) + (column.second ? " (masks)" : "") + ": "
                           + juce::String ((int) boxEdges.size()) + " different box positions");

        say ("rows at " + juce::String (size.x) + " x " + juce::String (size.y) + ": "
             + (edges.empty()     ? juce::String ("no number boxes found")
                : apart.isEmpty() ? juce::String ("number boxes line up")
                                  : apart.joinIntoString ("; ")));
    }

    onMessageThread ([&] { window.setBounds (sizeBefore); });
    juce::Thread::sleep (settleMs);
}

void PanelScript::connect()
{
    auto& bar = panel.getPortBar();

    if (portName.isNotEmpty())
    {
        onMessageThread (
            [&]
            {
                bar.setPortName (portName);
                bar.getConnectButton().triggerClick();
            });
        say ("pressed Connect for " + portName);
    }
    else
    {
        // What the panel offers at start, before anything is touched: the remembered port, and no probe.
        juce::String boxText, firstOffer;
        onMessageThread (
            [&]
            {
                boxText = bar.getPortName();
                firstOffer = bar.getOfferedTexts()[0];
            });
        say ("port box at start: " + boxText);
        say ("offered first: " + firstOffer);
        say ("ready to connect");
        juce::Thread::sleep (untouchedAtStartMs);

        // Find device, and Connect at once: the connection waits until the find has let the port go.
        onMessageThread (
            [&]
            {
                bar.getFindButton().triggerClick();
                bar.getConnectButton().triggerClick();
            });

        bool finding = false;
        onMessageThread ([&] { finding = bar.isFinding(); });
        say ("pressed Find device, then Connect at once" + juce::String (finding ? " (finding)" : ""));
    }

    if (! waitFor ([this] { return panel.isLinkConnected() && panel.getNumSnapshotsShown() > 0; }))
        throw StepFailed ("no connection within the step's time; status: " + panel.getLastStatusText());

    say ("status: " + panel.getLastStatusText());

    if (portName.isEmpty())
    {
        if (! waitFor ([&] { return ! bar.isFinding(); }))
            throw StepFailed ("Find device did not finish");

        juce::String firstOffer;
        onMessageThread (
            [&]
            {
                firstOffer = bar.getOfferedTexts()[0];

                // Choosing the entry, with Find device's result beside its name, puts the bare name in the box.
                bar.getPortBox().setSelectedItemIndex (0, juce::sendNotification);
            });
        say ("offered first after Find device: " + firstOffer);
        juce::Thread::sleep (settleMs);

        juce::String boxText;
        onMessageThread ([&] { boxText = bar.getPortName(); });
        say ("port box after choosing that entry: " + boxText);
    }
}

void PanelScript::sayControls (const juce::String& prefix)
{
    onMessageThread (
        [&]
        {
            for (auto* row : panel.getControlGrid().getRows())
            {
                const auto range = row->getSliderRange();
                say (prefix + "control " + juce::String (row->getControlId()) + " \"" + row->getShownName()
                     + "\" = " + row->getShownValue() + " range " + row->getShownRange() + " slider "
                     + juce::String (juce::roundToInt (range.getStart())) + "-"
                     + juce::String (juce::roundToInt (range.getEnd())) + " bits "
                     + juce::String (row->getNumBitButtons()) + (row->isAboveMaximum() ? " flagged" : ""));
            }
        });
}

void PanelScript::useTheKeyboard()
{
    // With the keyboard alone: Tab from "Delay time" to "Delay feedback", then Up raises it by one.
    auto* delayFeedback = panel.getControlGrid().findRow (delayFeedbackId);
    int before = 0;
    int snapshotsBefore = 0;
    bool reachedByTab = false;

    onMessageThread (
        [&]
        {
            panel.getControlGrid().findRow (delayTimeId)->getValueComponent().grabKeyboardFocus();
            before = delayFeedback->getShownValue().getIntValue();
            snapshotsBefore = panel.getNumSnapshotsShown();
        });

    // Tab passes through the row's own number box (for typing) before it reaches the next control.
    int tabs = 0;

    while (! reachedByTab && tabs < maximumTabsBetweenControls)
    {
        pressKey (juce::KeyPress (juce::KeyPress::tabKey));
        ++tabs;

        onMessageThread (
            [&]
            { reachedByTab = juce::Component::getCurrentlyFocusedComponent() == &delayFeedback->getValueComponent(); });
    }

    if (! reachedByTab)
        throw StepFailed ("Tab from \"Delay time\" did not reach \"Delay feedback\" in "
                          + juce::String (maximumTabsBetweenControls) + " presses");

    const auto wanted = before < delayFeedback->getMaximum() ? before + 1 : before - 1;
    pressKey (juce::KeyPress (wanted > before ? juce::KeyPress::upKey : juce::KeyPress::downKey));
    say ("Tab reached \"Delay feedback\" in " + juce::String (tabs) + " presses; pressed "
         + juce::String (wanted > before ? "Up" : "Down") + ": " + juce::String (before) + " -> "
         + juce::String (wanted));

    // The first read that has seen the write settles what the row shows: the new value, or the old one marked.
    sayReadBack (*delayFeedback, snapshotsBefore);

    // Key auto-repeat: Up held, a press every 30 ms.
    onMessageThread (
        [&]
        {
            delayFeedback->getValueComponent().grabKeyboardFocus();
            before = delayFeedback->getShownValue().getIntValue();
            snapshotsBefore = panel.getNumSnapshotsShown();
        });

    // Each press shows at once, as a person sees the number climb; a press that does not is reported with where
    // the keyboard was.
    juce::StringArray missed;

    for (int i = 1; i <= autoRepeatPresses; ++i)
    {
        pressKey (juce::KeyPress (juce::KeyPress::upKey));

        onMessageThread (
            [&]
            {
                if (delayFeedback->getShownValue().getIntValue() != before + i)
                {
                    auto* focused = juce::Component::getCurrentlyFocusedComponent();
                    missed.add ("press " + juce::String (i) + " shows " + delayFeedback->getShownValue()
                                + " with the keyboard at "
                                + (focused != nullptr ? focused->getTitle().quoted() : juce::String ("nothing")));
                }
            });

        juce::Thread::sleep (autoRepeatMs);
    }

    if (! missed.isEmpty())
        throw StepFailed ("key auto-repeat: " + missed.joinIntoString ("; "));

    say ("pressed Up " + juce::String (autoRepeatPresses) + " times " + juce::String (autoRepeatMs)
         + " ms apart: " + juce::String (before) + " -> " + juce::String (before + autoRepeatPresses));
    sayReadBack (*delayFeedback, snapshotsBefore);
    takeScreenshot ("control-3");

    // A number above the control's maximum typed into its box: the box keeps to the range.
    auto* lfoTargets = panel.getControlGrid().findRow (lfoTargetsId);
    onMessageThread (
        [&]
        {
            snapshotsBefore = panel.getNumSnapshotsShown();

            for (auto* child : lfoTargets->getValueComponent().getChildren())
            {
                if (auto* box = dynamic_cast<juce::Label*> (child))
                {
                    box->showEditor();

                    if (auto* editor = box->getCurrentTextEditor())
                        editor->setText (juce::String (typedAboveMaximum), false);
                }
            }
        });
    pressKey (juce::KeyPress (juce::KeyPress::returnKey));
    say ("typed " + juce::String (typedAboveMaximum) + " into \"LFO targets\" and pressed Return");
    sayReadBack (*lfoTargets, snapshotsBefore);

    // A mask's bit, with the keyboard: Return on bit 0 of "Solo mask" flips it, and the device reads back the new mask.
    auto* soloMask = panel.getControlGrid().findRow (soloMaskId);
    auto* lowestBit = soloMask->getBitButton (0);
    int maskBefore = 0;

    onMessageThread (
        [&]
        {
            maskBefore = soloMask->getShownValue().getIntValue();
            snapshotsBefore = panel.getNumSnapshotsShown();
            lowestBit->grabKeyboardFocus();
        });

    pressKey (juce::KeyPress (juce::KeyPress::returnKey));
    const auto maskWanted = maskBefore ^ 1;
    say ("pressed Return on bit 0 of \"Solo mask\": " + juce::String (maskBefore) + " -> " + juce::String (maskWanted));

    sayReadBack (*soloMask, snapshotsBefore);
}

void PanelScript::loseAndRegainTheDevice()
{
    auto& bar = panel.getPortBar();
    const auto lostAndWaiting = [this] { return ! panel.isLinkConnected() && panel.getPortAwaited().isNotEmpty(); };

    // The device goes away: the link's failure text shows, and the panel waits for the port.
    say ("ready to lose the device");

    if (! waitFor (lostAndWaiting))
        throw StepFailed ("the lost device was not noticed; status: " + panel.getLastStatusText());

    juce::String shownFailure, note, button;
    onMessageThread (
        [&]
        {
            shownFailure = bar.getShownStatus();
            note = bar.getShownNote();
            button = bar.getConnectButton().getButtonText();
        });
    say ("failure shown: " + shownFailure);
    say ("note: " + note + "; button: " + button);
    takeScreenshot ("failure");

    // The same port comes back: the panel connects again by itself, and the values come back with it.
    int snapshotsBefore = 0;
    onMessageThread ([&] { snapshotsBefore = panel.getNumSnapshotsShown(); });
    say ("ready for the device to come back");

    if (! waitFor (
            [&]
            {
                return panel.getNumReconnections() == 1 && panel.isLinkConnected()
                       && panel.getNumSnapshotsShown() > snapshotsBefore;
            }))
        throw StepFailed ("the panel did not reconnect by itself; status: " + panel.getLastStatusText());

    onMessageThread ([&] { note = bar.getShownNote(); });
    say ("reconnected by itself; note: " + note);
    sayControls ("after reconnection: ");
    takeScreenshot ("reconnected");

    // Lost again, and this time the person presses Disconnect while the panel waits: it stops waiting.
    say ("ready to lose the device again");

    if (! waitFor (lostAndWaiting))
        throw StepFailed ("the second loss was not noticed; status: " + panel.getLastStatusText());

    onMessageThread ([&] { bar.getConnectButton().triggerClick(); });

    if (! waitFor ([&]
                   { return panel.getPortAwaited().isEmpty() && bar.getConnectButton().getButtonText() == "Connect"; }))
        throw StepFailed ("Disconnect did not stop the waiting");

    onMessageThread ([&] { button = bar.getConnectButton().getButtonText(); });
    say ("pressed Disconnect while the panel waited; button: " + button);
    say ("ready for the device to come back again");
    juce::Thread::sleep (juce::roundToInt (MainComponent::reconnectIntervalMs) * 3);

    bool stayed = false;
    onMessageThread ([&] { stayed = ! panel.isLinkConnected() && panel.getNumReconnections() == 1; });

    if (! stayed)
        throw StepFailed ("the panel reconnected after the person's Disconnect");

    say ("after 3 s the panel stayed disconnected");

    // Connected once more and lost a third time; then another board comes on the port's name:
    // the panel asks it once, and stops waiting instead of asking it every second.
    onMessageThread ([&] { bar.getConnectButton().triggerClick(); });

    if (! waitFor ([this] { return panel.isLinkConnected(); }))
        throw StepFailed ("no connection for the third loss; status: " + panel.getLastStatusText());

    say ("ready to lose the device a third time");

    if (! waitFor (lostAndWaiting))
        throw StepFailed ("the third loss was not noticed; status: " + panel.getLastStatusText());

    say ("ready for another device on the port");

    if (! waitFor ([&] { return panel.getPortAwaited().isEmpty(); }))
        throw StepFailed ("the panel kept waiting for a port that answers as another device; note: "
                          + bar.getShownNote());

    juce::Thread::sleep (juce::roundToInt (MainComponent::reconnectIntervalMs) * 3);
    onMessageThread (
        [&]
        {
            note = bar.getShownNote();
            button = bar.getConnectButton().getButtonText();
        });
    say ("another device on the port; note: " + note + "; button: " + button);
}

void PanelScript::followNewPort()
{
    auto& bar = panel.getPortBar();
    juce::StringArray offeredBefore;
    onMessageThread ([&] { offeredBefore = bar.getOfferedPorts(); });
    say ("offered before: " + offeredBefore.joinIntoString (" "));

    const auto newOffer = [&]
    {
        for (const auto& name : bar.getOfferedPorts())
            if (! offeredBefore.contains (name))
                return name;

        return juce::String();
    };

    say ("ready for a new port");
    auto start = juce::Time::getMillisecondCounterHiRes();
    juce::String appeared;

    if (! waitFor ([&] { return (appeared = newOffer()).isNotEmpty(); }))
        throw StepFailed ("no new port appeared in the list");

    say ("new port offered after " + juce::String (juce::roundToInt (juce::Time::getMillisecondCounterHiRes() - start))
         + " ms: " + appeared);

    say ("ready for the port to go");
    start = juce::Time::getMillisecondCounterHiRes();

    if (! waitFor ([&] { return newOffer().isEmpty(); }))
        throw StepFailed ("the port that went stayed in the list");

    say ("port gone from the list after "
         + juce::String (juce::roundToInt (juce::Time::getMillisecondCounterHiRes() - start)) + " ms");
}

void PanelScript::showTooltipOf (ControlRow& row)
{
    // The mouse comes to rest on the row's name, as a person's does, through the window's peer.
    juce::String tip;
    onMessageThread (
        [&]
        {
            const auto point = window.getLocalPoint (&row, row.getLocalBounds().getRelativePoint (0.1f, 0.5f));

            if (auto* peer = window.getPeer())
                peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, point.toFloat(), {},
                                        juce::MouseInputSource::defaultPressure,
                                        juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis());
        });

    const auto shownTooltip = [this]() -> juce::TooltipWindow*
    {
        for (auto* child : panel.getChildren())
            if (auto* tooltip = dynamic_cast<juce::TooltipWindow*> (child); tooltip != nullptr && tooltip->isVisible())
                return tooltip;

        return nullptr;
    };

    if (! waitFor ([&] { return shownTooltip() != nullptr; }, tooltipTimeoutMs))
        throw StepFailed ("no tooltip showed over \"" + row.getControlName() + "\"");

    onMessageThread (
        [&]
        {
            if (auto* under = juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse())
                tip = shownTooltip()->getTipFor (*under);
        });
    say ("tooltip over \"" + row.getControlName() + "\": " + tip);
    takeScreenshot ("tooltip");
}

void PanelScript::sayReadBack (const ControlRow& row, int snapshotsBefore)
{
    // The change is settled by the first read that has seen its write: until then the row shows it as pending.
    if (! waitFor ([&] { return panel.getNumSnapshotsShown() > snapshotsBefore && ! row.isPending(); }))
        throw StepFailed ("no read of the controls followed the change of control "
                          + juce::String (row.getControlId()));

    juce::String line;
    onMessageThread (
        [&]
        {
            line = "control " + juce::String (row.getControlId()) + " read back " + row.getShownValue()
                   + (row.isWriteIgnored() ? ", marked as ignored by the device" : "");
        });
    say (line);
}

void PanelScript::onMessageThread (std::function<void()> function)
{
    /** One call handed to the message thread. The step that waits for it may give up;
        from then on the function (and whatever of the step's it refers to) is never run.
    */
    struct Call
    {
        std::mutex lock;
        std::function<void()> function;
        bool abandoned = false;
        juce::WaitableEvent done;
    };

    auto call = std::make_shared<Call>();
    call->function = std::move (function);

    juce::MessageManager::callAsync (
        [call]
        {
            const std::lock_guard<std::mutex> hold (call->lock);

            if (! call->abandoned)
                call->function();

            call->function = nullptr;
            call->done.signal();
        });

    const auto deadline = juce::Time::getMillisecondCounterHiRes() + stepTimeoutMs;

    while (! call->done.wait (MainComponent::pollIntervalMs))
    {
        if (threadShouldExit() || juce::Time::getMillisecondCounterHiRes() > deadline)
        {
            // Taken while the function runs (a moment), so that it either has finished or never starts.
            const std::lock_guard<std::mutex> hold (call->lock);

            if (call->done.wait (0))
                return;

            call->abandoned = true;
            call->function = nullptr;
            throw StepFailed ("the message thread did not answer within " + juce::String (stepTimeoutMs) + " ms");
        }
    }
}

bool PanelScript::waitFor (std::function<bool()> condition, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (juce::Time::getMillisecondCounterHiRes() < deadline && ! threadShouldExit())
    {
        bool holds = false;
        onMessageThread ([&] { holds = condition(); });

        if (holds)
            return true;

        juce::Thread::sleep (MainComponent::pollIntervalMs);
    }

    return false;
}

void PanelScript::pressKey (const juce::KeyPress& key)
{
    // The way a real key arrives: through the window's peer to the focused component.
    onMessageThread (
        [&]
        {
            if (auto* peer = window.getPeer())
                peer->handleKeyPress (key);
        });
}

void PanelScript::takeScreenshot (const juce::String& name)
{
    juce::Thread::sleep (settleMs);

    const auto file = shotFolder.getChildFile (name + ".png");
    file.deleteFile();

    juce::String windowId;
    onMessageThread (
        [&]
        {
            if (auto* peer = window.getPeer())
                windowId = "0x" + juce::String::toHexString ((juce::pointer_sized_int) peer->getNativeHandle());
        });

    juce::ChildProcess import;

    if (windowId.isNotEmpty()
        && import.start (juce::StringArray { "import", "-window", windowId, file.getFullPathName() })
        && import.waitForProcessToFinish (screenshotTimeoutMs) && import.getExitCode() == 0 && file.existsAsFile())
    {
        say ("screenshot " + file.getFullPathName());
        return;
    }

    // Without ImageMagick (or an X server that lets it look), the window paints itself into the file.
    juce::Image image;
    onMessageThread ([&] { image = window.createComponentSnapshot (window.getLocalBounds()); });

    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;

    if (! out.openedOk() || ! png.writeImageToStream (image, out))
        throw StepFailed ("cannot save the screenshot " + file.getFullPathName());

    say ("screenshot (component snapshot) " + file.getFullPathName());
}

void PanelScript::say (const juce::String& line)
{
    std::cout << line << std::endl;
}

} // namespace kolt::panel
