// SPDX-License-Identifier: GPL-3.0-or-later. Copyright (c) 2026 the QuorvanKolt developers; see packaging/plugins-copyright.
#pragma once

#include "SimulatorTrace.h"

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
class SimulatorProcess : public SimulatorTrace
{
public:
    /** Starts the simulator (the program at programPath) in the folder, which must exist,
        with the further options given (such as "--delay-ms", "150").
    */
    SimulatorProcess (const std::string& programPath, const std::string& folder,
                      const std::vector<std::string>& options = {})
        : SimulatorTrace (folder + "/sim-trace.txt")
        , link (folder + "/port")
        , outPath (folder + "/sim-out.txt")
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

    //==============================================================================
    const std::string link, outPath;
    std::string terminalPath; // known once waitUntilServing() returned true

private:
    pid_t pid = -1;

    SimulatorProcess (const SimulatorProcess&) = delete;
    SimulatorProcess& operator= (const SimulatorProcess&) = delete;
};

} // namespace kolt
