// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "MainComponent.h"
#include "ControlEdit.h"

#include "../../link/DeviceCommands.h"

#include <iostream>

namespace kolt::panel
{

namespace
{
// Joins the device session, the port bar, the control grid, the status plot and the undo history
// into one panel. A timer polls the session's report, and the changes between two reports drive
// the notes, the enabled states and the following of a lost device. Edits go the other way, from
// the grid through undoable ControlEdit actions to the session, and opening a settings file uses
// the same path. Buttons and keys share the command manager, which calls back into perform(). A
// new link or a new Connect clears the history, so old values cannot be undone into another
// device.
constexpr const char* applicationName = "QuorvanKoltPanel";
// Also serves as a marker: updateCommandStates() compares the note with this text to know whether
// it may clear it.
constexpr const char* notConnectedText = "Connect to a device to open or save its settings";
} // namespace

// Wires the callbacks before anything can fire them and starts the timer last, as timerCallback()
// touches nearly all that is set up here.
MainComponent::MainComponent (PortWatcher::Lister lister)
    : portBar (std::move (lister))
{
    setTitle ("QuorvanKoltPanel");
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);

    portBar.onConnect = [this] (const juce::String& port) { connectTo (port); };
    portBar.onDisconnect = [this] { disconnectPressed(); };
    portBar.onReadAll = [this] { session.requestRead(); };
    portBar.onHeightChanged = [this] { resized(); };
    // The port bar comes first when tabbing and the control view second. Components without an
    // explicit order, such as the file buttons, follow after these.
    portBar.setExplicitFocusOrder (1);
    addAndMakeVisible (portBar);

    // The buttons invoke commands and not the methods themselves, so a click and its key run the
    // same code in perform(). The true makes the call asynchronous, after the click has been
    // handled.
    openButton.onClick = [this] { commandManager.invokeDirectly (openSettingsCommand, true); };
    saveButton.onClick = [this] { commandManager.invokeDirectly (saveSettingsCommand, true); };
    undoButton.onClick = [this] { commandManager.invokeDirectly (undoCommand, true); };
    redoButton.onClick = [this] { commandManager.invokeDirectly (redoCommand, true); };
    openButton.setTooltip ("Write the values of a settings file to the device (Ctrl+O)");
    saveButton.setTooltip ("Save the device's values to a settings file (Ctrl+S)");
    undoButton.setTooltip ("Put back the value before the latest change (Ctrl+Z)");
    redoButton.setTooltip ("Make the change undone again (Ctrl+Shift+Z or Ctrl+Y)");

    for (auto* button : { &openButton, &saveButton, &undoButton, &redoButton })
        addAndMakeVisible (button);

    fileNote.setText (notConnectedText, juce::dontSendNotification);
    fileNote.setMinimumHorizontalScale (0.6f);
    addAndMakeVisible (fileNote);

    commandManager.registerAllCommandsForTarget (this);
    commandManager.setFirstCommandTarget (this);
    // The undo manager announces changes to its history, and changeListenerCallback() then
    // refreshes the Undo and Redo buttons.
    undoManager.addChangeListener (this);
    updateCommandStates();

    controlGrid.onChange = [this] (int id, int value) { editedByPerson (id, value); };
    // The false leaves ownership here: the grid is a member, and the viewport must not delete it.
    controlView.setViewedComponent (&controlGrid, false);
    // Vertical scrolling only; resized() fits the grid to the width.
    controlView.setScrollBarsShown (true, false);
    controlView.setExplicitFocusOrder (2);
    addAndMakeVisible (controlView);

    addAndMakeVisible (statusPlot);

    // The remembered device is offered first and put in the box; nothing is opened.
    rememberedPort = settings.getPort();
    settingsProblem = settings.getLastProblem();

    if (settingsProblem.isNotEmpty())
    {
        std::cerr << "QuorvanKoltPanel: " << settingsProblem << std::endl;
        portBar.setNote (settingsProblem);
    }

