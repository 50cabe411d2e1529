// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include <juce_core/juce_core.h>

namespace kolt::native
{

/** A UUCP lock file: LCK..ttyACM0 in /run/lock, the convention by which serial
    programs on Linux and other Unix systems (minicom, cu, picocom, gpsd...) tell
    each other that a port is in use.

    The POSIX port looks for a live one before it opens a device, and writes its
    own while it holds one, so that those programs see the link too. The file names
    the process of its owner: as text, by its leading decimal number (spaces before
    it allowed; whatever follows, such as minicom's program name and user, or a
    CR LF, is the writer's own), or as a binary int, as some older programs write
    it. This link writes ten digits and a newline. A lock file is stale only when the
    process it names is known to be gone (or it names none, see isHeld()): it is
    then ignored, and removed where this user may. How a file is written never
    makes it stale.

    Writing is best effort: where no lock folder is writable for this user (some
    distributions keep /run/lock for a group), the port is used without a lock file
    and nothing is said. An object owns at most one lock file and removes it when
    it is released or destroyed, and only while the file still names this process.
*/
class UucpLockFile
{
public:
    /** An object holding no lock file. */
    UucpLockFile() = default;

    /** Removes the lock file this object holds, if any (see release()). */
    ~UucpLockFile();

    /** The environment variable that replaces the lock folders: a list separated by
        ':', searched and written in its order. Set but empty, no lock file is read
        or written. Meant for tests and for systems that keep their locks elsewhere.
    */
    static constexpr const char* folderListVariable = "KOLT_LOCK_DIRS";

    /** The folders searched for lock files and written to, in order: the list in
        folderListVariable when it is set, otherwise /run/lock, then /var/lock.
    */
    static juce::StringArray getLockFolders();

    /** The lock file's name for a device: "LCK..ttyACM0" for /dev/ttyACM0, also when
        the device is named through a link such as /dev/serial/by-id/...; a '/' below
        /dev becomes '_' ("LCK..pts_3" for /dev/pts/3). Empty for a file outside /dev,
        which has no lock file.
    */
    static juce::String fileNameFor (const juce::String& devicePath);

    /** True when a lock file in any lock folder names the device with a process that
        is alive: another process, or this one while a lock file object here holds the
        file. A file whose content names no process id (empty, cut short, garbled)
        counts as live for unnamedOwnerGraceMs after it was last written: its owner
        may be writing it at this moment. Older, it is stale: a writer killed between
        creating the file and writing its id would otherwise keep the port busy for
        good. Stale files found on the way are removed where this user may.
    */
    static bool isHeld (const juce::String& devicePath);

    /** How long a lock file that names no process counts as being written. Writing
        eleven bytes takes far less; this leaves room for a machine under load.
    */
    static constexpr int unnamedOwnerGraceMs = 10000;

    enum class Outcome
    {
        taken,        // this object now holds the lock file
        notWritten,   // no lock folder took it: the port is used without one
        heldByAnother // a live lock file was there first
    };

    /** Writes this process's lock file for the device into the first lock folder
        that takes it, created exclusively. A stale file in the way is removed once.
        Releases any lock file held before.
    */
    Outcome take (const juce::String& devicePath);

    /** Removes the lock file if it still names this process; harmless when none is held. */
    void release() noexcept;

    /** Lets go of the lock file without removing it: for a process made by fork(),
        whose lock files belong to its parent.
    */
    void forget() noexcept;

    bool isTaken() const noexcept { return file.isNotEmpty(); }

    /** The full path of the lock file held, or an empty string. */
    const juce::String& getFile() const noexcept { return file; }

private:
    juce::String file;

    JUCE_DECLARE_NON_COPYABLE (UucpLockFile)
};

} // namespace kolt::native
