// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
// QuorvanKoltPanel: a window onto a QUORVAN device. Every control by name with
// its value, the device's status live, and its loss and error counters over time.

#include "PanelApplication.h"

START_JUCE_APPLICATION (kolt::panel::PanelApplication)
