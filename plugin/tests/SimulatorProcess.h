// SPDX-License-Identifier: GPL-3.0-or-later. Copyright (c) 2026 the QuorvanKolt developers; see packaging/plugins-copyright.
#pragma once

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

extern char** environ;

namespace kolt
{

/** Asks the predicate every 10 ms until it holds or timeoutMs have passed; true when it held. */
template<typename Predicate>
bool waitUntil (Predicate&& predicate, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    while (std::chrono::steady_clock::now() < end)
    {
        if (predicate())
            return true;

        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    return predicate();
}

//==============================================================================
/**
    QuorvanKoltSim as a child process of a plugin probe: the device the plugin's
    instances connect to.

    It serves a pseudo-terminal under the symbolic link FOLDER/port, announces the
    terminal on standard output (FOLDER/sim-out.txt) and traces every frame on
    standard error (FOLDER/sim-trace.txt), which the probes read to see what the
    device received. Destroying the object stops it by its pid, within a bound.

    The probes' hosts differ (the processor linked in, a bare LV2 host, JUCE's
    hosting classes), so this holds only what they share, and needs nothing but
    the C++ and POSIX libraries: the bare LV2 host links no JUCE.
*/
class SimulatorProcess
{
public:
    /** Starts the simulator (the program at programPath) in the folder, which must exist,
        with the further options given (such as "--delay-ms", "150").
    */
    SimulatorProcess (const std::string& programPath, const std::string& folder,
                      const std::vector<std::string>& options = {})
        : link (folder + "/port")
        , outPath (folder + "/sim-out.txt")
        , tracePath (folder + "/sim-trace.txt")
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen (&actions, 2, tracePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

        std::vector<std::string> arguments { programPath, "--link", link, "--trace" };
        arguments.insert (arguments.end(), options.begin(), options.end());
        std::vector<char*> argv;

        for (auto& argument : arguments)
            argv.push_back (argument.data());

        argv.push_back (nullptr);

        if (posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;

        posix_spawn_file_actions_destroy (&actions);
    }

    ~SimulatorProcess()
    {
        if (pid <= 0)
            return;

        ::kill (pid, SIGTERM);

        if (! waitUntil ([this] { return ::waitpid (pid, nullptr, WNOHANG) != 0; }, 5000))
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }
    }

    //==============================================================================
    /** Waits (at most 10 s) until the terminal is announced (terminalPath) and the link made. */
    bool waitUntilServing()
    {
        if (pid <= 0)
            return false;

        return waitUntil (
            [this]
            {
                struct stat node
                {
                };
                const auto out = readFile (outPath);
                terminalPath = out.substr (0, out.find ('\n'));
                return terminalPath.rfind ("/", 0) == 0 && ::lstat (link.c_str(), &node) == 0;
            },
            10000);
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

    /** How many descriptors of this process lead to the simulator's terminal: whether
        an instance of the plugin in this process holds the port open.
    */
    int descriptorsOnTerminal() const
    {
        struct stat terminal
        {
        };

        if (terminalPath.empty() || ::stat (terminalPath.c_str(), &terminal) != 0)
            return 0;

        int found = 0;

        if (auto* folder = ::opendir ("/proc/self/fd"))
        {
            while (auto* entry = ::readdir (folder))
            {
                struct stat node
                {
                };
                const auto path = std::string ("/proc/self/fd/") + entry->d_name;

                if (entry->d_name[0] != '.' && ::stat (path.c_str(), &node) == 0 && S_ISCHR (node.st_mode)
                    && node.st_rdev == terminal.st_rdev)
                    ++found;
            }

            ::closedir (folder);
        }

        return found;
    }

    /** Makes this simulator's link the port remembered in the shared settings file under
        configHome (an absolute path), which is what an instance connects to when its host
        runs it and its state names no port; the caller points XDG_CONFIG_HOME there.
    */
    bool rememberAsPort (const std::string& configHome) const
    {
        ::mkdir (configHome.c_str(), 0755);
        ::mkdir ((configHome + "/QuorvanKolt").c_str(), 0755);
        std::ofstream settings (configHome + "/QuorvanKolt/settings.xml");
        settings << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n  <VALUE name=\"port\" val=\"" << link
                 << "\"/>\n</PROPERTIES>\n";
        return settings.good();
    }

    static std::string readFile (const std::string& path)
    {
        std::ifstream in (path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    //==============================================================================
    const std::string link, outPath, tracePath;
    std::string terminalPath; // known once waitUntilServing() returned true

private:
    pid_t pid = -1;

    SimulatorProcess (const SimulatorProcess&) = delete;
    SimulatorProcess& operator= (const SimulatorProcess&) = delete;
};

} // namespace kolt