    portBar.setRememberedPort (rememberedPort);
    portBar.setPortName (rememberedPort);

    // Fills the link display at once, without waiting for the first timer tick.
    lastStatusText = session.getReport().statusText;
    portBar.showLinkState (false, false, lastStatusText);

    startTimer (pollIntervalMs);
}

// The timer stops first so that no tick meets a half-dismantled panel. The listener and the
// command target are withdrawn while all members still exist.
MainComponent::~MainComponent()
{
    stopTimer();
    undoManager.removeChangeListener (this);
    commandManager.setFirstCommandTarget (nullptr);
}

// Forgets all that belonged to an earlier connection, then hands the port to the session. The
// outcome arrives later, through timerCallback().
void MainComponent::connectTo (const juce::String& port)
{
    // Nothing to open yet: the port box is where the person goes next.
    if (port.isEmpty())
    {
        portBar.focusPortBox();
        return;
    }

    // Kept as typed or picked; linkCameUp() looks up its stable name once the link stands.
    requestedPort = port;
    portAwaited.clear();
    reconnecting = false;
    connectRetried = false;
    disconnectAsked = false;
    portBar.setWaitingForDevice (false);
    portBar.setNote ({});
    statusPlot.clear();
    // Stays set until a report shows the link up, a retry or another device, and keeps the bar
    // showing a connection in progress meanwhile.
    connectionUnderWay = true;

    // The history's values were another session's (perhaps another device's): undoing one would write it here.
    undoManager.clearUndoHistory();
    // -1 means that no control is being edited, so the next edit opens a new history step.
    lastEditedId = -1;

    // The port is set before the connection is asked for, so the session does not start on the
    // previous one.
    session.setPort (DeviceSession::Port::fromPath (port));
    session.setConnectionWanted (true, false);
}

void MainComponent::disconnectPressed()
{
    // Also the way to stop waiting for a lost device.
    connectionUnderWay = false;
    reconnecting = false;
    connectRetried = false;
    // Tells linkWentDown() that the coming loss of the link was wanted, so that it does not start
    // waiting for the port.
    disconnectAsked = true;
    portAwaited.clear();
    portBar.setWaitingForDevice (false);
    portBar.setNote ({});
    session.setConnectionWanted (false, false);
    // Shows the new state right away. The link may still be up in this report, in which case the
    // timer follows it down.
    const auto report = session.getReport();
    portBar.showLinkState (report.connected, false, report.statusText);
}

// One report serves the whole tick, so the rows, the link state and the notes agree with each
// other.
void MainComponent::timerCallback()
{
    const auto report = session.getReport();

    readsShown = report.readsTaken;
    controlGrid.showStates (report.controls);

    // The previous state is kept beside the new one so that a link coming up or going down is
    // handled once, on the tick that first sees it.
    const auto wasConnected = lastConnected;
    lastConnected = report.connected;
    lastStatusText = report.statusText;

    // Connect was pressed and the session has not yet answered with the link up or a failure.
    if (connectionUnderWay && ! report.connecting && (lastConnected || report.retrying || report.anotherDevice))
        connectionUnderWay = false;

    if (lastConnected && ! wasConnected)
        linkCameUp (report);
    else if (wasConnected && ! lastConnected)
        linkWentDown();

    // Comes after linkCameUp(), which clears the history, so Undo and Redo are judged by the
    // cleared history.
    if (lastConnected != wasConnected)
        updateCommandStates();

    if (portAwaited.isNotEmpty() && ! lastConnected)
        followReconnection (report);

    // A Connect that failed (a port held by another program, say) is tried again by the
    // session: the person sees so, and Disconnect stops it.
    const auto retryingConnect = report.retrying && portAwaited.isEmpty() && ! disconnectAsked;

    // Acts only when the state changes. Setting the note on each tick would overwrite notes that
    // other code has put there.
    if (retryingConnect != connectRetried)
    {
        connectRetried = retryingConnect;
        portBar.setWaitingForDevice (retryingConnect);
        portBar.setNote (retryingConnect
                             ? "Connects by itself once " + requestedPort
                                   + " is there and free, trying at most once a second (Disconnect stops this)"
                             : juce::String());
    }

    portBar.showLinkState (lastConnected, connectionUnderWay || reconnecting, lastStatusText);

    // Values stay in view after the link went down, but nothing can be changed then.
    if (controlGrid.isEnabled() != lastConnected)
        controlGrid.setEnabled (lastConnected);

    if (lastConnected)
        statusPlot.sampleStatusText (lastStatusText, juce::Time::getMillisecondCounterHiRes());

#if JUCE_WINDOWS
    // JUCE 7.0.5 on Windows paints what changed only when the display's vertical blank
    // comes, which it waits for through DXGI. Where no output reports one (Wine on a
    // virtual X display), nothing after the first paint would ever show: what is
    // pending is painted here too, at this timer's pace.
    if (auto* peer = getPeer())
        peer->performAnyPendingRepaintsNow();
#endif
}

