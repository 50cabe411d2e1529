// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include "sim/FileDescriptor.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace kolt::sim
{

/** A raw pseudo-terminal whose terminal side plays the device's serial port.

    The device reads and writes the master side (non-blocking). The terminal
    side, the path a host opens, is kept open by the device too, so that a host
    closing its last descriptor never hangs the terminal up and the next host
    finds it as it was. That descriptor takes no lock, so a host's exclusive
    open still succeeds.

    Closing (or destroying) the object closes both sides: a host that still
    holds the port sees a hang-up at once.
*/
class PseudoTerminal
{
public:
    /** Opens a new pseudo-terminal set raw. Throws std::runtime_error when the
        system has none to give.
    */
    PseudoTerminal();
    ~PseudoTerminal() = default;

    /** Serves an existing terminal device instead of a pseudo-terminal of its own,
        such as a USB gadget's serial port (/dev/ttyGS0) whose host side a link
        opens. The device is opened raw and non-blocking and plays the master
        side; getPath() is its path. Throws std::runtime_error when it cannot be
        opened or is not a terminal.
    */
    static std::unique_ptr<PseudoTerminal> openExisting (const juce::String& devicePath);

    /** The terminal side's path, e.g. "/dev/pts/7". */
    const juce::String& getPath() const noexcept { return path; }

    /** The master side, non-blocking; -1 once closed. */
    int getMasterDescriptor() const noexcept { return master.get(); }

    bool isOpen() const noexcept { return master.isValid(); }

    /** Closes both sides: the port vanishes. */
    void close() noexcept;

private:
    struct Existing
    {
    };

    PseudoTerminal (Existing, const juce::String& devicePath);

    FileDescriptor master;
    FileDescriptor terminalSide;
    juce::String path;

    JUCE_DECLARE_NON_COPYABLE (PseudoTerminal)
};

} // namespace kolt::sim
