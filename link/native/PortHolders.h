// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include <juce_core/juce_core.h>

namespace kolt::native
{

/** Finds other processes that have a device open, as fuser does: by the device
    number (st_rdev) of their open descriptors in /proc/<pid>/fd.

    This is how a port held by a program that takes no lock (a plain open(), as
    pyserial does by default, cat, a shell script) is seen before the device is
    opened; opening it would raise DTR and RTS on the holder's line.

    It sees the processes whose descriptors this user may read: its own, and all of
    them as root. Not seen: other users' processes (unless root), processes in
    another PID namespace (a container) and programs on another system. Only
    descriptors of nodes under /dev are looked at, which also keeps the look-up
    away from network and user-space file systems whose files could make it wait;
    and of those only the ones whose name is the device's own (a holder that made a
    node of its own for the device, under another name, is not seen).

    The device side of a pseudo-terminal is no competing holder: a process that
    holds the terminal's master (/dev/ptmx, whose /proc/<pid>/fdinfo names the
    terminal's index as tty-index) is the device itself (a simulated device, a
    bridge), and usually keeps the terminal side open as well.
*/
class PortHolders
{
public:
    /** What a look-up found. */
    struct LookUp
    {
        /** Another process that has the device open; 0 when none was seen. */
        int processId = 0;

        /** False when the look-up stopped before it had seen every process it may see:
            its time ran out, or the calling juce::Thread was asked to exit. Such a
            look-up proves nothing: the device may be held by a process it did not reach.
        */
        bool finished = true;
    };

    /** The longest a look-up runs by default, and the processor's time it may use
        (all its threads together), which is what it costs the machine. A desktop with
        100,000 descriptors open costs a few hundred milliseconds of processor time;
        the wait leaves room for a machine busy with other work, where a look-up cut
        short reads busy.
    */
    static constexpr int lookUpWaitMs = 2000;
    static constexpr int lookUpCpuMs = 1000;

    /** Looks for a process other than this one that has the device open (none for a
        path that is no character device).

        Each process's descriptor folder is read once; only descriptors whose target
        names the device's own node are looked at further, so the cost per descriptor
        is one readlinkat(). The processes are shared out among one thread per
        processor (this one among them). The look-up gives up after waitMs, or once
        its threads have used cpuMs of the processor together, and as soon as the
        calling juce::Thread is asked to exit; it then reports no holder, and not
        finished. A process found holding the device is looked at first the next
        time, so that a port retried while one program holds it costs little.
    */
    static LookUp findOtherProcess (const juce::String& devicePath, int waitMs = lookUpWaitMs,
                                    int cpuMs = lookUpCpuMs);

    /** The wait of the look-ups made before a port is opened: lookUpWaitMs, unless a
        test has set another.
    */
    static int getOpenLookUpWaitMs() noexcept;

    /** For tests of a look-up that cannot finish: the wait of the look-ups made before
        a port is opened, from now on; a negative value puts lookUpWaitMs back.
    */
    static void setOpenLookUpWaitForTesting (int waitMs) noexcept;

    /** Whether the path names a terminal: a device of a terminal driver the kernel
        lists in /proc/tty/drivers (a serial port, a pseudo-terminal), not one of the
        system's own (/dev/tty, /dev/console, /dev/ptmx). Only terminals are ports
        whose holders are looked for; false where the kernel lists no drivers.
    */
    static bool isTerminal (const juce::String& devicePath);

private:
    PortHolders() = delete;
};

} // namespace kolt::native
