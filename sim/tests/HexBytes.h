// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include "link/KoltTypes.h"

#include <sstream>
#include <string>

namespace kolt::sim::test
{

/** Bytes written as the device's documentation and the trace show them: "51 55 01 ...". */
inline Payload hex (const std::string& text)
{
    Payload bytes;
    std::istringstream in (text);
    unsigned value = 0;

    while (in >> std::hex >> value)
        bytes.push_back (static_cast<std::uint8_t> (value));

    return bytes;
}

} // namespace kolt::sim::test
