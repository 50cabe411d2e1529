// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include <juce_core/juce_core.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kolt::sim::test
{

/** A program run as a child process with its standard output and error captured,
    stopped only through its own process id. Destroying a child that still runs
    kills it.
*/
class ChildProgram
{
public:
    ChildProgram (const std::string& program, const std::vector<std::string>& arguments)
    {
        int outPipe[2], errPipe[2];

        if (::pipe2 (outPipe, O_CLOEXEC) != 0 || ::pipe2 (errPipe, O_CLOEXEC) != 0)
            throw std::runtime_error ("pipe failed");

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2 (&actions, outPipe[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2 (&actions, errPipe[1], STDERR_FILENO);

        std::vector<std::string> all { program };
        all.insert (all.end(), arguments.begin(), arguments.end());

        std::vector<char*> argv;

        for (auto& argument : all)
            argv.push_back (const_cast<char*> (argument.c_str()));

        argv.push_back (nullptr);

        const auto spawned = ::posix_spawn (&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy (&actions);

        ::close (outPipe[1]);
        ::close (errPipe[1]);
        outReader = outPipe[0];
        errReader = errPipe[0];

        if (spawned != 0)
        {
            pid = -1;
            throw std::runtime_error (std::string ("cannot start ") + program + ": " + std::strerror (spawned));
        }
    }

    ~ChildProgram()
    {
        if (pid > 0 && ! exitStatus)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }

        ::close (outReader);
        ::close (errReader);
    }

    /** The next whole line of standard output (without its newline), or nothing by the deadline. */
    std::optional<std::string> readLine (int timeoutMs)
    {
        const auto deadline = now() + timeoutMs;

        for (;;)
        {
            if (const auto newline = out.find ('\n', outTaken); newline != std::string::npos)
            {
                auto line = out.substr (outTaken, newline - outTaken);
                outTaken = newline + 1;
                return line;
            }

            if (now() >= deadline || ! pump (deadline - now()))
                return std::nullopt;
        }
    }

    void signal (int signalNumber) { ::kill (pid, signalNumber); }

    /** The exit code once the child has exited by the deadline (-1 for a death by signal). */
    pid_t getPid() const noexcept { return pid; }

    std::optional<int> waitForExit (int timeoutMs)
    {
        const auto deadline = now() + timeoutMs;

        while (! exitStatus)
        {
            int status = 0;

            if (::waitpid (pid, &status, WNOHANG) == pid)
            {
                exitStatus = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
                break;
            }

            if (now() >= deadline)
                return std::nullopt;

            // Draining the pipes keeps a chatty child from blocking; the pause bounds each round.
            if (! pump (std::min (pollSliceMs, deadline - now())))
                juce::Thread::sleep (static_cast<int> (pollSliceMs));
        }

        while (pump (0))
        {
        }

        return exitStatus;
    }

    const std::string& standardOutput() const noexcept { return out; }
    const std::string& standardError() const noexcept { return err; }

    static double now() { return juce::Time::getMillisecondCounterHiRes(); }

private:
    /** Reads what either pipe has within the wait; false when neither had anything. */
    bool pump (double waitMs)
    {
        pollfd entries[2] = { { outReader, POLLIN, 0 }, { errReader, POLLIN, 0 } };

        if (::poll (entries, 2, static_cast<int> (std::max (0.0, waitMs))) <= 0)
            return false;

        bool gotSome = false;
        gotSome |= drain (entries[0], out);
        gotSome |= drain (entries[1], err);
        return gotSome;
    }

    static bool drain (const pollfd& entry, std::string& into)
    {
        if ((entry.revents & POLLIN) == 0)
            return false;

        char buffer[4096];
        const auto count = ::read (entry.fd, buffer, sizeof (buffer));

        if (count <= 0)
            return false;

        into.append (buffer, static_cast<std::size_t> (count));
        return true;
    }

    static constexpr double pollSliceMs = 10;

    pid_t pid = -1;
    int outReader = -1, errReader = -1;
    std::string out, err;
    std::size_t outTaken = 0;
    std::optional<int> exitStatus;

    JUCE_DECLARE_NON_COPYABLE (ChildProgram)
};

} // namespace kolt::sim::test
