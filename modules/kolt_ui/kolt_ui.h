// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
/*
  ==============================================================================

   The QUORVAN device's editor components as a JUCE module: the grid of the 44
   controls and its rows, the counters' plot, the port bar, and beside them the
   classes without any GUI that every host of the link can use: the device
   session (the thread that owns the link, with one policy for connecting,
   retrying and the values, shared by the panel and the plugin), the edit tracker
   (which write each read of the device has seen), the settings shared by the
   panel and the plugin (the remembered device), and the device settings file
   (the controls' values as a person saves and loads them).

   Its sources live in the folders beside this header: components/, edits/,
   ports/, session/ and settings/. All but components/ need only juce_core,
   juce_events and juce_data_structures, so the project's plain build compiles
   and tests them without the GUI modules. settings/ reads XML with libexpat,
   which a program using this module links (cmake/KoltExpat.cmake).

  ==============================================================================

  BEGIN_JUCE_MODULE_DECLARATION

   ID:                 kolt_ui
   vendor:             quorvan
   version:            0.1.0
   name:               QUORVAN device editor components
   description:        The control grid, status plot, port bar, edit tracker and shared settings of a QUORVAN device
   license:            ISC
   minimumCppStandard: 17

   dependencies:       kolt_link juce_gui_basics

  END_JUCE_MODULE_DECLARATION

  ==============================================================================
*/

#pragma once
#define KOLT_UI_H_INCLUDED

#include <kolt_link/kolt_link.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "edits/EditTracker.h"
#include "settings/XmlReader.h"
#include "settings/FileReplacer.h"
#include "settings/SharedSettings.h"
#include "settings/DeviceSettingsFile.h"
#include "ports/PortWatcher.h"
#include "ports/DeviceFinder.h"
#include "session/ControlValues.h"
#include "session/DeviceSession.h"
#include "components/StatusCounters.h"
#include "components/StatusPlot.h"
#include "components/ControlRow.h"
#include "components/ControlGrid.h"
#include "components/PortBar.h"
#include "components/SettingsFileChooser.h"
