// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include "ControlValues.h"
#include "native/WakeSignal.h"
#include "../edits/EditTracker.h"

#include <array>
#include <atomic>
#include <map>
#include <memory>

namespace kolt
{

/**
    A program's side of one device: a thread of its own that owns the link and
    its edit tracker, connects when the device is wanted, and carries changes of
    the controls to the device and the device's values back. The panel and the
    plugin are both hosts of it: the panel adds its window and its remembered
    port, the plugin its parameters and its saved state.

    A session is one of two kinds. A window onto the device (the panel: made
    with no values) shows the device's values as the edit tracker sees them and
    sends each edit() at once. An instance with values of its own (the plugin:
    made with its ControlValues, its parameters) sends every change of them, and
    when the link comes up either writes them (a restored session, or values
    chosen or taken earlier) or, when it has none yet, takes the device's.

    Its policy, the same for both:
    - Nothing is opened until a connection is wanted and the port is known: by
      the person's Connect, or by a host that prepares the plugin and then runs
      audio (an instance a host only prepares, to scan it, opens nothing). The
      person's Disconnect holds until the person's Connect; a host's prepare does
      not undo it. The person's Connect holds until Disconnect or, in a plugin,
      the host's release.
    - A connection that fails or is lost (a port held by another program or
      instance, a device unplugged) is tried again, at most once every
      retryIntervalMs, for as long as the connection is wanted: not while the
      port's path leads nowhere (an unplugged device's node or by-id alias is
      gone), and not while a "Find device" of this process is probing ports (it
      would find its own port busy, or meet the probe on it). An attempt on a
      held port writes nothing. The interval holds across a host's release and
      prepare: only the person's Connect or another port starts afresh, with an
      attempt at once.
    - A port that answers as another device (not QUORVAN, or other firmware) is
      not asked again: the session stops trying until the person connects again
      or chooses another port.
    - Every change is settled by the edit tracker, by a read that has seen its write.
    - Values are in the control table's terms throughout: the tracker reads
      "Global bypass" on, 0xFFFF on the wire, as 1, and the link writes 1 as
      0xFFFF. A value the device holds above a control's documented maximum is
      shown as read and flagged; an instance's parameter shows the maximum, and
      the value is never written back until someone changes that control.

    How the session stands is two states: the connection (Connection: idle,
    connecting, connected, retrying, anotherDevice), whose transitions are listed
    and made in one place, the session's pass (advance() in the source); and, for an
    instance, what its values are to the device (Values: not its own, its own, or
    restored and to be settled at the next connected pass). Whose choice the
    connection is (PersonsChoice) changes in setConnectionWanted() alone.

    Calls may come from any thread and never wait for the device. While no
    connection is wanted the thread sleeps until a call wakes it. The session never
    calls into its ControlValues' setters (a plugin's host) while it holds its lock.
*/
class DeviceSession : private juce::Thread
{
public:
    /** A serial port as chosen: a stable alias where there is one, and its name. */
    struct Port
    {
        juce::String alias; ///< a stable alias such as /dev/serial/by-id/..., or empty
        juce::String name;  ///< the port's name, such as /dev/ttyACM0 or COM14

        /** The alias when there is one, else the name. */
        juce::String toOpen() const { return alias.isNotEmpty() ? alias : name; }

        /** A port given as one path: a symbolic link (a /dev/serial/by-id/ alias,
            the simulator's --link) keeps its path as the alias and its target as the name.
        */
        static Port fromPath (const juce::String& path);

        /** The same alias and the same name. */
        bool operator== (const Port& other) const { return alias == other.alias && name == other.name; }

        /** Another alias or another name. */
        bool operator!= (const Port& other) const { return ! operator== (other); }
    };

    /** What a window shows: the link's state and each control as the edit tracker
        sees it, with the program's value (or, for a control the device holds above
        its maximum and nobody changed, the device's own value) as the value shown.
    */
    struct Report
    {
        juce::String statusText;    ///< the link's status text
        bool connected = false;     ///< the link is connected
        bool connecting = false;    ///< the link is connecting
        bool retrying = false;      ///< wanted, not up: tried again every retryIntervalMs
        bool portMissing = false;   ///< wanted, not up, and the port's path leads nowhere
        bool anotherDevice = false; ///< the port answered as another device: no longer tried
        int reconnections = 0;      ///< connections made again by the session itself
        int firmwareBuild = 0;      ///< what the device reported in the latest handshake (0: none yet)
        Port port;                  ///< the port chosen
        std::map<int, EditTracker::ControlState> controls; ///< each control, by id, as the edit tracker sees it
        int readsTaken = 0; ///< how many reads of all controls the session has taken from the link
    };

