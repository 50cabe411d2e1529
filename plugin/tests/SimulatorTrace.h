// SPDX-License-Identifier: GPL-3.0-or-later. Copyright (c) 2026 the QuorvanKolt developers; see packaging/plugins-copyright.
#pragma once

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

namespace kolt
{

//==============================================================================
/**
    What QuorvanKoltSim's --trace wrote: one line per frame it received or sent,
    read again on every question, so that a probe sees the frames of the device as
    they come.

    SimulatorProcess starts a simulator and reads its trace through this; a host
    that cannot start one itself (a Windows host under Wine, whose device is a
    simulator on the Linux side behind a COM port) is given the trace file's path.
    Needs nothing but the C++ library.
*/
class SimulatorTrace
{
public:
    /** Reads the trace the simulator writes at tracePath. */
    explicit SimulatorTrace (std::string tracePathToRead)
        : tracePath (std::move (tracePathToRead))
    {
    }

    /** The trace so far: one line per frame, host->dev or dev->host. */
    std::string readTrace() const { return readFile (tracePath); }

    /** How long the trace is now: a mark to look for frames after. */
    std::size_t traceSize() const { return readTrace().size(); }

    /** How many requests the device has received. */
    int requestsSeen() const
    {
        const auto trace = readTrace();
        int count = 0;

        for (auto at = trace.find ("host->dev"); at != std::string::npos; at = trace.find ("host->dev", at + 1))
            ++count;

        return count;
    }

    /** The time of day (seconds since local midnight) the device received setControl (id, value),
        after the trace's first `from` bytes, which then move past it; or a negative number
        when it has not (yet).
    */
    double findWrite (int id, int value, std::size_t& from) const
    {
        const auto text = readTrace();
        char wanted[32];
        std::snprintf (wanted, sizeof (wanted), "| %02X %02X %02X %02X", id & 0xFF, id >> 8, value & 0xFF, value >> 8);

        for (auto at = text.find ("host->dev setControl", from); at != std::string::npos;
             at = text.find ("host->dev setControl", at + 1))
        {
            const auto lineStart = text.rfind ('\n', at) == std::string::npos ? 0 : text.rfind ('\n', at) + 1;
            const auto lineEnd = text.find ('\n', at);

            if (lineEnd == std::string::npos)
                break;

            const auto line = text.substr (lineStart, lineEnd - lineStart);
            const auto bytes = line.find ("| ");

            if (bytes != std::string::npos && line.compare (bytes + 32, 11, wanted + 2, 11) == 0)
            {
                from = lineEnd;
                int h = 0, m = 0;
                double s = 0;
                std::sscanf (line.c_str(), "%d:%d:%lf", &h, &m, &s);
                return h * 3600.0 + m * 60.0 + s;
            }
        }

        return -1.0;
    }

    static std::string readFile (const std::string& path)
    {
        std::ifstream in (path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    //==============================================================================
    const std::string tracePath;

private:
    SimulatorTrace (const SimulatorTrace&) = delete;
    SimulatorTrace& operator= (const SimulatorTrace&) = delete;
};

} // namespace kolt
