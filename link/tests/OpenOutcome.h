// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include "link/SerialPort.h"

#include <stdexcept>
#include <string>

namespace kolt::test
{

/** What opening the port gave: the message openPort threw, or "opened". */
inline std::string openOutcome (SerialPort& port, const juce::String& path)
{
    try
    {
        port.openPort (path);
        return "opened";
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
}

} // namespace kolt::test