// Runs for a first connection and for a return after a loss alike; the session's reconnection
// count tells them apart.
void MainComponent::linkCameUp (const DeviceSession::Report& report)
{
    connectedPort = stableNameOf (requestedPort);

    // The count keeps growing, so it is compared with the last one seen. With 0 stored and 1
    // reported the device came back by itself; a later Connect that still reports 1 gets no such
    // note.
    if (report.reconnections > reconnections)
    {
        reconnections = report.reconnections;
        portBar.setNote ("The device came back: reconnected to " + portAwaited + " by itself");
    }

    reconnecting = false;
    connectionUnderWay = false;
    // Cleared only after the note above has used the name.
    portAwaited.clear();

    // The history's values were read from the device before: after a loss, another
    // device may be on the port, and undoing would write the first one's values to it.
    undoManager.clearUndoHistory();
    lastEditedId = -1;
    portBar.setWaitingForDevice (false);

    // Remembered for the next start and for the plugin, under its stable alias where there is one.
    if (connectedPort != settings.getPort() && ! settings.setPort (connectedPort))
        portBar.setNote (settings.getLastProblem());
}

// Does nothing after a wanted disconnect. Otherwise a non-empty portAwaited is itself the waiting
// state: while it is set and the link is down, timerCallback() calls followReconnection().
void MainComponent::linkWentDown()
{
    if (disconnectAsked || connectedPort.isEmpty())
        return;

    // The device went away (or failed) without the person asking: the session waits for its port.
    portAwaited = connectedPort;
    portBar.setWaitingForDevice (true);
    portBar.setNote ("Will reconnect by itself when " + portAwaited + " is back (Disconnect stops this)");
}

// Steps between waiting and trying, with reconnecting as the memory between ticks, so each note is
// set when the state changes and not on every tick.
void MainComponent::followReconnection (const DeviceSession::Report& report)
{
    if (report.anotherDevice)
    {
        // Another board now has the port's name: the session no longer asks it.
        portBar.setNote (portAwaited + " answers as another device: no longer reconnecting by itself");
        // Ends the waiting, so this method is not called again for this loss. The note above needs
        // the name first.
        portAwaited.clear();
        reconnecting = false;
        portBar.setWaitingForDevice (false);
    }
    else if (report.connecting && ! reconnecting)
    {
        // Marks this attempt as announced; without it the plot would be cleared on each tick while
        // the session connects.
        reconnecting = true;
        statusPlot.clear();
        portBar.setNote (portAwaited + " is back: reconnecting by itself");
    }
    else if (reconnecting && ! report.connecting)
    {
        // The attempt failed; the session keeps waiting for the port.
        reconnecting = false;
        // portAwaited stays set, so the next attempt passes through the branch above again.
        portBar.setNote ("Reconnecting to " + portAwaited + " failed; trying again while it is there");
    }
}

