// SPDX-License-Identifier: GPL-3.0-or-later. Copyright (c) 2026 the QuorvanKolt developers; see packaging/plugins-copyright.
#include "PluginEditor.h"

namespace kolt
{

// Wires the child components to the processor, lays them out, then starts the refresh. The
// callbacks capture this, and the children that hold them are members, so they go when the editor
// goes.
PluginEditor::PluginEditor (PluginProcessor& p)
    : AudioProcessorEditor (p)
    , processor (p)
{
    setTitle ("QuorvanKolt");
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);

    // An empty box leads the person to the port box instead of connecting. Otherwise the plot is
    // emptied first, so that counters of an earlier connection do not run on into the new one.
    portBar.onConnect = [this] (const juce::String& port)
    {
        if (port.isEmpty())
        {
            portBar.focusPortBox();
            return;
        }

        statusPlot.clear();
        processor.connectTo (DeviceSession::Port::fromPath (port));
    };
    portBar.onDisconnect = [this] { processor.disconnect(); };
    portBar.onReadAll = [this] { processor.getDeviceSession().requestRead(); };
    portBar.onHeightChanged = [this] { resized(); };

    // The remembered device is offered first; the box shows the instance's own port, else that one.
    // Nothing is opened or probed here: Find device is the person's to press.
    SharedSettings settings;
    const auto rememberedPort = settings.getPort();
    portBar.setRememberedPort (rememberedPort);
    settingsProblem = settings.getLastProblem();
    // Kept as the session's own port even when that is empty and the box shows the remembered one:
    // showPort() then sees no change and leaves the box alone until the session really gets a
    // port.
    shownSessionPort = processor.getDeviceSession().getPort().toOpen();
    portBar.setPortName (shownSessionPort.isNotEmpty() ? shownSessionPort : rememberedPort);
    portBar.setExplicitFocusOrder (1);
    addAndMakeVisible (portBar);

    controlGrid.onChange = [this] (int id, int value) { changeParameter (id, value); };
    // The false keeps ownership here: the grid is a member, and a viewport that deleted it would
    // free it twice.
    controlView.setViewedComponent (&controlGrid, false);
    controlView.setScrollBarsShown (true, false);
    controlView.setExplicitFocusOrder (2);
    addAndMakeVisible (controlView);

    addAndMakeVisible (statusPlot);

    openButton.onClick = [this] { chooseFileToOpen(); };
    saveButton.onClick = [this] { chooseFileToSave(); };
    openButton.setTooltip ("Set the parameters to the values of a settings file (Ctrl+O)");
    saveButton.setTooltip ("Save the parameters' values to a settings file (Ctrl+S)");
    addAndMakeVisible (openButton);
    addAndMakeVisible (saveButton);
    // Long paths are squeezed to as little as 60 % of their width before the label cuts them
    // short.
    fileNote.setMinimumHorizontalScale (0.6f);
    addAndMakeVisible (fileNote);

    stateProblemLabel.setColour (juce::Label::textColourId, juce::Colours::orange);
    // Added hidden; timerCallback() shows it once there is a problem to tell.
    addChildComponent (stateProblemLabel);

    setResizable (true, true);
    setResizeLimits (ControlGrid::minimumWindowWidth, minimumHeight, 3200, 2400);
    // Setting the size runs resized() at once, so it comes after the children are set up and
    // added.
    setSize (defaultWidth, defaultHeight);

    // One refresh by hand fills the window before it is first seen, rather than a timer interval
    // later.
    timerCallback();
    startTimer (refreshIntervalMs);
}

PluginEditor::~PluginEditor()
{
    stopTimer();

    // A find runs this plugin's code on a thread of its own, which the host may
    // unload soon after the editor goes: let it end first. A port whose close the
    // driver holds longer is closed on the link's own thread, which keeps the
    // plugin loaded.
    if (portBar.isFinding())
        DeviceFinder::waitForFindsToEnd (findEndWaitMs);
}

void PluginEditor::changeParameter (int id, int value)
{
    // The row found by id indexes the control table and the parameters alike, so both must keep
    // the same order. An id that is not in the table changes nothing.
    for (std::size_t row = 0; row < numControls; ++row)
    {
        if (controlTable[row].id != id)
            continue;

        auto& parameter = processor.getControlParameters()[row];
        parameter.beginChangeGesture();
        processor.getControlParameters().setValueNotifyingHost (row, value);
        parameter.endChangeGesture();
        return;
    }
}

bool PluginEditor::keyPressed (const juce::KeyPress& key)
{
    // commandModifier is Ctrl on Linux and Windows and Cmd on macOS. Returning false for other
    // keys lets them travel on to the parent components.
    if (key == juce::KeyPress ('o', juce::ModifierKeys::commandModifier, 0))
        chooseFileToOpen();
    else if (key == juce::KeyPress ('s', juce::ModifierKeys::commandModifier, 0))
        chooseFileToSave();
    else
        return false;

    return true;
}

void PluginEditor::chooseFileToOpen()
{
    fileChooser.chooseToOpen ("Open settings",
                              [this] (const juce::File& file)
                              {
                                  showFileOutcome ("Open settings", processor.openSettings (file),
                                                   "Opened " + file.getFullPathName());
                              });
}

