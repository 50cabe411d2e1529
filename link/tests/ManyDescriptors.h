// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <csignal>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kolt
{

/** Other processes holding many open descriptors, as the programs of a desktop do (a
    browser's processes, hosts, services): `processes` child processes that together
    hold `total` descriptors, shared out evenly, of the kinds such programs hold:
    pipes, UNIX sockets, open files and /dev/null. Optionally the first of them also
    holds a given file with a plain open() (as cat or pyserial opens a port), half of
    its descriptors opened before it and half after.

    Each child raises its own limit of open files as far as this user may: the soft
    limit up to the hard one, and the hard one too where privileged. Where a child
    cannot hold its share, more children are started.

    The children are stopped with SIGKILL, by their ids, when the object goes, and
    by the kernel when the thread that made them ends (a test killed on its time
    limit runs no destructors).
*/
class ManyDescriptors
{
public:
    /** As many processes as the programs of a desktop run. */
    static constexpr int desktopProcesses = 250;

    explicit ManyDescriptors (int total, const juce::String& alsoHeld = {}, int processes = desktopProcesses)
    {
        const int share = std::max (1, (total + processes - 1) / std::max (1, processes));
        int left = total;

        while (left > 0 && children.size() < maxChildren)
        {
            const auto started = startChild (std::min (left, share), children.empty() ? alsoHeld : juce::String());

            if (started.id <= 0)
                return;

            children.push_back (started.id);
            left -= started.held;
        }

        ready = left <= 0;
    }

    ~ManyDescriptors()
    {
        for (const auto id : children)
        {
            ::kill (id, SIGKILL);
            int status = 0;
            ::waitpid (id, &status, 0);
        }
    }

    /** True when the children hold all the descriptors asked for. */
    bool isReady() const noexcept { return ready; }

    /** The child that holds the file given to the constructor too. */
    pid_t getHolderOfFile() const noexcept { return children.empty() ? -1 : children.front(); }

private:
    /** Room kept in each child for descriptors of its own. */
    static constexpr int spareDescriptors = 64;
    static constexpr std::size_t maxChildren = 4096;
    static constexpr int inheritedDescriptorsClosed = 4096;

    struct Started
    {
        pid_t id = -1;
        int held = 0;
    };

    /** Opens one more descriptor (two for a pipe or a socket pair, where there is room
        for two), of the kind whose turn it is; returns how many it opened.
    */
    static int openOne (int turn, int room, int null)
    {
        int ends[2] = { -1, -1 };

        if (room >= 2 && turn % 4 == 0)
            return ::pipe (ends) == 0 ? 2 : 0;

        if (room >= 2 && turn % 4 == 1)
            return ::socketpair (AF_UNIX, SOCK_STREAM, 0, ends) == 0 ? 2 : 0;

        if (turn % 4 == 2)
            return ::open ("/proc/self/exe", O_RDONLY) >= 0 ? 1 : 0;

        return ::dup (null) >= 0 ? 1 : 0;
    }

    /** Starts a child holding up to count descriptors, as many as its limit allows. */
    static Started startChild (int count, const juce::String& alsoHeld)
    {
        int pipeEnds[2] = { -1, -1 };

        if (::pipe2 (pipeEnds, O_CLOEXEC) != 0)
            return {};

        const auto path = alsoHeld.toStdString();
        const pid_t parent = ::getpid();
        const pid_t id = ::fork();

        if (id == 0)
        {
            // Ends with its parent, also when that has ended already.
            ::prctl (PR_SET_PDEATHSIG, SIGKILL);

            if (::getppid() != parent)
                ::_exit (0);

            // A program of its own: what it inherited goes (the device end of a
            // pseudo-terminal would make it the device side of that terminal).
            for (int fd = 3; fd < inheritedDescriptorsClosed; ++fd)
                if (fd != pipeEnds[1])
                    ::close (fd);

            // Raised as far as this user may: the hard limit too where privileged.
            rlimit limit {};
            ::getrlimit (RLIMIT_NOFILE, &limit);
            const auto wanted = static_cast<rlim_t> (count + spareDescriptors);
            rlimit raised { wanted, std::max (wanted, limit.rlim_max) };

            if (::setrlimit (RLIMIT_NOFILE, &raised) != 0)
            {
                raised = { std::min (wanted, limit.rlim_max), limit.rlim_max };
                ::setrlimit (RLIMIT_NOFILE, &raised);
            }

            const auto room = static_cast<int> (std::min<rlim_t> (raised.rlim_cur, wanted)) - spareDescriptors;
            int held = 0;
            const int null = ::open ("/dev/null", O_RDONLY);
            bool heldTheFile = path.empty();

            if (null >= 0)
            {
                held = 1;

                for (int turn = 0; held < room; ++turn)
                {
                    if (! heldTheFile && held >= room / 2)
                    {
                        heldTheFile = ::open (path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK) >= 0;

                        if (! heldTheFile)
                            break;

                        ++held;
                        continue;
                    }

                    const auto opened = openOne (turn, room - held, null);

                    if (opened == 0)
                        break;

                    held += opened;
                }
            }

            // A child that could not hold the file holds nothing the caller asked for.
            if (! heldTheFile)
                held = 0;

            [[maybe_unused]] const auto written = ::write (pipeEnds[1], &held, sizeof (held));

            for (;;)
                ::pause();
        }

        ::close (pipeEnds[1]);
        Started started;
        pollfd wait { pipeEnds[0], POLLIN, 0 };

        if (id > 0 && ::poll (&wait, 1, 30000) == 1
            && ::read (pipeEnds[0], &started.held, sizeof (started.held)) == sizeof (started.held) && started.held > 0)
            started.id = id;

        ::close (pipeEnds[0]);

        if (started.id <= 0 && id > 0)
        {
            ::kill (id, SIGKILL);
            int status = 0;
            ::waitpid (id, &status, 0);
        }

        return started;
    }

    std::vector<pid_t> children;
    bool ready = false;

    JUCE_DECLARE_NON_COPYABLE (ManyDescriptors)
};

} // namespace kolt