// Finds the listed port that the given name means and prefers its alias. If the given path is a
// link to /dev/ttyACM0 and the list has that name, the result is the alias listed for it.
juce::String MainComponent::stableNameOf (const juce::String& port) const
{
    const auto isPath = juce::File::isAbsolutePath (port);
    // Only absolute paths are resolved. A name such as COM14 is no file path and is compared as
    // text alone.
    const auto resolved = isPath ? juce::File (port).getLinkedTarget() : juce::File();

    for (const auto& listed : portBar.getListedPorts())
    {
        if (listed.name == port || listed.alias == port || (isPath && juce::File (listed.name) == resolved))
            return listed.alias.isNotEmpty() ? listed.alias : listed.name;
    }

    // A port that is not in the list keeps the name it was given.
    return port;
}

//==============================================================================
void MainComponent::editedByPerson (int id, int value)
{
    const auto now = juce::Time::getMillisecondCounterHiRes();

    // A drag or a held key is one step of the history, not one per value it went through.
    if (id != lastEditedId || now - lastEditMs > editStepIntervalMs)
        undoManager.beginNewTransaction ("Change " + DeviceSettingsFile::describeControl (id));

    // The value to go back to is taken from the report before the action runs. The undo manager
    // takes ownership of the action, even when performing it fails.
    if (undoManager.perform (
            new ControlEdit (session, id, ControlEdit::previousOf (session.getReport().controls, id), value)))
    {
        lastEditedId = id;
        lastEditMs = now;
    }
}

juce::String MainComponent::pendingChangeText (const std::map<int, EditTracker::ControlState>& states)
{
    // A pending edit is not yet what the device holds, and may never be.
    for (const auto& [id, state] : states)
        if (state.pending)
            return "A change is still on its way to the device (" + DeviceSettingsFile::describeControl (id)
                   + "): save once it has settled";

    return {};
}

// Checks here spare the person a file dialog that could lead nowhere. saveSettings() repeats them,
// because the link and the values can change while the dialog is open.
void MainComponent::chooseFileToSave()
{
    if (! lastConnected)
        return showFileProblem ("Save settings", notConnectedText);

    if (const auto pending = pendingChangeText (session.getReport().controls); pending.isNotEmpty())
        return showFileProblem ("Save settings", pending);

    fileChooser.chooseToSave ("Save the device's settings",
                              [this] (const juce::File& file)
                              {
                                  if (const auto saved = saveSettings (file); saved.failed())
                                      showFileProblem ("Save settings", saved.getErrorMessage());
                              });
}

void MainComponent::chooseFileToOpen()
{
    if (! lastConnected)
        return showFileProblem ("Open settings", notConnectedText);

    fileChooser.chooseToOpen ("Open settings for the device",
                              [this] (const juce::File& file)
                              {
                                  if (const auto opened = openSettings (file); opened.failed())
                                      showFileProblem ("Open settings", opened.getErrorMessage());
                              });
}

juce::Result MainComponent::saveSettings (const juce::File& file)
{
    if (! lastConnected)
        return juce::Result::fail (notConnectedText);

    // The pending check and the saved values use this same report, so no edit can slip in between
    // them.
    const auto report = session.getReport();
    const auto& states = report.controls;

    if (const auto pending = pendingChangeText (states); pending.isNotEmpty())
        return juce::Result::fail (pending);

    DeviceSettingsFile fileValues;
    fileValues.device = device::identity;
    fileValues.firmwareBuild = report.firmwareBuild;
    fileValues.savedAt = juce::Time::getCurrentTime();
    juce::StringArray leftOut;

    // A value no control can take could never be opened again: it is left out, and said so.
    for (const auto& control : controlTable)
    {
        const auto found = states.find (control.id);

        // The loop follows the control table and not the report, so a control without a reported
        // value is noticed and left out as well.
        if (found == states.end() || found->second.aboveMaximum)
            leftOut.add (DeviceSettingsFile::describeControl (control.id));
        else
            fileValues.values[control.id] = found->second.value;
    }

    // A failed write returns before the note and the title change, so both keep their earlier
    // text.
    if (const auto written = fileValues.write (file); written.failed())
        return juce::Result::fail (file.getFullPathName() + " could not be written: " + written.getErrorMessage());

    auto note = "Saved " + juce::String ((int) fileValues.values.size()) + " controls to " + file.getFullPathName();

    if (! leftOut.isEmpty())
        note << "; left out, above their maximum: " << leftOut.joinIntoString (", ");

    fileNote.setText (note, juce::dontSendNotification);
    settingsFileChanged (file);
    return juce::Result::ok();
}

