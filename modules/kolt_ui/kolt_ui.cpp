// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
/*
  ==============================================================================

   The unity file of the kolt_ui module: every source of the module, compiled
   as one translation unit.

  ==============================================================================
*/

#ifdef KOLT_UI_H_INCLUDED
/* This file compiles the module's sources: it must be a translation unit of its
   own, not included after other headers.
*/
#error "Incorrect use of the kolt_ui module's unity file"
#endif

#include "kolt_ui.h"

#include "edits/EditTracker.cpp"
#include "settings/XmlReader.cpp"
#include "settings/FileReplacer.cpp"
#include "settings/SharedSettings.cpp"
#include "settings/DeviceSettingsFile.cpp"
#include "ports/PortWatcher.cpp"
#include "ports/DeviceFinder.cpp"
#include "session/DeviceSession.cpp"
#include "components/StatusPlot.cpp"
#include "components/ControlRow.cpp"
#include "components/ControlGrid.cpp"
#include "components/PortBar.cpp"
#include "components/SettingsFileChooser.cpp"

// Last: the Windows backend brings in <windows.h> and its macros.
#if JUCE_WINDOWS
#include "session/native/WakeSignal_windows.cpp"
#else
#include "session/native/WakeSignal_posix.cpp"
#endif
