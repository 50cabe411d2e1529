// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
/*
  ==============================================================================

   The QUORVAN device link as a JUCE module.

   The sources live in the repository's link/ and controls/ folders, beside this
   folder; this header and kolt_link.cpp include them by relative paths, so the
   module needs nothing on the include path but JUCE's modules folder (or
   whichever folder holds kolt_link/). Keep modules/, link/ and controls/
   together when copying or installing the module.

  ==============================================================================

  BEGIN_JUCE_MODULE_DECLARATION

   ID:                 kolt_link
   vendor:             quorvan
   version:            0.1.0
   name:               QUORVAN device link
   description:        kolt::Link, the serial link to a QUORVAN effect device: its 44 controls and status
   license:            ISC
   minimumCppStandard: 17

   dependencies:       juce_core
   windowsLibs:        setupapi advapi32
   mingwLibs:          setupapi advapi32

  END_JUCE_MODULE_DECLARATION

  ==============================================================================
*/

#pragma once
#define KOLT_LINK_H_INCLUDED

#include <juce_core/juce_core.h>

#include "../../link/KoltTypes.h"
#include "../../link/Messages.h"
#include "../../controls/ControlTable.h"
#include "../../link/WriteTicket.h"
#include "../../link/Link.h"
#include "../../link/PortList.h"
#include "../../link/PortProbe.h"