// The file is read completely before the first write, so one that is refused leaves the device
// untouched.
juce::Result MainComponent::openSettings (const juce::File& file)
{
    DeviceSettingsFile fileValues;

    if (const auto read = fileValues.read (file); read.failed())
        return juce::Result::fail (file.getFullPathName() + " is refused: " + read.getErrorMessage()
                                   + "; nothing was written");

    if (! lastConnected)
        return juce::Result::fail (notConnectedText);

    // All the file's values share one transaction, so a single Undo takes back the whole file.
    undoManager.beginNewTransaction ("Open " + file.getFileName());
    // Copied before the first write, so each action remembers the value from before the file was
    // opened.
    const auto shown = session.getReport().controls;
    int sent = 0;

    for (const auto& [id, value] : fileValues.values)
    {
        // An action that fails is not counted and does not stop the rest: with ten values and one
        // failure the note says 9 of 10.
        if (undoManager.perform (new ControlEdit (session, id, ControlEdit::previousOf (shown, id), value)))
            ++sent;
    }

    // The person's next change is a step of its own, not part of the file's.
    undoManager.beginNewTransaction();
    // Without this, a quick edit of the control changed last before the file could still count as
    // a continued drag.
    lastEditedId = -1;

    fileNote.setText ("Opened " + file.getFullPathName() + ": " + juce::String (sent) + " of "
                          + juce::String ((int) fileValues.values.size())
                          + " controls sent to the device; each row shows whether it took them",
                      juce::dontSendNotification);
    settingsFileChanged (file);
    return juce::Result::ok();
}

// The text goes into the note as well as the message box, so it can still be read after the box is
// closed.
void MainComponent::showFileProblem (const juce::String& title, const juce::String& problem)
{
    fileNote.setText (problem, juce::dontSendNotification);
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, problem, {}, this);
}

void MainComponent::settingsFileChanged (const juce::File& file)
{
    settingsFile = file;
    setTitle (getWindowTitle());

    // The parent is looked up each time, and without one only the panel's own title changes.
    if (auto* window = findParentComponentOfClass<juce::DocumentWindow>())
        window->setName (getWindowTitle());
}

juce::String MainComponent::getWindowTitle() const
{
    // A default File stands for no file opened or saved yet. With a file named rig.xml the title
    // becomes "QuorvanKoltPanel - rig.xml".
    if (settingsFile == juce::File())
        return applicationName;

    return juce::String (applicationName) + " - " + settingsFile.getFileName();
}

// Runs when the link changes and when the history does, since Undo and Redo depend on both.
void MainComponent::updateCommandStates()
{
    openButton.setEnabled (lastConnected);
    saveButton.setEnabled (lastConnected);
    undoButton.setEnabled (lastConnected && undoManager.canUndo());
    redoButton.setEnabled (lastConnected && undoManager.canRedo());

    if (! lastConnected)
        fileNote.setText (notConnectedText, juce::dontSendNotification);
    else if (fileNote.getText() == notConnectedText)
        fileNote.setText ({}, juce::dontSendNotification);

    // Makes the command manager ask getCommandInfo() again, so the keys follow the same state as
    // the buttons.
    commandManager.commandStatusChanged();
}

// The source is not looked at because the undo manager is the one broadcaster registered here.
void MainComponent::changeListenerCallback (juce::ChangeBroadcaster*)
{
    updateCommandStates();
}

void MainComponent::getAllCommands (juce::Array<juce::CommandID>& commands)
{
    commands.addArray ({ openSettingsCommand, saveSettingsCommand, undoCommand, redoCommand });
}

