// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
/*
  ==============================================================================

   The unity file of the kolt_link module: every source of the link and of the
   control table, compiled as one translation unit. The project's own CMake
   build compiles this same file, so the list below is the only list of the
   link's sources.

  ==============================================================================
*/

#ifdef KOLT_LINK_H_INCLUDED
/* This file compiles the module's sources: it must be a translation unit of its
   own, not included after other headers.
*/
#error "Incorrect use of the kolt_link module's unity file"
#endif

#include "kolt_link.h"

#include "../../controls/ControlTable.cpp"
#include "../../controls/ControlBlocks.cpp"

#include "../../link/Frame.cpp"
#include "../../link/DeviceCommands.cpp"
#include "../../link/SerialPort.cpp"
#include "../../link/WriteTicket.cpp"
#include "../../link/Link.cpp"
#include "../../link/PortList.cpp"
#include "../../link/PortProbe.cpp"

// Last: the Windows backend brings in <windows.h> and its macros.
#if JUCE_WINDOWS
#include "../../link/native/SerialPort_windows.cpp"
#include "../../link/native/PortList_windows.cpp"
#else
#include "../../link/native/DeviceNode_posix.cpp"
#include "../../link/native/UucpLockFile_posix.cpp"
#include "../../link/native/FileLocks_posix.cpp"
#include "../../link/native/PortsAtWork_posix.cpp"
#include "../../link/native/BoundedCall_posix.cpp"
#include "../../link/native/LineSettings_posix.cpp"
#include "../../link/native/PortHolders_posix.cpp"
#include "../../link/native/SerialPort_posix.cpp"
#include "../../link/native/PortList_posix.cpp"
#endif
