// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include <kolt_ui/kolt_ui.h>

#include <memory>

namespace kolt::panel
{

/** The whole panel: the port bar, the 44 controls and the counters' plot, a
    window onto one kolt::DeviceSession.

    The session owns the link and keeps the policy the plugin keeps too: when to
    connect, retrying and reconnecting once a second while the port is there,
    pausing while Find device runs, and stopping for a port that answers as
    another device. The panel adds what a window does: a juce::Timer on the
    message thread shows the session's report, and every action of the person
    becomes one quick, non-blocking call on the session (connect, disconnect,
    edit, requestRead).

    The port of every connection the person makes is remembered in the shared
    settings (its stable alias where the system lists one) and offered first at
    the next start. When a connected device goes away, the panel says that it
    waits for that same port to be back, and says so again when the session has
    connected to it by itself; Disconnect stops the waiting, and so does a port
    that answers as another device (not QUORVAN, or other firmware).

    The device's values go to and come from a settings file (DeviceSettingsFile,
    the format QuorvanKoltCtl saves and loads) through JUCE's own file chooser:
    Save writes what the device holds, Open writes the file's values as edits,
    which settle or are marked as ignored like any other. Every edit is kept in
    an undo history (one step per control changed, one per file opened); an undo
    writes the value from before to the device. The window's title names the
    file last opened or saved. The commands have their usual keys (Ctrl+O,
    Ctrl+S, Ctrl+Z, Ctrl+Shift+Z or Ctrl+Y), which the window hands to
    getKeyMappings().
*/
class MainComponent : public juce::Component,
                      public juce::ApplicationCommandTarget,
                      private juce::Timer,
                      private juce::ChangeListener
{
public:
    /** A panel whose port list comes from listSerialPorts(), or from another lister (the test mode's fixture). */
    explicit MainComponent (PortWatcher::Lister lister = {});
    ~MainComponent() override;

    PortBar& getPortBar() noexcept { return portBar; }
    ControlGrid& getControlGrid() noexcept { return controlGrid; }
    StatusPlot& getStatusPlot() noexcept { return statusPlot; }

    /** The link's latest status text, as the last timer tick saw it. */
    juce::String getLastStatusText() const { return lastStatusText; }
    bool isLinkConnected() const noexcept { return lastConnected; }

    /** How many reads of the device have been shown since the panel started. */
    int getNumSnapshotsShown() const noexcept { return readsShown; }

    /** How many times the panel has connected again by itself. */
    int getNumReconnections() const noexcept { return reconnections; }

    /** The port the panel waits for to reconnect to by itself, or empty. */
    juce::String getPortAwaited() const { return portAwaited; }

    /** The remembered port read at start-up, and what was wrong with the settings file, if anything. */
    juce::String getRememberedPort() const { return rememberedPort; }
    juce::String getSettingsProblem() const { return settingsProblem; }

    //==============================================================================
    /** The panel's commands, for menus and keys. */
    enum CommandIds
    {
        openSettingsCommand = 0x2001,
        saveSettingsCommand,
        undoCommand,
        redoCommand
    };

    /** The keys of the panel's commands: a window adds it as a key listener, so that
        they work wherever the keyboard focus is, and when nothing has it.
    */
    juce::KeyListener* getKeyMappings() { return commandManager.getKeyMappings(); }

    /** Shows the file chooser, then saves the device's values to the file chosen. */
    void chooseFileToSave();

    /** Shows the file chooser, then opens the file chosen. */
    void chooseFileToOpen();

    /** Writes the connected device's values to a file; the result says why not. */
    juce::Result saveSettings (const juce::File& file);

    /** Reads a file and writes its values to the device as one undoable step. A file
        refused (or no device connected) writes nothing; the result says why.
    */
    juce::Result openSettings (const juce::File& file);

    /** "QuorvanKoltPanel", then " - " and the name of the file last opened or saved. */
    juce::String getWindowTitle() const;

    juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
    void getAllCommands (juce::Array<juce::CommandID>&) override;
    void getCommandInfo (juce::CommandID, juce::ApplicationCommandInfo&) override;
    bool perform (const InvocationInfo&) override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** How often the timer polls the link. */
    static constexpr int pollIntervalMs = 50;

    /** The least time between two attempts to reconnect by itself. */
    static constexpr double reconnectIntervalMs = DeviceSession::retryIntervalMs;

    /** Changes of one control closer together than this are one step of the undo history. */
    static constexpr double editStepIntervalMs = 1000.0;

private:
    void timerCallback() override;
    void connectTo (const juce::String& port);
    void disconnectPressed();
    void linkCameUp (const DeviceSession::Report& report);
    void linkWentDown();
    void followReconnection (const DeviceSession::Report& report);
    juce::String stableNameOf (const juce::String& port) const;
    void editedByPerson (int id, int value);
    static juce::String pendingChangeText (const std::map<int, EditTracker::ControlState>& states);
    void showFileProblem (const juce::String& title, const juce::String& problem);
    void settingsFileChanged (const juce::File& file);
    void updateCommandStates();
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    DeviceSession session;
    SharedSettings settings;

    PortBar portBar;
    juce::Viewport controlView;
    ControlGrid controlGrid;
    StatusPlot statusPlot;

    juce::TextButton openButton { "Open settings..." }, saveButton { "Save settings..." };
    juce::TextButton undoButton { "Undo" }, redoButton { "Redo" };
    juce::Label fileNote;

    juce::ApplicationCommandManager commandManager;
    juce::UndoManager undoManager;
    SettingsFileChooser fileChooser;
    juce::File settingsFile;
    int lastEditedId = -1; // the control of the newest step of the undo history, or -1
    double lastEditMs = 0.0;

    bool connectionUnderWay = false;
    bool lastConnected = false;
    bool disconnectAsked = false;
    juce::String lastStatusText;
    juce::String requestedPort;  // the port of the connection under way or up, as asked for
    juce::String connectedPort;  // the stable name of the port connected
    juce::String portAwaited;    // a lost device's port, waited for to reconnect by itself
    bool reconnecting = false;   // the connection under way was made by the session itself
    bool connectRetried = false; // a Connect that failed is being tried again by the session
    int reconnections = 0;
    int readsShown = 0;
    juce::String rememberedPort;
    juce::String settingsProblem;

    // Without one, JUCE shows no tooltip at all: the rows' marks are explained only there.
    juce::TooltipWindow tooltipWindow { this };

    JUCE_DECLARE_NON_COPYABLE (MainComponent)
};

} // namespace kolt::panel