// Undo and Redo are active under the same conditions as their buttons. Open and Save stay active
// without a link, and their keys then lead to a message that says why nothing happens.
void MainComponent::getCommandInfo (juce::CommandID command, juce::ApplicationCommandInfo& info)
{
    // This is Ctrl on Windows and Linux, and Command on macOS.
    const auto ctrl = juce::ModifierKeys::commandModifier;

    switch (command)
    {
        case openSettingsCommand:
            info.setInfo ("Open settings...", "Writes the values of a settings file to the device", "File", 0);
            info.addDefaultKeypress ('o', ctrl);
            break;
        case saveSettingsCommand:
            info.setInfo ("Save settings...", "Saves the device's values to a settings file", "File", 0);
            info.addDefaultKeypress ('s', ctrl);
            break;
        case undoCommand:
            info.setInfo ("Undo", "Puts back the value before the latest change", "Edit", 0);
            info.addDefaultKeypress ('z', ctrl);
            info.setActive (lastConnected && undoManager.canUndo());
            break;
        case redoCommand:
            info.setInfo ("Redo", "Makes the change undone again", "Edit", 0);
            info.addDefaultKeypress ('z', ctrl | juce::ModifierKeys::shiftModifier);
            info.addDefaultKeypress ('y', ctrl);
            info.setActive (lastConnected && undoManager.canRedo());
            break;
        default:
            break;
    }
}

bool MainComponent::perform (const InvocationInfo& invocation)
{
    switch (invocation.commandID)
    {
        case openSettingsCommand:
            chooseFileToOpen();
            return true;
        case saveSettingsCommand:
            chooseFileToSave();
            return true;
        case undoCommand:
            lastEditedId = -1;
            // The description is read before undo(), as afterwards it would name the step before.
            // The same holds for redo below.
            fileNote.setText ("Undone: " + undoManager.getUndoDescription(), juce::dontSendNotification);
            undoManager.undo();
            return true;
        case redoCommand:
            lastEditedId = -1;
            fileNote.setText ("Redone: " + undoManager.getRedoDescription(), juce::dontSendNotification);
            undoManager.redo();
            return true;
        default:
            // Tells the command manager that the command was not handled here.
            return false;
    }
}

void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

// Cuts strips off the top and bottom and leaves the rest to the controls. It also runs when the
// port bar reports a new height.
void MainComponent::resized()
{
    auto area = getLocalBounds();
    // The row sizes follow the panel's height within limits. At a height of 800 this row gets 50,
    // the file row 33 before its margins, and the plot 160.
    portBar.setRowHeight (juce::jlimit (40, 64, getHeight() / 16));
    portBar.setBounds (area.removeFromTop (portBar.getHeightFor (area.getWidth())));

    auto fileRow = area.removeFromTop (juce::jlimit (30, 44, getHeight() / 24)).reduced (6, 3);

    for (auto* button : { &openButton, &saveButton, &undoButton, &redoButton })
    {
        // The 16 is room beyond the button's best width, and the 6 below is the gap to the next
        // one.
        button->setBounds (fileRow.removeFromLeft (button->getBestWidthForHeight (fileRow.getHeight()) + 16));
        fileRow.removeFromLeft (6);
    }

    fileNote.setBounds (fileRow);
    statusPlot.setBounds (area.removeFromBottom (juce::jlimit (120, 260, getHeight() / 5)).reduced (6));
    controlView.setBounds (area);

    // The scroll bar's width is taken off only when the grid is too tall for its view. With 500
    // available and a minimum of 700 the grid becomes 700 high and narrower by the bar; with a
    // minimum of 400 it fills the 500 at full width.
    const auto gridWidth =
        area.getWidth() - (controlGrid.getMinimumHeight() > area.getHeight() ? controlView.getScrollBarThickness() : 0);
    controlGrid.setSize (gridWidth, juce::jmax (area.getHeight(), controlGrid.getMinimumHeight()));
}

} // namespace kolt::panel