    /** A window onto the device: it shows the device's values and sends edit()s. */
    DeviceSession();

    /** An instance with values of its own, which live at least as long as the session. */
    explicit DeviceSession (ControlValues& values);

    ~DeviceSession() override;

    //==============================================================================
    /** Chooses the port. A connection to another port is let go first. */
    void setPort (const Port& newPort);

    /** The port chosen. */
    Port getPort() const;

    /** Whether the device is wanted. waitForAudio false is the person's Connect or
        Disconnect; true is a host's prepare (connect once audio runs: see
        noteAudioRunning()) or release. See the class comment for which holds over which.
    */
    void setConnectionWanted (bool shouldConnect, bool waitForAudio);

    /** Called by a plugin's audio thread in every block: one relaxed atomic store, so
        that an instance a host only prepares opens nothing, and one the host stops
        running without releasing it (an LV2 deactivated, which JUCE's wrapper does not
        pass on) lets the port go after audioStoppedMs.
    */
    void noteAudioRunning() noexcept { audioRunning.store (true, std::memory_order_relaxed); }

    /** Tells the session that an instance's values have changed, so that its thread
        carries them to the device at once rather than at its next pass. Wait-free: it
        never blocks and takes no lock, so a host's audio thread may call it (a plugin
        calls it from its parameters' listener, which the host's changes reach there).
    */
    void valuesChanged() noexcept { wakeUp.signal(); }

    /** A window's edit of a control, in the table's terms: queued at once. False, and
        nothing sent, when the link is not up, the control is not in the table or the
        value is outside 0 to its maximum. An instance's values change through its
        ControlValues instead.
    */
    bool edit (int id, int value);

    /** An instance's value chosen for a row, to be written even when the row already
        shows it: a control the device holds above its maximum shows the maximum, and
        choosing the maximum there would otherwise change nothing. Call it after the value
        is set.
    */
    void valueChosen (std::size_t row);

    /** Takes values from a saved session into an instance's values. Values that were
        the instance's own are what the next connection writes to the device (at once
        when connected); others give way to the device's values when it is next
        reached (at once when connected). A session saved with no values (its port
        alone) takes the device's values likewise.
    */
    void restoreValues (const ControlMap& values, bool valuesAreOwn);

    /** What a saved session holds of the controls. */
    struct SavedValues
    {
        ControlMap values; ///< all 44, in the control table's terms
        bool own = false;  ///< the instance's own, or only what it showed
    };

    /** The values to save: each program value, or the device's own value for a control
        it holds above the maximum and nobody has changed; and whether they are the
        instance's own. They are not while nobody chose any and the device was never
        reached: a session saved then and loaded later takes the device's values
        instead of writing untouched defaults over them.
    */
    SavedValues getValuesToSave() const;

    /** The state as it is now: read afresh, so that it is current also while the
        thread sleeps.
    */
    Report getReport();

    /** Asks for all controls to be read again (a window's "Read all"). */
    void requestRead();

    //==============================================================================
    /** How often the session looks at the link and takes the device's reads while the
        device is wanted. A window's edits go out at once from edit(), and an instance's
        changes wake the thread (valuesChanged()), so this is only the pace a person sees,
        as a window's timer would have it. A quick run of edits (a held key, a drag) is
        then judged once it has ended, not in between. While the device is not wanted,
        the thread sleeps until something asks it to go on.
    */
    static constexpr int passIntervalMs = 50;

    /** How often the session looks again while a host has prepared an instance and its
        first block is awaited: the audio thread only leaves a mark, and wakes nobody.
    */
    static constexpr int audioAwaitedIntervalMs = 5;

    /** How long a host's side goes without a block before its audio counts as
        stopped. Far longer than any block's period, so that a running host never
        looks stopped.
    */
    static constexpr int audioStoppedMs = 1000;

    /** The least time between two connection attempts. */
    static constexpr int retryIntervalMs = 1000;

    /** The thread's name, short enough for the system to show it (Linux keeps 15 characters). */
    static constexpr const char* threadName = "Kolt session";

