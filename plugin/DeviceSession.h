// SPDX-License-Identifier: GPL-3.0-or-later. Copyright (c) 2026 the QuorvanKolt developers; see packaging/plugins-copyright.
#pragma once

#include "ControlParameters.h"

#include <kolt_link/kolt_link.h>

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
    reads them every few milliseconds and queues each changed control with
    Link::setControl, so a run of changes to one control is sent as its latest
    value.

    When the link comes up, the instance either writes its own values (a
    restored session, or values it took or was given earlier) and reads them
    back, or, when it has none yet, takes the device's values into the
    parameters. A value the device holds above a control's documented maximum
    shows as the maximum, is flagged, and is never written back until someone
    changes that control.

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

    /** What the editor shows: the link's state and what is known per control. */
    struct Report
    {
        juce::String statusText;
        bool connected = false;
        Port port;
        std::array<bool, numControls> aboveMaximum {}; // the device holds more than the maximum; not written
        std::array<bool, numControls> notTaken {};     // a write the read-back did not show
        std::array<int, numControls> deviceValues {};  // as last read; -1 before any read
    };

    explicit DeviceSession (ControlParameters& parameters);
    ~DeviceSession() override;

    //==============================================================================
    /** Chooses the port. A connection to another port is let go first. */
    void setPort (const Port& newPort);
    Port getPort() const;

    /** Whether the plugin wants the device: set while the plugin is prepared to
        play or the person asked to connect, cleared when it is released or the
        person disconnects. Nothing is opened until this is set, the port is known,
        and (for the host's side) audio has started to run: see noteAudioRunning().
    */
    void setConnectionWanted (bool shouldConnect, bool waitForAudio);

    /** Called by the audio thread in every block: one relaxed atomic store, so
        that an instance a host only prepares (to scan it) opens nothing.
    */
    void noteAudioRunning() noexcept { audioRunning.store (true, std::memory_order_relaxed); }

    /** Takes values from a saved session: the parameters show them (a value above
        a maximum shows as the maximum and is flagged) and they are what is written
        to the device on the next connection, or at once when connected.
    */
    void restoreValues (const ControlMap& values);

    /** The values to save: each parameter's value, or the device's own value for a
        control it holds above the maximum and nobody has changed.
    */
    ControlMap getValuesToSave() const;

    Report getReport() const;

    //==============================================================================
    /** How often the sender looks at the parameters and the link. */
    static constexpr int passIntervalMs = 5;

    /** The least time between two connection attempts. */
    static constexpr int retryIntervalMs = 2000;

    /** How long destruction waits for this thread, which may be waiting for the link's own stop. */
    static constexpr int stopTimeoutMs = Link::stopTimeoutMs + 2000;

private:
    /** Where the read that follows a connection stands. */
    enum class ReadBack
    {
        none,
        waitingForWrites, // the values written on connecting are still queued
        waitingForRead,   // a read was asked for; it will show whether the device took them
        waitingToTake     // the device's values are to be taken, from the next read
    };

    void run() override;
    void pass();
    void letGo();
    void linkCameUp();
    void writeAllValues();
    void takeDeviceValues (const ControlMap& device);
    void noteDeviceValues (const ControlMap& device);
    void sendChangedValues();
    void followReadBack();
    void noteChangesWhileDown();

    ControlParameters& parameters;

    // Everything below is guarded by lock. This thread holds it for a whole pass,
    // which never waits: every call into the link only leaves a request or copies
    // a result. The audio thread never takes it.
    juce::CriticalSection lock;

    std::unique_ptr<Link> link;
    Port port, openedPort;
    bool wanted = false, waitsForAudio = true;
    bool connectIssued = false, wasConnected = false;
    bool ownsValues = false, restorePending = false;
    double lastAttemptMs = 0;
    ReadBack readBack = ReadBack::none;
    ControlMap written;
    std::array<int, numControls> lastSeen {};   // each parameter's value when last looked at
    std::array<int, numControls> heldValues {}; // the device's value of a control flagged above maximum
    Report report;

    std::atomic<bool> audioRunning { false };

    JUCE_DECLARE_NON_COPYABLE (DeviceSession)
};

} // namespace kolt