void PluginEditor::chooseFileToSave()
{
    fileChooser.chooseToSave ("Save settings",
                              [this] (const juce::File& file)
                              {
                                  juce::StringArray leftOut;
                                  // A statement of its own, because leftOut must be filled before
                                  // the message below reads it; C++ does not fix the order in
                                  // which the arguments of one call are evaluated.
                                  const auto saved = processor.saveSettings (file, leftOut);
                                  showFileOutcome ("Save settings", saved,
                                                   "Saved to " + file.getFullPathName()
                                                       + (leftOut.isEmpty() ? juce::String()
                                                                            : "; left out, above their maximum: "
                                                                                  + leftOut.joinIntoString (", ")));
                              });
}

void PluginEditor::showFileOutcome (const juce::String& title, const juce::Result& result, const juce::String& done)
{
    if (result.wasOk())
    {
        fileNote.setText (done, juce::dontSendNotification);
        return;
    }

    // The note keeps the reason in the window after the box is closed. The box is asynchronous, so
    // the message thread shared with the host is not held up.
    fileNote.setText (result.getErrorMessage(), juce::dontSendNotification);
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, result.getErrorMessage(), {},
                                            this);
}

void PluginEditor::timerCallback()
{
    // One report serves the whole refresh, so the grid, the port bar and the plot show the same
    // moment.
    const auto report = processor.getDeviceSession().getReport();

    controlGrid.showStates (report.controls);
    showPort (report);

    // The controls are the host's parameters: they can be changed with or without the device.
    const auto problem = processor.getStateProblem();
    stateProblemLabel.setText (problem, juce::dontSendNotification);

    // resized() gives the label its strip only while it is visible, so the layout is redone after
    // the visibility flips, and not on every tick.
    if (stateProblemLabel.isVisible() != problem.isNotEmpty())
    {
        stateProblemLabel.setVisible (problem.isNotEmpty());
        resized();
    }

    if (report.connected)
        statusPlot.sampleStatusText (report.statusText, juce::Time::getMillisecondCounterHiRes());
}

void PluginEditor::showPort (const DeviceSession::Report& report)
{
    // The host may hand the instance its port after the editor opened (a session
    // restored, the remembered port taken when playback starts).
    const auto sessionPort = report.port.toOpen();

    // Only a change of port touches the box, or each refresh would overwrite what the person is
    // typing. A change that arrives while the box has the focus is noted but not put in later.
    if (sessionPort != shownSessionPort)
    {
        shownSessionPort = sessionPort;

        if (sessionPort.isNotEmpty() && ! portBar.getPortBox().hasKeyboardFocus (true))
            portBar.setPortName (sessionPort);
    }

    const auto holdsPort = report.connected || report.connecting || report.retrying;
    portBar.setPortInUse (holdsPort ? sessionPort : juce::String());
    portBar.setWaitingForDevice (report.retrying);
    // Whole-number division: 2000 ms reads as "2 s", and an interval of 2500 ms would read the
    // same.
    if (report.retrying)
        portBar.setNote ("Connects by itself once " + sessionPort + " is there and free, trying at most every "
                         + juce::String (DeviceSession::retryIntervalMs / 1000) + " s (Disconnect stops this)");
    else if (report.anotherDevice)
        portBar.setNote (sessionPort
                         + " answers as another device: no longer connecting by itself (Connect asks again)");
    else
        portBar.setNote (settingsProblem);

    portBar.showLinkState (report.connected, report.connecting, report.statusText);
}

void PluginEditor::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

// Each part cuts its strip off what the earlier ones left, so the order of the calls is the order
// on screen. The sizes follow the window within limits: at a height of 900 the port row is 900 /
// 18 = 50, at 560 it would be 31 and is held at 36.
void PluginEditor::resized()
{
    auto area = getLocalBounds();
    portBar.setRowHeight (juce::jlimit (36, 56, getHeight() / 18));
    portBar.setBounds (area.removeFromTop (portBar.getHeightFor (area.getWidth())));

    if (stateProblemLabel.isVisible())
        stateProblemLabel.setBounds (area.removeFromTop (28).reduced (8, 2));

    auto fileRow = area.removeFromTop (juce::jlimit (30, 40, getHeight() / 26)).reduced (6, 3);

    for (auto* button : { &openButton, &saveButton })
    {
        button->setBounds (fileRow.removeFromLeft (button->getBestWidthForHeight (fileRow.getHeight()) + 16));
        fileRow.removeFromLeft (6);
    }

    fileNote.setBounds (fileRow);

    statusPlot.setBounds (area.removeFromBottom (juce::jlimit (100, 220, getHeight() / 6)).reduced (6));
    controlView.setBounds (area);

    // The vertical scroll bar takes its width from the view only when the grid is taller than it.
    // With no horizontal bar to reach them, controls under that strip would be cut off.
    const auto gridWidth =
        area.getWidth() - (controlGrid.getMinimumHeight() > area.getHeight() ? controlView.getScrollBarThickness() : 0);
    // The grid fills a tall view, and keeps its minimum height and scrolls in a short one.
    controlGrid.setSize (gridWidth, juce::jmax (area.getHeight(), controlGrid.getMinimumHeight()));
}

} // namespace kolt
