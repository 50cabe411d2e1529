// SPDX-License-Identifier: GPL-3.0-or-later. Copyright (c) 2026 the QuorvanKolt developers; see packaging/plugins-copyright.
#pragma once

#include "ControlParameters.h"

#include <kolt_link/kolt_link.h>
#include <kolt_ui/kolt_ui.h>

#include <array>
#include <atomic>
#include <memory>

namespace kolt
{

/**
    The plugin's side of the device: a thread of its own that owns the link,
    connects it when the plugin is running, and carries the parameters to the
    device and the device's values back to the parameters.

    The audio thread never comes here. The host's parameter changes, from
    whatever thread they arrive, land in the parameters' atomics; this thread
    reads them every few milliseconds and hands each changed control to an
    EditTracker, which queues it with Link::setControl, so a run of changes to
    one control is sent as its latest value, and which tells from the reads
    that follow whether the device took each write.

    When the link comes up, the instance either writes its own values (a
    restored session, or values it took or was given earlier), which the
    tracker reads back, or, when it has none yet, takes the device's values
    into the parameters. Values are in the control table's terms throughout
    (the edit tracker reads "Global bypass" on, 0xFFFF on the wire, as 1). A
    value the device holds above a control's documented maximum shows as the
    maximum, is flagged, and is never written back until someone changes that
    control.

    A connection that fails (a port held by another program or instance, a
    device unplugged) is tried again, at most once every retryIntervalMs, for
    as long as the connection is wanted; an attempt on a held port writes
    nothing. Only the port it was given is ever opened.
*/
class DeviceSession : private juce::Thread
{
public:
    /** A serial port as chosen: a stable alias where there is one, and its name. */
    struct Port
    {
        juce::String alias, name;

        /** The alias when there is one, else the name. */
        juce::String toOpen() const { return alias.isNotEmpty() ? alias : name; }

        /** A port given as one path: a symbolic link (a /dev/serial/by-id/ alias,
            the simulator's --link) keeps its path as the alias and its target as the name.
        */
        static Port fromPath (const juce::String& path);

        bool operator== (const Port& other) const { return alias == other.alias && name == other.name; }
        bool operator!= (const Port& other) const { return ! operator== (other); }
    };

    /** What the editor shows: the link's state and each control as the edit tracker
        sees it, with the parameter's value (or, for a control the device holds above
        its maximum and nobody changed, the device's own value) as the value shown.
    */
    struct Report
    {
        juce::String statusText;
        bool connected = false, connecting = false;
        bool retrying = false; // wanted, not up: tried again every retryIntervalMs
        Port port;
        std::map<int, EditTracker::ControlState> controls;
        int readsTaken = 0;
    };

    explicit DeviceSession (ControlParameters& parameters);
    ~DeviceSession() override;

    //==============================================================================
    /** Chooses the port. A connection to another port is let go first. */
    void setPort (const Port& newPort);
    Port getPort() const;

    /** Whether the plugin wants the device: set while the plugin is prepared to
        play (waitForAudio) or the person asked to connect, cleared when it is
        released or the person disconnects. Nothing is opened until this is set, the
        port is known, and (for the host's side) audio runs: see noteAudioRunning().

        The person's choice holds over a host's prepare (after a change of its buffer
        size, say): after Disconnect the plugin stays disconnected until the person
        connects again, and after Connect it stays connected without waiting for
        audio until the host releases it.
    */
    void setConnectionWanted (bool shouldConnect, bool waitForAudio);

    /** Called by the audio thread in every block: one relaxed atomic store, so
        that an instance a host only prepares (to scan it) opens nothing, and one
        the host stops running without releasing it (an LV2 deactivated, which
        JUCE's wrapper does not pass on) lets the port go after audioStoppedMs.
    */
    void noteAudioRunning() noexcept { audioRunning.store (true, std::memory_order_relaxed); }

    /** Takes values from a saved session. The parameters always show them (a value
        above a maximum shows as the maximum and is flagged). Values that were the
        instance's own are what the next connection writes to the device (at once
        when connected); others give way to the device's values when it is next
        reached (at once when connected). A session saved with no values (its port
        alone) leaves the parameters and takes the device's values likewise.
    */
    void restoreValues (const ControlMap& values, bool valuesAreOwn);

    /** What a saved session holds of the controls. */
    struct SavedValues
    {
        ControlMap values; // all 44, in the control table's terms
        bool own = false;  // the instance's own, or only what it showed
    };

    /** The values to save: each parameter's value, or the device's own value for a
        control it holds above the maximum and nobody has changed; and whether they are
        the instance's own. They are not while nobody chose any and the device was never
        reached: a session saved then and loaded later takes the device's values
        instead of writing untouched defaults over them.
    */
    SavedValues getValuesToSave() const;

    /** The state as it is now: read afresh, so that it is current also while the
        thread sleeps.
    */
    Report getReport();

    /** Asks for all controls to be read again (the editor's "Read all"). */
    void requestRead();

    //==============================================================================
    /** How often the sender looks at the parameters and the link while the device is
        wanted. While it is not, the thread sleeps until something asks it to go on.
    */
    static constexpr int passIntervalMs = 5;

    /** How long the host's side goes without a block before its audio counts as
        stopped. Far longer than any block's period, so that a running host never
        looks stopped.
    */
    static constexpr int audioStoppedMs = 1000;

    /** The least time between two connection attempts. */
    static constexpr int retryIntervalMs = 2000;

    /** The thread's name, short enough for the system to show it (Linux keeps 15 characters). */
    static constexpr const char* threadName = "Kolt session";

    /** How long destruction waits for this thread, which may be waiting for the link's own stop. */
    static constexpr int stopTimeoutMs = Link::stopTimeoutMs + 2000;

private:
    void run() override;
    bool pass();
    bool isAudioRunning (double nowMs);
    void letGo();
    void issueConnect (double nowMs);
    void linkCameUp();
    void writeAllValues();
    void takeDeviceValues();
    void takeParameterChanges (bool sendToDevice);
    void publish();

    ControlParameters& parameters;

    // Everything below is guarded by lock. This thread holds it for a whole pass,
    // which never waits: every call into the link and the tracker only leaves a
    // request or copies a result. The audio thread never takes it.
    juce::CriticalSection lock;

    std::unique_ptr<Link> link;
    std::unique_ptr<EditTracker> tracker; // the only caller of the link's requests
    Port port, openedPort;
    bool wanted = false, waitsForAudio = true;
    enum class PersonsChoice
    {
        none,      // the host decides: prepared and running audio
        connect,   // the editor's Connect, until the host releases the plugin
        disconnect // the editor's Disconnect, until the editor's Connect
    };

    PersonsChoice personsChoice = PersonsChoice::none;
    bool connectIssued = false, wasConnected = false;
    bool ownsValues = false, restorePending = false, takePending = false, readWanted = false;
    int readsWhenIssued = 0;
    double lastAttemptMs = 0;
    double lastAudioMs = 0;                       // when a block was last seen running; 0 for none
    std::array<int, numControls> lastSeen {};     // each parameter's value when last looked at
    std::array<bool, numControls> held {};        // the device's value is above the maximum; not written
    std::array<int, numControls> heldValues {};   // that value
    Report report;

    std::atomic<bool> audioRunning { false };

    JUCE_DECLARE_NON_COPYABLE (DeviceSession)
};

} // namespace kolt
