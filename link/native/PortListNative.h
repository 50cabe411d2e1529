// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include "../PortList.h"

namespace kolt::native
{

/** The platform's side of listSerialPorts(), in PortList_posix.cpp and
    PortList_windows.cpp: the ports as the system reports them, in any order.
    The ordering is the shared part's.
*/
std::vector<PortInfo> findSerialPorts();

#if ! JUCE_WINDOWS
/** The Linux lister on a tree whose sysRoot stands for /sys and devRoot for /dev. */
std::vector<PortInfo> findSerialPortsIn (const juce::File& sysRoot, const juce::File& devRoot);
#endif

} // namespace kolt::native
