// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kolt
{

/** A program run as a child process, for tests that judge what a built program
    prints, how it exits and how long it took.

    The child's standard output and standard error are each a pipe, drained all
    the time by a reader thread of this object, so a chatty child never blocks on
    a full pipe. Its standard input is /dev/null. Every wait is bounded: a child
    that outlives waitForExit() is killed. Destroying the object kills a child
    that is still running, reaps it and closes the pipes.
*/
class ChildProcess
{
public:
    /** Starts program (a path) with the given arguments; throws if it cannot. */
    ChildProcess (const std::string& program, const std::vector<std::string>& arguments)
    {
        std::vector<std::string> argumentStore;
        argumentStore.push_back (program);
        argumentStore.insert (argumentStore.end(), arguments.begin(), arguments.end());

        // Everything the child touches is prepared here: after fork() in a process
        // that runs threads, only async-signal-safe calls are allowed before exec.
        std::vector<char*> argv;

        for (auto& argument : argumentStore)
            argv.push_back (argument.data());

        argv.push_back (nullptr);

        const int nullInput = ::open ("/dev/null", O_RDONLY | O_CLOEXEC);
        int outputPipe[2] = { -1, -1 };
        int errorPipe[2] = { -1, -1 };

        if (nullInput < 0 || ::pipe2 (outputPipe, O_CLOEXEC) != 0 || ::pipe2 (errorPipe, O_CLOEXEC) != 0)
        {
            closeAll ({ nullInput, outputPipe[0], outputPipe[1], errorPipe[0], errorPipe[1] });
            throw std::runtime_error ("cannot create the pipes for " + program);
        }

        startTime = Clock::now();
        processId = ::fork();

        if (processId == 0)
        {
            ::dup2 (nullInput, STDIN_FILENO);
            ::dup2 (outputPipe[1], STDOUT_FILENO);
            ::dup2 (errorPipe[1], STDERR_FILENO);
            ::execv (argv[0], argv.data());
            ::_exit (127);
        }

        closeAll ({ nullInput, outputPipe[1], errorPipe[1] });

        if (processId < 0)
        {
            closeAll ({ outputPipe[0], errorPipe[0] });
            throw std::runtime_error ("cannot start " + program);
        }

        exitWatch = static_cast<int> (::syscall (SYS_pidfd_open, processId, 0));
        reader = std::thread ([this, out = outputPipe[0], err = errorPipe[0]] { drain (out, err); });
    }

    ~ChildProcess()
    {
        if (! reaped)
        {
            ::kill (processId, SIGKILL);
            reap (0);
        }

        if (reader.joinable())
            reader.join();

        if (exitWatch >= 0)
            ::close (exitWatch);
    }

    //==============================================================================
    pid_t getProcessId() const noexcept { return processId; }

    /** The next whole line of standard output without its newline, waiting at most
        timeoutMs for it; nothing if none came (or the output ended first).
    */
    std::optional<std::string> readLine (int timeoutMs)
    {
        std::unique_lock<std::mutex> hold (lock);
        std::size_t end = std::string::npos;

        const auto lineIsIn = [&]
        {
            end = output.find ('\n', lineReadPosition);
            return end != std::string::npos || outputEnded;
        };

        if (! changed.wait_for (hold, std::chrono::milliseconds (timeoutMs), lineIsIn) || end == std::string::npos)
            return std::nullopt;

        auto line = output.substr (lineReadPosition, end - lineReadPosition);
        lineReadPosition = end + 1;
        return line;
    }

    /** Sends a signal to the child, by its process id, if it is still running. */
    void sendSignal (int signal)
    {
        if (! reaped)
            ::kill (processId, signal);
    }

    /** Waits at most timeoutMs for the child to end; on time-out kills it and returns
        false. Either way the child has been reaped and its output is complete.
    */
    bool waitForExit (int timeoutMs)
    {
        if (! reaped && ! endsWithin (timeoutMs))
        {
            timedOut = true;
            ::kill (processId, SIGKILL);
        }

        if (! reaped)
            reap (0);

        // The pipes end when the child has gone (unless it passed them on, which
        // the programs under test do not): the reader is done soon after.
        if (reader.joinable())
            reader.join();

        return ! timedOut;
    }

    //==============================================================================
    /** After waitForExit(): everything the child wrote to each stream. */
    std::string getStandardOutput() const
    {
        const std::lock_guard<std::mutex> hold (lock);
        return output;
    }

    std::string getStandardError() const
    {
        const std::lock_guard<std::mutex> hold (lock);
        return errors;
    }

    /** After waitForExit(): the exit code, or -1 when a signal ended the child. */
    int getExitCode() const noexcept { return WIFEXITED (status) ? WEXITSTATUS (status) : -1; }

    /** After waitForExit(): how it ended, for failure messages. */
    std::string describeEnd() const
    {
        if (timedOut)
            return "killed after its time limit";

        if (WIFSIGNALED (status))
            return std::string ("ended by signal ") + ::strsignal (WTERMSIG (status));

        return "exit code " + std::to_string (getExitCode());
    }

    /** After waitForExit(): time from start to end, and the CPU time the child used
        (user and system), both in milliseconds.
    */
    double getWallTimeMs() const noexcept { return wallTimeMs; }
    double getCpuTimeMs() const noexcept { return cpuTimeMs; }

private:
    using Clock = std::chrono::steady_clock;

    static void closeAll (std::initializer_list<int> descriptors) noexcept
    {
        for (auto fd : descriptors)
            if (fd >= 0)
                ::close (fd);
    }

    static double millisecondsOf (const timeval& t) noexcept
    {
        return static_cast<double> (t.tv_sec) * 1000.0 + static_cast<double> (t.tv_usec) / 1000.0;
    }

    /** True when the child ended within timeoutMs (it is not reaped yet). */
    bool endsWithin (int timeoutMs)
    {
        if (exitWatch >= 0)
        {
            pollfd request { exitWatch, POLLIN, 0 };
            const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);

            for (;;)
            {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()).count();
                const int ready = ::poll (&request, 1, static_cast<int> (std::max<long long> (left, 0)));

                if (ready > 0)
                    return true;

                if (ready == 0 || errno != EINTR)
                    return false;
            }
        }

        // Without process descriptors (an old kernel or a filter that refuses them):
        // look every few milliseconds.
        constexpr int lookIntervalMs = 5;

        for (int waited = 0;; waited += lookIntervalMs)
        {
            if (reap (WNOHANG))
                return true;

            if (waited >= timeoutMs)
                return false;

            std::this_thread::sleep_for (std::chrono::milliseconds (lookIntervalMs));
        }
    }

    /** wait4() once with the given options; true when the child was reaped. */
    bool reap (int options)
    {
        rusage usage {};
        pid_t result;

        do
            result = ::wait4 (processId, &status, options, &usage);
        while (result < 0 && errno == EINTR);

        if (result != processId)
            return false;

        reaped = true;
        wallTimeMs = std::chrono::duration<double, std::milli> (Clock::now() - startTime).count();
        cpuTimeMs = millisecondsOf (usage.ru_utime) + millisecondsOf (usage.ru_stime);
        return true;
    }

    /** The reader thread: collects both streams until both have ended. */
    void drain (int outputEnd, int errorEnd)
    {
        pollfd ends[2] = { { outputEnd, POLLIN, 0 }, { errorEnd, POLLIN, 0 } };
        std::string* targets[2] = { &output, &errors };
        char chunk[4096];

        while (ends[0].fd >= 0 || ends[1].fd >= 0)
        {
            if (::poll (ends, 2, -1) < 0)
            {
                if (errno == EINTR)
                    continue;

                break;
            }

            for (int i = 0; i < 2; ++i)
            {
                if (ends[i].fd < 0 || ends[i].revents == 0)
                    continue;

                const auto n = ::read (ends[i].fd, chunk, sizeof (chunk));

                if (n < 0 && errno == EINTR)
                    continue;

                const std::lock_guard<std::mutex> hold (lock);

                if (n > 0)
                {
                    targets[i]->append (chunk, static_cast<std::size_t> (n));
                }
                else
                {
                    ::close (ends[i].fd);
                    ends[i].fd = -1; // poll() skips negative descriptors

                    if (i == 0)
                        outputEnded = true;
                }

                changed.notify_all();
            }
        }

        closeAll ({ ends[0].fd, ends[1].fd });
    }

    //==============================================================================
    pid_t processId = -1;
    int exitWatch = -1; // a process descriptor that becomes readable when the child ends
    Clock::time_point startTime;
    std::thread reader;

    bool reaped = false, timedOut = false;
    int status = 0;
    double wallTimeMs = 0.0, cpuTimeMs = 0.0;

    mutable std::mutex lock; // guards the fields below, shared with the reader thread
    std::condition_variable changed;
    std::string output, errors;
    std::size_t lineReadPosition = 0;
    bool outputEnded = false;

    JUCE_DECLARE_NON_COPYABLE (ChildProcess)
};

} // namespace kolt