    /** How long destruction waits for this thread, which may be waiting for the link's own stop. */
    static constexpr int stopTimeoutMs = Link::stopTimeoutMs + 2000;

private:
    /** Where the connection stands. Changed by advance() (and the few helpers it calls,
        listed with it), and by startAfresh() for the person's Connect or another port.
    */
    enum class Connection
    {
        idle,         // the link is asked nothing: not wanted, or wanted and not yet tried
        connecting,   // the link was told to connect; its connection's own read not yet taken
        connected,    // up, its read taken and the values settled
        retrying,     // failed, lost or let go: tried again once retryIntervalMs has passed since the last attempt
        anotherDevice // the port answered as another device: not asked again until the person's Connect or another port
    };

    /** What an instance's values are to the device (a window has none). */
    enum class Values
    {
        notOwn,        // nobody chose any and the device was never reached: the device's are taken when it is
        own,           // chosen, or taken from the device: written whenever the device is reached again
        restoredOwn,   // a restored session's own: written at the next connected pass
        restoredNotOwn // a restored session's, not its own: the device's taken at the next connected pass
    };

    /** Whose choice the connection is. */
    enum class PersonsChoice
    {
        none,      // the host decides: prepared and running audio
        connect,   // the person's Connect, until Disconnect or the host's release
        disconnect // the person's Disconnect, until the person's Connect
    };

    /** Values to put into an instance's values once the lock is let go: a plugin's
        setters call its host.
    */
    struct ValueTakes
    {
        std::array<int, numControls> values {};
        std::array<bool, numControls> rows {};
        std::array<juce::uint32, numControls> generations {}; // each row's take, as counted in takeGenerations
    };

    void run() override;
    int pass();
    int advance (double nowMs, ValueTakes& takes);
    void startAfresh();
    void connectionFailed (double nowMs);
    bool isAudioRunning (double nowMs);
    bool mayAttempt (double nowMs) const;
    bool isIssued() const;
    bool ownsValues() const;
    void letGo();
    void retire();
    void endRetiredLink();
    void issueConnect (double nowMs);
    void linkCameUp (ValueTakes& takes);
    void writeAllValues();
    void takeDeviceValues (ValueTakes& takes);
    void take (ValueTakes& takes, std::size_t row, int value);
    void giveValues (const ValueTakes& takes);
    void takeValueChanges (bool sendToDevice);
    int valueOf (std::size_t row) const;
    bool isHeld (std::size_t row) const;
    void publish();

    ControlValues* const values; // nullptr: a window onto the device

    // Everything below is guarded by lock. This thread holds it for a whole pass,
    // which never waits: every call into the link and the tracker only leaves a
    // request or copies a result. A plugin's audio thread never takes it.
    juce::CriticalSection lock;

    std::unique_ptr<Link> link;
    std::unique_ptr<EditTracker> tracker; // the only caller of the link's requests
    std::unique_ptr<Link> retiredLink;    // a link let go for another port, ended outside the lock
    std::unique_ptr<EditTracker> retiredTracker;
    juce::String linkPort; // the port the link was told to connect to, or empty
    Port port;
    bool wanted = false, waitsForAudio = true;
    PersonsChoice personsChoice = PersonsChoice::none;
    Connection connection = Connection::idle;
    Values valuesState = Values::notOwn;
    juce::String anotherDeviceText; // what the port answered, shown while it is not asked again
    bool readWanted = false;        // a window's "Read all", asked of the tracker at the next connected pass

    // The retry clock and the count of reconnections, both since the person's Connect or the port's choice.
    double lastAttemptMs = 0; // 0: no attempt yet, so the next goes out at once
    bool upSinceChosen = false;
    int reconnections = 0;

    int readsWhenIssued = 0;
    double lastAudioMs = 0;                                   // when a block was last seen running; 0 for none
    std::array<int, numControls> lastSeen {};                 // each value when last looked at (or being taken)
    std::array<bool, numControls> held {};                    // the device's value is above the maximum; not written
    std::array<int, numControls> heldValues {};               // that value
    std::array<int, numControls> takesUnderway {};            // values being put into a row outside the lock
    std::array<juce::uint32, numControls> takeGenerations {}; // counts each row's takes: the latest wins
    std::array<int, numControls> latestTakes {};              // each row's latest take
    Report report;

    std::atomic<bool> audioRunning { false };
    native::WakeSignal wakeUp;

    JUCE_DECLARE_NON_COPYABLE (DeviceSession)
};

} // namespace kolt
