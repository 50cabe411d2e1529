// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "PanelScript.h"

#include <iostream>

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
constexpr int delayTimeId = 2;
constexpr int soloMaskId = 89;
constexpr int maximumTabsBetweenControls = 3;
constexpr int screenshotTimeoutMs = 20000;
constexpr int settleMs = 400;
constexpr int minimumRiseSeen = 3;
constexpr float largeDisplayScale = 2.0f;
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

    // 1. Connect, and find every control under its name with the device's value.
    onMessageThread (
        [this]
        {
            panel.getPortBar().setPortName (portName);
            panel.getPortBar().getConnectButton().triggerClick();
        });
    say ("pressed Connect for " + portName);

    if (! waitFor ([this] { return panel.isLinkConnected() && panel.getNumSnapshotsShown() > 0; }))
        throw StepFailed ("no connection within the step's time; status: " + panel.getLastStatusText());

    say ("status: " + panel.getLastStatusText());

    onMessageThread (
        [this]
        {
            for (auto* row : panel.getControlGrid().getRows())
                say ("control " + juce::String (row->getControlId()) + " \"" + row->getShownName()
                     + "\" = " + row->getShownValue());
        });

    takeScreenshot ("connected");

    // 2. With the keyboard alone: Tab from "Delay time" to "Delay feedback", then Up raises it by one.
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

    // The first read after the write settles what the row shows: the new value, or the old one marked as ignored.
    sayReadBack (*delayFeedback, snapshotsBefore);
    takeScreenshot ("control-3");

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

    // 3. The counters' plot moves while the device counts losses and errors.
    if (! waitFor (
            [this]
            {
                auto& plot = panel.getStatusPlot();
                return plot.getLossesRise() >= minimumRiseSeen && plot.getErrorsRise() >= minimumRiseSeen
                       && plot.isLossesRising() && plot.isErrorsRising();
            }))
        throw StepFailed ("the plot did not show both counters rising; status: " + panel.getLastStatusText());

    say ("plot: losses +" + juce::String (panel.getStatusPlot().getLossesRise()) + ", errors +"
         + juce::String (panel.getStatusPlot().getErrorsRise()) + " over "
         + juce::String (panel.getStatusPlot().getNumSamples()) + " samples; status: " + panel.getLastStatusText());
    juce::StringArray marked;
    onMessageThread (
        [&]
        {
            for (auto* row : panel.getControlGrid().getRows())
                if (row->isWriteIgnored())
                    marked.add (juce::String (row->getControlId()));
        });
    say ("rows marked as ignored: " + (marked.isEmpty() ? juce::String ("none") : marked.joinIntoString (" ")));
    takeScreenshot ("plot");

    // 4. The device goes away: the link's failure text shows, and the panel does not reconnect.
    say ("ready to lose the device");

    if (! waitFor (
            [this] {
                return ! panel.isLinkConnected() && panel.getPortBar().getConnectButton().getButtonText() == "Connect";
            }))
        throw StepFailed ("the lost device was not noticed; status: " + panel.getLastStatusText());

    juce::String shownFailure;
    onMessageThread ([&] { shownFailure = panel.getPortBar().getShownStatus(); });
    say ("failure shown: " + shownFailure);
    takeScreenshot ("failure");

    // 5. Readable at 200 % display scale.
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
    auto done = std::make_shared<juce::WaitableEvent>();

    juce::MessageManager::callAsync (
        [function = std::move (function), done]
        {
            function();
            done->signal();
        });

    const auto deadline = juce::Time::getMillisecondCounterHiRes() + stepTimeoutMs;

    while (! done->wait (MainComponent::pollIntervalMs))
        if (threadShouldExit() || juce::Time::getMillisecondCounterHiRes() > deadline)
            throw StepFailed ("the message thread did not answer within " + juce::String (stepTimeoutMs) + " ms");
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
