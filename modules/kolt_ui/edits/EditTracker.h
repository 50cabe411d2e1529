// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include <kolt_link/kolt_link.h>

#include <cstdint>
#include <map>
#include <optional>

namespace kolt
{

/**
    Keeps what a person (or a host's automation) changed on a device apart from
    what the device has been seen to hold, over one kolt::Link.

    Every change goes through edit(), which queues the write on the link with
    writeNow(), so that the link's worker sends it at once, and shows the new
    value at once as pending. A pending edit is settled only by a
    read of the controls that the device answered after that edit's write had
    reached it: then the row shows the device's value, and is marked as ignored
    when the device holds another value than the write put on the wire ("Global
    bypass" goes out as 0xFFFF for on, and its read of 0xFFFF shows as 1). A read that may have been made before the
    write went out settles nothing, so quick edits (key auto-repeat, a drag)
    neither spring back nor get marked; they end with the device holding the
    last value edited.

    How the tracker knows which writes a read has seen: the link's worker takes
    all queued writes at the top of a pass and sends them after that pass's own
    read, but before any read of a later pass. So the tracker asks for a read
    only when the link's queue is empty, tags that read with the edits the worker
    had taken by then, keeps at most one read outstanding, and lets a read judge
    only the edits at or below its tag. Later edits stay pending and are judged
    by the next read, which the tracker asks for as soon as they have been taken.

    The tracker must be the only one to call setControl, writeNow, requestRefresh, connect
    and disconnect on its link (use the tracker's own operations), and to take
    its snapshots. Every operation takes the tracker's lock for a moment and may
    be called from any thread; update() is meant for a timer on one thread (the
    message thread, every 20 to 50 ms). No operation waits for the device.

    @code
    kolt::Link link;
    kolt::EditTracker tracker (link);
    tracker.connect ("/dev/ttyACM0");
    // every 50 ms, on the message thread:
    if (tracker.update())
        for (auto& [id, state] : tracker.getControls())
            showRow (id, state.value, state.pending, state.ignored, state.aboveMaximum);
    // when the person moves a slider:
    tracker.edit (3, 1234);
    @endcode
*/
class EditTracker
{
public:
    /** What to show for one control. */
    struct ControlState
    {
        int value = 0;             ///< what to show: the latest edit while it is pending, else the device's value
        int deviceValue = 0;       ///< the latest read of the device, raw (Global bypass on reads 65535, shown as 1)
        bool pending = false;      ///< an edit waits for a read that has seen its write
        bool ignored = false;      ///< after an edit's write reached it, the device kept another value
        int ignoredEdit = 0;       ///< the value asked for when ignored is true
        bool aboveMaximum = false; ///< the device holds a value above the control table's maximum
    };

    /** A tracker for a link that lives at least as long as the tracker. */
    explicit EditTracker (Link& link);

    ~EditTracker();

    //==============================================================================
    /** The person changed a control: queues the write and shows the value as pending.
        Returns false, queuing nothing, when the link is not connected (or update() has
        not yet seen it connected: see isConnected()), when id is not
        a control of the table, or when value lies outside 0 to the control's maximum.
        A later edit of the same control replaces the earlier one.
    */
    bool edit (int id, int value);

    /** Asks for all controls to be read again (the "Read all" of a panel). The read
        is asked of the link as soon as no write is waiting, so no edit is discarded.
    */
    void requestRead();

    /** Takes the link's newest read, settles the edits it has seen, and asks for the
        next read when edits wait for one. Call it regularly (every 20 to 50 ms).
        Returns true when anything getControls() reports has changed.
    */
    bool update();

    /** Connects the link to a port and starts afresh (see reset()). */
    void connect (const juce::String& port);

    /** Disconnects the link and starts afresh (see reset()). */
    void disconnect();

    /** Forgets pending edits, marks and the read being waited for. Called by
        connect() and disconnect(); the device values already read are kept.
    */
    void reset();

    //==============================================================================
    /** Every control read or edited so far, by id. Empty before the first read. */
    std::map<int, ControlState> getControls() const;

    /** One control's state, or nothing before it was first read. */
    std::optional<ControlState> getControl (int id) const;

    /** True while any edit waits for a read that has seen it. */
    bool hasPendingEdits() const;

    /** How many reads of the device this tracker has taken from the link. */
    int getNumReadsTaken() const;

    /** The link's connection as the last update() saw it. */
    bool isConnected() const;

private:
    using EditNumber = std::uint64_t;

    struct Control
    {
        std::optional<int> deviceValue;
        int editValue = 0;
        EditNumber editNumber = 0; // 0: no pending edit
        bool ignored = false;
        int ignoredEdit = 0;
    };

    void settleEdits (const ControlMap& read, EditNumber seenUpTo);
    void askForReadIfDue();
    void forgetSession();
    static ControlState stateOf (int id, const Control& control);

    Link& link;
    mutable juce::CriticalSection lock;

    std::map<int, Control> controls;
    EditNumber lastEditNumber = 0;             // the number of the latest edit handed to the link
    EditNumber takenUpTo = 0;                  // every edit up to this one has left the link's queue
    std::optional<EditNumber> readOutstanding; // the edits the read asked for will have seen
    bool readWanted = false;
    bool linkWasUp = false;
    int readsTaken = 0;

    JUCE_DECLARE_NON_COPYABLE (EditTracker)
};

} // namespace kolt
